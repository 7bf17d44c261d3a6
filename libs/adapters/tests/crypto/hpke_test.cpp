/*
 * Checks the hpke functions against the published RFC 9180 vectors, then checks what they refuse,
 * and finally checks the ChaCha20 stream against RFC 8439. The path under test runs from a seed to
 * a key pair, through encap or decap to a shared secret, and through key_schedule to the AEAD key
 * and nonce; seal and open run that chain in one call. Seeds are passed in as arguments, which is
 * what makes the sending side repeatable enough to compare with fixed values.
 */
#include "adapters/crypto/hpke.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/crypto/chacha20_stream.h"
#include "common/hex.h"

namespace tarnwick::crypto {
namespace {

std::vector<std::uint8_t> h(std::string_view text) { return hex::decode(text).value(); }
template <typename Bytes>
std::string x(const Bytes& bytes) {
  return hex::encode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}
// The output type fixes the length, so text of another length is recorded as a test failure. The
// failure is not fatal and the function still returns.
hpke::PublicKey key_of(std::string_view text) {
  hpke::PublicKey out;
  EXPECT_TRUE(hex::decode_into(text, out));
  return out;
}

// RFC 9180, Appendix A.1.1: DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, AES-128-GCM, base mode.
namespace a11 {
constexpr std::string_view kInfo = "4f6465206f6e2061204772656369616e2055726e";
constexpr std::string_view kIkmE = "7268600d403fce431561aef583ee1613527cff655c1343f29812e66706df3234";
constexpr std::string_view kPkEm = "37fda3567bdbd628e88668c3c8d7e97d1d1253b6d4ea6d44c150f741f1bf4431";
constexpr std::string_view kSkEm = "52c4a758a802cd8b936eceea314432798d5baf2d7e9235dc084ab1b9cfa2f736";
constexpr std::string_view kIkmR = "6db9df30aa07dd42ee5e8181afdb977e538f5e1fec8a06223f33f7013e525037";
constexpr std::string_view kPkRm = "3948cfe0ad1ddb695d780e59077195da6c56506b027329794ab02bca80815c4d";
constexpr std::string_view kSkRm = "4612c550263fc8ad58375df3f557aac531d26850903e55a9f23f21d8534e8ac8";
// Equal to kPkEm above: with X25519 the encapsulated key is the ephemeral public key itself. It
// has its own name because the tests use it as the value sent to the recipient.
constexpr std::string_view kEnc = "37fda3567bdbd628e88668c3c8d7e97d1d1253b6d4ea6d44c150f741f1bf4431";
constexpr std::string_view kSharedSecret = "fe03340bc6000a724932d44832fc8a166231d80bebd7d1fd33b4ef0edd3985f2";
// The adjacent literals join into a single value of 65 bytes: one mode byte and two 32-byte
// hashes.
constexpr std::string_view kKeyScheduleContext =
    "00725611c9d98c07c03f60095cd32d400d8347d45ed67097bbad50fc56da742d07cb6cffde367bb0565ba28bb02c90744a20f5ef"
    "37f3"
    "0523526106f637abb05449";
constexpr std::string_view kKey = "4531685d41d65f03dc48f6b8302c05b0";
// Sequence number 0 leaves the base nonce unchanged, so a single-shot message is encrypted under
// exactly these 12 bytes.
constexpr std::string_view kBaseNonce = "56d890e5accaaf011cff4b7d";
// Encryption sequence 0 (the single-shot message).
constexpr std::string_view kAad = "436f756e742d30";
constexpr std::string_view kPlaintext = "4265617574792069732074727574682c20747275746820626561757479";
// 45 bytes: 29 of encrypted text and a 16-byte tag.
constexpr std::string_view kCiphertext =
    "f938558b5d72f1a23810b4be2ab4f84331acc02fc97babc53a52ae8218a355a96d8770ac83d07bea87e13c512a";
}  // namespace a11

// Follows the scheme stage by stage before the one-call functions, so the first failing assertion
// shows which stage went wrong. Each ASSERT on ok() guards the dereferences after it.
TEST(Hpke, ReproducesRfc9180AppendixA11) {
  const auto ephemeral = hpke::derive_key_pair(h(a11::kIkmE));
  ASSERT_TRUE(ephemeral.ok());
  EXPECT_EQ(x(ephemeral->private_key), a11::kSkEm);
  EXPECT_EQ(x(ephemeral->public_key), a11::kPkEm);
  const auto recipient = hpke::derive_key_pair(h(a11::kIkmR));
  ASSERT_TRUE(recipient.ok());
  EXPECT_EQ(x(recipient->private_key), a11::kSkRm);
  EXPECT_EQ(x(recipient->public_key), a11::kPkRm);

  // Given the ephemeral seed, encap has to arrive at the key pair derived above and publish its
  // public half as enc.
  const auto encapsulated = hpke::encap(key_of(a11::kPkRm), h(a11::kIkmE));
  ASSERT_TRUE(encapsulated.ok());
  EXPECT_EQ(x(encapsulated->enc), a11::kEnc);
  EXPECT_EQ(x(encapsulated->shared_secret), a11::kSharedSecret);

  // Just the 32 secret bytes are loaded; the public key is worked out from them, and decap needs
  // it to rebuild what the sender hashed.
  const auto loaded = hpke::PrivateKey::load(h(a11::kSkRm));
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(x(loaded->public_key()), a11::kPkRm);
  // The recipient's side reaches the same secret from enc and its private key, without the seed.
  const auto decapsulated = hpke::decap(h(a11::kEnc), *loaded);
  ASSERT_TRUE(decapsulated.ok());
  EXPECT_EQ(x(*decapsulated), a11::kSharedSecret);

  // Checks the intermediate context separately, so a wrong hash of the info shows up here and not
  // merely as a wrong key below.
  const auto context = hpke::schedule_context(hpke::kAes128Gcm, h(a11::kInfo));
  ASSERT_TRUE(context.ok());
  EXPECT_EQ(x(context->bytes), a11::kKeyScheduleContext);
  const auto schedule = hpke::key_schedule(hpke::kAes128Gcm, h(a11::kSharedSecret), h(a11::kInfo));
  ASSERT_TRUE(schedule.ok());
  EXPECT_EQ(x(schedule->key), a11::kKey);
  EXPECT_EQ(x(schedule->base_nonce), a11::kBaseNonce);

  // Repeats the stages above in one call. The same seed, recipient and inputs give the same enc
  // and ciphertext each time, which the comparison relies on.
  const auto sealed = hpke::seal(hpke::kAes128Gcm, key_of(a11::kPkRm), h(a11::kInfo), h(a11::kAad),
                                 h(a11::kPlaintext), h(a11::kIkmE));
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(x(sealed->enc), a11::kEnc);
  EXPECT_EQ(x(sealed->ciphertext), a11::kCiphertext);

  const auto opened =
      hpke::open(hpke::kAes128Gcm, *loaded, h(a11::kEnc), h(a11::kInfo), h(a11::kAad), h(a11::kCiphertext));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(x(*opened), a11::kPlaintext);
}

// Starts from a message that opens and changes one input per row. The rows share one error,
// AuthenticationFailed, so a caller does not learn which input was wrong.
TEST(Hpke, OpenRefusesAnyMismatch) {
  const auto recipient = hpke::PrivateKey::load(h(a11::kSkRm)).value();
  const auto stranger = hpke::PrivateKey::load(std::vector<std::uint8_t>(32, 0x5a)).value();
  const auto info = h(a11::kInfo), aad = h(a11::kAad), enc = h(a11::kEnc), ct = h(a11::kCiphertext);
  // Takes the vector by value and returns the altered copy, leaving the originals intact for the
  // other rows. The index must lie inside the vector.
  auto flipped = [](std::vector<std::uint8_t> v, std::size_t i) {
    v[i] ^= 0x01;
    return v;
  };
  struct Case {
    const char* what;
    // Points at the keys declared above, which have to outlive the table.
    const hpke::PrivateKey* key;
    hpke::Aead aead;
    std::vector<std::uint8_t> enc, info, aad, ct;
  };
  // The suite row shows that the choice of AEAD is part of what is authenticated. The truncated
  // row keeps 15 bytes, less than a 16-byte tag, and is still an authentication failure with no
  // length error of its own.
  const Case cases[] = {
      {"another recipient", &stranger, hpke::kAes128Gcm, enc, info, aad, ct},
      {"another suite", &recipient, hpke::kAes256Gcm, enc, info, aad, ct},
      {"changed enc", &recipient, hpke::kAes128Gcm, flipped(enc, 5), info, aad, ct},
      {"changed info", &recipient, hpke::kAes128Gcm, enc, flipped(info, 0), aad, ct},
      {"empty aad", &recipient, hpke::kAes128Gcm, enc, info, {}, ct},
      {"changed ciphertext", &recipient, hpke::kAes128Gcm, enc, info, aad, flipped(ct, 0)},
      {"changed tag", &recipient, hpke::kAes128Gcm, enc, info, aad, flipped(ct, ct.size() - 1)},
      {"truncated", &recipient, hpke::kAes128Gcm, enc, info, aad, {ct.begin(), ct.begin() + 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto opened = hpke::open(c.aead, *c.key, c.enc, c.info, c.aad, c.ct);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), hpke::HpkeError::AuthenticationFailed);
  }
  // With its last byte dropped, enc has 31 bytes and cannot be a public key, so it is refused as
  // InvalidKey. A changed enc of the right length gets as far as authentication in the table
  // above.
  const auto short_enc = hpke::open(hpke::kAes128Gcm, recipient, {enc.begin(), enc.end() - 1}, info, aad, ct);
  ASSERT_FALSE(short_enc.ok());
  EXPECT_EQ(short_enc.error(), hpke::HpkeError::InvalidKey);
  EXPECT_FALSE(hpke::PrivateKey::load(std::vector<std::uint8_t>(31, 1)).ok());
}

// Low-order points make X25519 give the all-zero secret whatever the scalar; an exchange
// that ends there is refused on both sides rather than keyed with a known value.
TEST(Hpke, LowOrderPointsAreRefused) {
  const char* points[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",  // u = 0
      "0100000000000000000000000000000000000000000000000000000000000000",  // u = 1
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // u = p, i.e. 0
  };
  const auto recipient = hpke::PrivateKey::load(h(a11::kSkRm)).value();
  for (const char* point : points) {
    SCOPED_TRACE(point);
    // The point plays the recipient's public key here and the received encapsulated key in decap
    // below, covering both places where a foreign point enters the exchange.
    const auto encapsulated = hpke::encap(key_of(point), h(a11::kIkmE));
    ASSERT_FALSE(encapsulated.ok());
    EXPECT_EQ(encapsulated.error(), hpke::HpkeError::KeyExchangeFailed);
    const auto decapsulated = hpke::decap(h(point), recipient);
    ASSERT_FALSE(decapsulated.ok());
    EXPECT_EQ(decapsulated.error(), hpke::HpkeError::KeyExchangeFailed);
  }
}

// Checked by a round trip and by its difference from the AES-128 result, with the recipient's key
// pair derived and then loaded again from its private half.
TEST(Hpke, Aes256SuiteRoundTripsAndDiffersFromAes128) {
  const auto recipient = hpke::derive_key_pair(h(a11::kIkmR)).value();
  const auto loaded = hpke::PrivateKey::load(recipient.private_key.view()).value();
  const auto pt = h(a11::kPlaintext), info = h(a11::kInfo), aad = h(a11::kAad), ikm = h(a11::kIkmE);
  const auto sealed = hpke::seal(hpke::kAes256Gcm, recipient.public_key, info, aad, pt, ikm).value();
  EXPECT_NE(x(sealed.ciphertext), a11::kCiphertext);  // the suite id and key length enter the schedule
  // AES-GCM does not pad, so the ciphertext is longer than the plaintext by the tag alone.
  EXPECT_EQ(sealed.ciphertext.size(), pt.size() + hpke::kTagSize);
  const auto opened = hpke::open(hpke::kAes256Gcm, loaded, sealed.enc, info, aad, sealed.ciphertext);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(x(*opened), a11::kPlaintext);
}

TEST(ChaCha20Stream, IsTheRfc8439KeystreamInAnyDrawSizes) {
  // RFC 8439, Appendix A.1, test vector #1: all-zero key and nonce, block counter 0.
  constexpr std::string_view kBlock0 =
      "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
      "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586";
  const std::vector<std::uint8_t> seed(32, 0);
  // Both streams start from the same seed. One is read in a single call and the other in parts, so
  // a difference between the buffers would mean that the split affected the output.
  ChaCha20Stream whole(seed), pieces(seed);
  std::vector<std::uint8_t> a(64), b(64);
  ASSERT_TRUE(whole.fill(a));
  EXPECT_EQ(x(a), kBlock0);
  const std::span<std::uint8_t> rest(b);
  ASSERT_TRUE(pieces.fill(rest.subspan(0, 1)));
  // An empty request succeeds and must not move the stream on; otherwise the next 40 bytes would
  // start at the wrong place.
  ASSERT_TRUE(pieces.fill(rest.subspan(1, 0)));
  ASSERT_TRUE(pieces.fill(rest.subspan(1, 40)));
  // Takes the remaining 64 - 41 = 23 bytes. The earlier parts end at 1 and 41, both inside the
  // 64-byte block, so the position within a block has to be kept between calls.
  ASSERT_TRUE(pieces.fill(rest.subspan(41)));
  EXPECT_EQ(a, b);

  // Reuses b for another seed's output, while a still holds the first stream's block to compare
  // with.
  ChaCha20Stream other(std::vector<std::uint8_t>(32, 1));
  ASSERT_TRUE(other.fill(b));
  EXPECT_NE(a, b);
  // A seed of the wrong length is not reported by the constructor but by fill returning false, so
  // callers have to check that result.
  ChaCha20Stream bad_seed(std::vector<std::uint8_t>(16, 0));
  EXPECT_FALSE(bad_seed.fill(b));
}

}  // namespace
}  // namespace tarnwick::crypto
