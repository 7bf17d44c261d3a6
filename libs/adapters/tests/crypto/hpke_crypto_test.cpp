/*
 * Exercises HpkeCrypto from the outside: a record is sealed to a device key and a recovery key,
 * then opened with either, damaged, or refused. The fixture namespace supplies one known record,
 * and script_seal queues the random draws that make seal reproduce it, so the sealing test can
 * compare whole records while the tampering test edits copies. Opening is driven by two routes,
 * open in one call and opening_key, unwrap and decrypt in turn, which have to agree. The remaining
 * tests pin the order of refusals, the handling of failed draws, the size limits and the byte
 * layout of the derived values.
 */
#include "adapters/crypto/hpke_crypto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapters/crypto/hpke.h"
#include "common/hex.h"
#include "core/ports/vault_crypto.h"
#include "testing/matchers.h"
#include "testing/scripted_random.h"

namespace tarnwick::crypto {
namespace {

using core::RecipientRole;
using core::SealedRecord;
using K = core::VaultError::Kind;
using testing::IsVaultError;
using testing::ScriptedRandom;

// Checked at compile time, so a change to a method's signature that breaks either concept stops
// the build here, before a test runs.
static_assert(core::VaultCrypto<HpkeCrypto>);
static_assert(core::RecordKeyCrypto<HpkeCrypto>);

// Unwraps the decoded value without a check, so it is meant for hex literals written in the tests.
std::vector<std::uint8_t> h(std::string_view text) { return hex::decode(text).value(); }
// N has to be given by the caller, as it cannot be deduced from the text. A failed decode is
// recorded with EXPECT_TRUE, because a fatal ASSERT needs a function returning void; the test then
// carries on with whatever out holds.
template <std::size_t N>
std::array<std::uint8_t, N> a(std::string_view text) {
  std::array<std::uint8_t, N> out{};
  EXPECT_TRUE(hex::decode_into(text, out)) << text;
  return out;
}
// Works on a container with contiguous bytes, array or vector alike, so values of different types
// can be compared as text and a mismatch prints as readable hex.
template <typename Bytes>
std::string x(const Bytes& bytes) {
  return hex::encode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}
std::vector<std::uint8_t> fill(std::size_t n, std::uint8_t byte) {
  return std::vector<std::uint8_t>(n, byte);
}

// Made by sealed_record_fixture.py, an independent implementation of the record format. The
// draws of HpkeCrypto::seal are scripted to the fixture's record key, nonce and seeds.
namespace fixture {
constexpr std::string_view kDeviceSk = "b38b5241f4a13263bb964a407809c600ec876135e883f5f96f7d92b06bc32304";
constexpr std::string_view kDevicePk = "f5c45dd9c7ce3d22bf3c9297c495e806abdda6a7ab59d94d2177bd30ba76a169";
constexpr std::string_view kRecoverySk = "0b17e4ad02d2987237f39f710e984059d171de664833063346aa610c1c0bd635";
constexpr std::string_view kRecoveryPk = "557ab3b76ac52e3fce1d145592554904f5000b2214992138d0805c00f5985606";
// 24 bytes long, which fixes the ciphertext below at 24 + 16 = 40 bytes: the encrypted text
// followed by its tag.
constexpr std::string_view kPlaintext = "clipboard record fixture";
constexpr std::string_view kNonce = "a0a1a2a3a4a5a6a7a8a9aaab";
constexpr std::string_view kCiphertext =
    "8574155d27a463cd0645f5b66415b2ba50ca3068e6c230098a782784b20b515a03d4966680ed1c1e";
constexpr std::string_view kDeviceId = "247864d9371eba4a0e46aded8fd000e4ee1287a220141e3c11893bbd98958073";
constexpr std::string_view kDeviceEnc = "b5d41b8f3e9531d32c9d18dee3d7db1a4c478578c39e7534125781937c3e042b";
// 48 bytes: the 32-byte record key encrypted, plus a 16-byte tag. The tampering cases with 47 and
// 49 bytes sit just either side of this length.
constexpr std::string_view kDeviceSealedKey =
    "7d7f1f9f94b5261a562cf3635f5a32ea95775aeb93a2b60d2d63ea54110536de5e5627109be957582455b90d4e46fff3";
constexpr std::string_view kRecoveryId = "dc695fef4bbfaa5073f5762eb89df918465ec7f1f12f8b575c3c371c92ac3207";
constexpr std::string_view kRecoveryEnc = "07462e3996212a4362d28cd7fc3898e4f19137664146abad3cebdc7705ef1f01";
constexpr std::string_view kRecoverySealedKey =
    "c00bd9f001bf1bba6767204cac1a7872ae6a459b8f02a899a81b94ea3a1148be91ddc4dcf37c1a4c0b412ff2fd1ff91d";

// The repeated digits decode to sixteen bytes of 0x11 for one id and sixteen of 0x22 for the
// other, followed by revision 1 and format version 0. The ids, revision and version are bound into
// the fixture's ciphertext, so changing one here makes the fixture record impossible to open.
core::RecordContext context() { return {a<16>(std::string(32, '1')), a<16>(std::string(32, '2')), 1, 0}; }
core::RecipientKeys keys() { return {a<32>(kDevicePk), a<32>(kRecoveryPk)}; }
std::vector<std::uint8_t> plaintext() { return {kPlaintext.begin(), kPlaintext.end()}; }

// The format version keeps its default. The envelope order is part of the format: device in slot 0
// and recovery in slot 1, and a record with the two exchanged is refused.
SealedRecord record() {
  SealedRecord r;
  r.vault_id = context().vault_id;
  r.object_id = context().object_id;
  r.revision = 1;
  r.nonce = a<12>(kNonce);
  r.ciphertext = h(kCiphertext);
  r.envelopes[0] = {RecipientRole::Device, a<32>(kDeviceId), a<32>(kDeviceEnc), h(kDeviceSealedKey)};
  r.envelopes[1] = {RecipientRole::Recovery, a<32>(kRecoveryId), a<32>(kRecoveryEnc), h(kRecoverySealedKey)};
  return r;
}

// Queues the four values in the order in which seal draws them: record key, nonce, then one seed
// per envelope. Moving a line would hand a value to the wrong draw and the result would no longer
// equal record().
void script_seal(ScriptedRandom& random) {
  std::vector<std::uint8_t> record_key(32);
  // The record key is the counting pattern 0x00, 0x01, up to 0x1f.
  for (std::size_t i = 0; i < 32; ++i) record_key[i] = static_cast<std::uint8_t>(i);
  random.script(record_key);
  random.script(h(kNonce));
  random.script(fill(32, 0x5E));  // device envelope's generator seed
  random.script(fill(32, 0x5F));  // recovery envelope's generator seed
}
}  // namespace fixture

// With the randomness scripted, seal has no freedom left, so the entire record can be compared,
// envelopes included. This catches a format change that a seal-then-open round trip would miss
// because both sides moved together.
TEST(HpkeCrypto, SealMatchesTheIndependentFixtureByteForByte) {
  ScriptedRandom random;
  fixture::script_seal(random);
  const HpkeCrypto crypto(random);
  const auto sealed = crypto.seal(fixture::context(), fixture::plaintext(), fixture::keys());
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_EQ(*sealed, fixture::record());
  // Pins the number, order and sizes of the draws. An added or reordered draw would shift the
  // scripted values that follow it.
  EXPECT_THAT(random.draws, ::testing::ElementsAre(32, 12, 32, 32));
}

TEST(HpkeCrypto, EitherRecipientOpensTheFixtureAndNoOtherKeyDoes) {
  const HpkeCrypto crypto;
  for (std::string_view sk : {fixture::kDeviceSk, fixture::kRecoverySk}) {
    SCOPED_TRACE(sk);
    const auto opened = crypto.open(fixture::context(), fixture::record(), h(sk));
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(x(*opened), x(fixture::plaintext()));
  }
  // A well-formed key that belongs to neither envelope gets the same answer as a damaged record,
  // so the caller cannot tell the two apart from the error.
  const auto stranger = crypto.generate_keypair().value();
  EXPECT_THAT(crypto.open(fixture::context(), fixture::record(), stranger.private_key),
              IsVaultError(K::IntegrityFailed));
  // A 31-byte key is refused for its shape, with a different kind from a valid key that does not
  // fit.
  EXPECT_THAT(crypto.open(fixture::context(), fixture::record(), fill(31, 1)),
              IsVaultError(K::InvalidRecord));
}

// Applies one edit at a time to a fresh fixture record and context, then opens the result with
// both private keys by both routes. That makes four checks per row.
TEST(HpkeCrypto, TamperingAnyRegionIsRefused) {
  using Edit = std::function<void(SealedRecord&, core::RecordContext&)>;
  // One row of the table: a label for the trace, the edit, and the outcome expected for each
  // private key.
  struct Case {
    const char* what;
    // Takes both the record and the context, so that a row can change either one alone or keep the
    // two in step.
    Edit edit;
    // The outcome of opening with the device key and with the recovery key; nullopt: it opens.
    std::optional<K> device;
    std::optional<K> recovery;
  };
  const K integrity = K::IntegrityFailed;
  // Three patterns run through the rows. Damage to the nonce or ciphertext hits both recipients. A
  // flipped bit inside one envelope stops that envelope's recipient, while the other still opens
  // the record. A wrong shape, such as a 47-byte sealed key or a 15-byte ciphertext that cannot
  // hold a 16-byte tag, is InvalidRecord for both keys, even when the bad envelope belongs to the
  // other recipient.
  const Case cases[] = {
      {"nonce", [](auto& r, auto&) { r.nonce[0] ^= 1; }, integrity, integrity},
      {"ciphertext", [](auto& r, auto&) { r.ciphertext[0] ^= 1; }, integrity, integrity},
      {"tag", [](auto& r, auto&) { r.ciphertext.back() ^= 1; }, integrity, integrity},
      {"ciphertext truncated to its tag", [](auto& r, auto&) { r.ciphertext.erase(r.ciphertext.begin()); },
       integrity, integrity},
      {"ciphertext shorter than a tag", [](auto& r, auto&) { r.ciphertext.resize(15); }, K::InvalidRecord,
       K::InvalidRecord},
      {"device recipient id", [](auto& r, auto&) { r.envelopes[0].recipient_id[3] ^= 1; }, integrity, {}},
      {"device encapsulated key",
       [](auto& r, auto&) { r.envelopes[0].encapsulated_key[3] ^= 1; },
       integrity,
       {}},
      {"device encapsulated key, low order",
       [](auto& r, auto&) { r.envelopes[0].encapsulated_key = {}; },
       integrity,
       {}},
      {"device sealed key", [](auto& r, auto&) { r.envelopes[0].sealed_key[3] ^= 1; }, integrity, {}},
      {"device sealed-key tag", [](auto& r, auto&) { r.envelopes[0].sealed_key.back() ^= 1; }, integrity, {}},
      {"device sealed key 47 bytes", [](auto& r, auto&) { r.envelopes[0].sealed_key.pop_back(); },
       K::InvalidRecord, K::InvalidRecord},
      {"recovery recipient id", [](auto& r, auto&) { r.envelopes[1].recipient_id[3] ^= 1; }, {}, integrity},
      {"recovery encapsulated key",
       [](auto& r, auto&) { r.envelopes[1].encapsulated_key[3] ^= 1; },
       {},
       integrity},
      {"recovery sealed key", [](auto& r, auto&) { r.envelopes[1].sealed_key[3] ^= 1; }, {}, integrity},
      {"recovery sealed key 49 bytes", [](auto& r, auto&) { r.envelopes[1].sealed_key.push_back(0); },
       K::InvalidRecord, K::InvalidRecord},
      {"envelopes swapped", [](auto& r, auto&) { std::swap(r.envelopes[0], r.envelopes[1]); },
       K::InvalidRecord, K::InvalidRecord},
      {"roles swapped in place",
       [](auto& r, auto&) {
         // The ids and sealed keys stay where they are and just the role fields trade places,
         // which shows that the role expected in each slot is checked.
         r.envelopes[0].role = RecipientRole::Recovery;
         r.envelopes[1].role = RecipientRole::Device;
       },
       K::InvalidRecord, K::InvalidRecord},
      {"both envelopes name the device",
       [](auto& r, auto&) { r.envelopes[1].recipient_id = r.envelopes[0].recipient_id; }, K::InvalidRecord,
       K::InvalidRecord},
      // The device's envelope copied over the recovery slot: its role byte no longer matches
      // what it was sealed under.
      {"device envelope in the recovery slot",
       [](auto& r, auto&) {
         // Saved first, because the envelope assignment on the next line overwrites the role too.
         // Putting it back lets the record pass the check of roles by slot and reach the
         // cryptographic one.
         const auto role = r.envelopes[1].role;
         r.envelopes[1] = r.envelopes[0];
         r.envelopes[1].role = role;
         // Makes the two recipient ids differ again. Without it both envelopes would name the
         // device, and the row would end in InvalidRecord like the one above, before the copied
         // envelope was tried.
         r.envelopes[0].recipient_id[0] ^= 1;
       },
       integrity, K::IntegrityFailed},
      {"record format version 1", [](auto& r, auto&) { r.format_version = 1; }, K::UnsupportedVersion,
       K::UnsupportedVersion},
      {"record revision 0", [](auto& r, auto&) { r.revision = 0; }, K::InvalidRecord, K::InvalidRecord},
      {"record revision differs from the context", [](auto& r, auto&) { r.revision = 2; }, integrity,
       integrity},
      {"record and context both at revision 2",
       [](auto& r, auto& c) {
         // Record and context are moved together, so comparing one with the other finds nothing
         // wrong. The refusal has to come from the revision bound in at sealing, which was 1.
         r.revision = 2;
         c.revision = 2;
       },
       integrity, integrity},
      {"record and context both of another object",
       [](auto& r, auto& c) {
         // Changes the last byte of the object id and copies the result into the context, so the
         // pair agrees and just the sealed data disagrees. The vault row that follows does the
         // same with the first byte of its id.
         r.object_id[15] ^= 1;
         c.object_id = r.object_id;
       },
       integrity, integrity},
      {"record and context both of another vault",
       [](auto& r, auto& c) {
         r.vault_id[0] ^= 1;
         c.vault_id = r.vault_id;
       },
       integrity, integrity},
      {"context of another object", [](auto&, auto& c) { c.object_id[0] ^= 1; }, integrity, integrity},
      {"context of another vault", [](auto&, auto& c) { c.vault_id[0] ^= 1; }, integrity, integrity},
      {"context of another revision", [](auto&, auto& c) { c.revision = 7; }, integrity, integrity},
      {"context of format version 1", [](auto&, auto& c) { c.format_version = 1; }, integrity, integrity},
  };
  const HpkeCrypto crypto;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilt for each row; edits would otherwise pile up and a later row could be refused for an
    // earlier row's change.
    SealedRecord r = fixture::record();
    core::RecordContext ctx = fixture::context();
    c.edit(r, ctx);
    // Pairs each private key with its own expected outcome, so that one loop body serves both
    // recipients.
    const std::pair<std::string_view, std::optional<K>> outcomes[] = {{fixture::kDeviceSk, c.device},
                                                                      {fixture::kRecoverySk, c.recovery}};
    for (const auto& [sk, expected] : outcomes) {
      SCOPED_TRACE(sk == fixture::kDeviceSk ? "device key" : "recovery key");
      // A reader's two steps (unwrap, then decrypt) answer exactly what open answers.
      const auto key = crypto.opening_key(h(sk)).value();
      const auto unwrapped = crypto.unwrap(key, ctx, r);
      // A failed unwrap leaves no content key to decrypt with, so its error is carried over into a
      // Result<SecretBytes>. Both routes then have the same type and can share the checks below.
      const auto stepped = unwrapped.ok() ? crypto.decrypt(unwrapped->view(), ctx, r)
                                          : core::Result<SecretBytes>(core::fail(unwrapped.error()));
      const auto whole = crypto.open(ctx, r, h(sk));
      // The loop holds pointers to the two results, hence the double dereference further down: the
      // first reaches the Result, the second its plaintext.
      for (const auto* opened : {&whole, &stepped}) {
        if (expected) {
          EXPECT_THAT(*opened, IsVaultError(*expected));
        } else {
          ASSERT_TRUE(opened->ok()) << opened->error();
          EXPECT_EQ(x(**opened), x(fixture::plaintext()));
        }
      }
    }
  }
}

// Uses two records sealed to the same recipients with the same plaintext, differing in object id,
// to show that an unwrapped key is tied to one record and one context.
TEST(HpkeCrypto, AContentKeyOpensOnlyItsOwnRecord) {
  const HpkeCrypto crypto;
  const auto device = crypto.generate_keypair().value();
  const auto recovery = crypto.generate_keypair().value();
  const core::RecipientKeys keys{device.public_key, recovery.public_key};
  core::RecordContext other_context = fixture::context();
  other_context.object_id[0] ^= 1;
  const auto first = crypto.seal(fixture::context(), fixture::plaintext(), keys).value();
  const auto second = crypto.seal(other_context, fixture::plaintext(), keys).value();

  const auto key = crypto.opening_key(device.private_key).value();
  const auto content_key = crypto.unwrap(key, fixture::context(), first).value();
  ASSERT_EQ(content_key.size(), 32u);
  EXPECT_TRUE(crypto.decrypt(content_key.view(), fixture::context(), first).ok());
  // The context and the record match here, so the refusal is due to the key, which was unwrapped
  // from the first record.
  EXPECT_THAT(crypto.decrypt(content_key.view(), other_context, second), IsVaultError(K::IntegrityFailed));
  // The reverse case: key and record belong together and the context is the wrong one.
  EXPECT_THAT(crypto.decrypt(content_key.view(), other_context, first), IsVaultError(K::IntegrityFailed));
  // A content key one byte short is reported as an integrity failure, whereas opening_key below
  // answers InvalidRecord for a private key of the same length.
  EXPECT_THAT(crypto.decrypt(std::span(content_key.data(), 31), fixture::context(), first),
              IsVaultError(K::IntegrityFailed));
  EXPECT_THAT(crypto.opening_key(fill(31, 1)), IsVaultError(K::InvalidRecord));
}

// Several rows break more than one rule at once; the expected kind tells which check comes first.
// The order is format version, revision, equal recipient keys, then plaintext size.
TEST(HpkeCrypto, SealRefusesInOrder) {
  struct Case {
    const char* what;
    core::RecordContext context;
    core::RecipientKeys keys;
    std::size_t size;
    K expected;
  };
  // The later names in this declaration copy good, which works because it is initialised first.
  core::RecordContext good = fixture::context(), v1_r0 = good, r0 = good, v1 = good;
  v1_r0.format_version = 1;
  v1_r0.revision = 0;
  r0.revision = 0;
  v1.format_version = 1;
  const core::RecipientKeys same{fixture::keys().device, fixture::keys().device};
  // Differs from the device key, so it passes the equality check and is refused later, while the
  // envelopes are being made.
  const core::RecipientKeys low_order_recovery{fixture::keys().device, core::PublicKey{}};
  const std::size_t max = HpkeCrypto::kMaxPlaintextSize;
  // The first row breaks four rules: version 1, revision 0, equal keys and a size of max + 1.
  // UnsupportedVersion is the answer, so the version is looked at first. The third row corrects
  // the version and yields InvalidRecord; the fourth also corrects the revision and still yields
  // InvalidRecord, not RecordTooLarge, so the keys come before the size.
  const Case cases[] = {
      {"version before revision", v1_r0, same, max + 1, K::UnsupportedVersion},
      {"format version 1", v1, fixture::keys(), 0, K::UnsupportedVersion},
      {"revision 0 before equal keys", r0, same, max + 1, K::InvalidRecord},
      {"equal recipient keys before size", good, same, max + 1, K::InvalidRecord},
      {"one byte over 32 MiB", good, fixture::keys(), max + 1, K::RecordTooLarge},
      {"low-order recovery key", good, low_order_recovery, 10, K::IntegrityFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRandom random;
    const std::vector<std::uint8_t> plaintext(c.size, 0x61);
    EXPECT_THAT(HpkeCrypto(random).seal(c.context, plaintext, c.keys), IsVaultError(c.expected));
    // The low-order row is left out because it passes the early checks and may already have drawn
    // bytes when it fails.
    if (c.expected != K::IntegrityFailed) {
      EXPECT_TRUE(random.draws.empty());  // refused before any draw
    }
  }
}

// Lets the first draws succeed and fails from a chosen one on. With failing at 2, the record key
// and nonce are drawn, the device seed fails, and seal returns an error instead of a partial
// record.
TEST(HpkeCrypto, SealReportsEveryFailedDrawAsRandomUnavailable) {
  for (std::size_t failing = 0; failing < 4; ++failing) {  // record key, nonce, device seed, recovery seed
    SCOPED_TRACE(failing);
    ScriptedRandom random;
    random.fail_from(failing);
    EXPECT_THAT(HpkeCrypto(random).seal(fixture::context(), fixture::plaintext(), fixture::keys()),
                IsVaultError(K::RandomUnavailable));
    // The failed draw is counted as well, so failing + 1 entries mean that seal stopped there and
    // did not ask again.
    EXPECT_EQ(random.draws.size(), failing + 1);
  }
  ScriptedRandom random;
  random.fail_from(0);
  EXPECT_THAT(HpkeCrypto(random).generate_keypair(), IsVaultError(K::RandomUnavailable));
}

TEST(HpkeCrypto, SealsSizesAtTheLimitsAndFreshEachTime) {
  const HpkeCrypto crypto;
  const auto device = crypto.generate_keypair().value();
  const auto recovery = crypto.generate_keypair().value();
  const core::RecipientKeys keys{device.public_key, recovery.public_key};
  const core::RecordContext ctx = fixture::context();

  // An empty plaintext is valid: the ciphertext is then just the 16-byte tag, and it opens to an
  // empty result, not to an error.
  const auto empty = crypto.seal(ctx, {}, keys);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->ciphertext.size(), 16u);
  // Checked on a call of its own, since the next line dereferences the result without looking.
  ASSERT_TRUE(crypto.open(ctx, *empty, recovery.private_key).ok());
  EXPECT_TRUE(crypto.open(ctx, *empty, recovery.private_key)->empty());

  // Exactly the maximum is accepted; one byte more is refused in SealRefusesInOrder. The two tests
  // together fix the limit as inclusive.
  const std::vector<std::uint8_t> largest(HpkeCrypto::kMaxPlaintextSize, 0x5a);
  const auto big = crypto.seal(ctx, largest, keys);
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->ciphertext.size(), largest.size() + 16);
  const auto reopened = crypto.open(ctx, *big, device.private_key);
  ASSERT_TRUE(reopened.ok());
  // Passing both end iterators makes a difference in length count as unequal.
  EXPECT_TRUE(std::equal(reopened->begin(), reopened->end(), largest.begin(), largest.end()));

  // Seals identical input twice. Whatever still differs comes from the random draws alone.
  const auto first = crypto.seal(ctx, fixture::plaintext(), keys).value();
  const auto second = crypto.seal(ctx, fixture::plaintext(), keys).value();
  EXPECT_NE(first.nonce, second.nonce);
  EXPECT_NE(first.ciphertext, second.ciphertext);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NE(first.envelopes[i].encapsulated_key, second.envelopes[i].encapsulated_key);
    EXPECT_NE(first.envelopes[i].sealed_key, second.envelopes[i].sealed_key);
    // The id is computed from the public key, so it stays the same from record to record for one
    // recipient.
    EXPECT_EQ(first.envelopes[i].recipient_id, second.envelopes[i].recipient_id);
  }
  // Within one record each envelope gets its own seed, so the two encapsulated keys must differ as
  // well.
  EXPECT_NE(first.envelopes[0].encapsulated_key, first.envelopes[1].encapsulated_key);
}

TEST(HpkeCrypto, KeysAndDerivedValues) {
  ScriptedRandom random;
  // RFC 9180 A.1.1's ikmR: generate_keypair runs DeriveKeyPair over the drawn bytes.
  random.script(h("6db9df30aa07dd42ee5e8181afdb977e538f5e1fec8a06223f33f7013e525037"));
  const HpkeCrypto crypto(random);
  const auto pair = crypto.generate_keypair();
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(x(pair->private_key), "461b1a38440f9d12882021c0ef60b6a74fa4405691e9f3cfe2c5aee10267ec02");
  EXPECT_EQ(x(pair->public_key), "3948cfe0ad1ddb695d780e59077195da6c56506b027329794ab02bca80815c4d");
  // Recomputes the public half from the private key alone, which has to agree with the pair as
  // generated.
  EXPECT_EQ(crypto.public_key(pair->private_key).value(), pair->public_key);
  // Lengths of 31 and 33 bytes bracket the one that is accepted, 32.
  EXPECT_THAT(crypto.public_key(fill(31, 1)), IsVaultError(K::InvalidRecord));
  EXPECT_THAT(crypto.public_key(fill(33, 1)), IsVaultError(K::InvalidRecord));

  EXPECT_EQ(x(HpkeCrypto::recipient_id(fixture::keys().device).value()), fixture::kDeviceId);
  EXPECT_EQ(x(HpkeCrypto::recipient_id(fixture::keys().recovery).value()), fixture::kRecoveryId);

  // The binding is computed from the nonce and the ciphertext, and goes into the associated data
  // of an envelope. That ties a sealed key to the one ciphertext it was made for.
  const auto bound = HpkeCrypto::binding(a<12>(fixture::kNonce), h(fixture::kCiphertext)).value();
  const auto aad = HpkeCrypto::envelope_aad(fixture::context(), bound, RecipientRole::Recovery,
                                            a<32>(fixture::kRecoveryId));
  const auto record_aad = fixture::context().associated_data();
  // The layout by offset: 57 bytes of the record's own associated data, the 32-byte binding from
  // 57 to 88, the role at 57 + 32 = 89, and the recipient id in the last 32 bytes. Moving a field
  // would make existing records impossible to open.
  EXPECT_EQ(x(std::span(aad).first(57)), x(record_aad));
  EXPECT_EQ(x(std::span(aad).subspan(57, 32)), x(bound));
  EXPECT_EQ(aad[89], 2);
  EXPECT_EQ(x(std::span(aad).last(32)), fixture::kRecoveryId);
  // The id is left empty because just the role byte is looked at: 1 for the device, against 2 for
  // recovery above.
  EXPECT_EQ(HpkeCrypto::envelope_aad(fixture::context(), bound, RecipientRole::Device, {})[89], 1);
}

}  // namespace
}  // namespace tarnwick::crypto
