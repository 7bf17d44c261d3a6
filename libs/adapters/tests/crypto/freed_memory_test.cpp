// Every allocation OpenSSL makes in this test program goes through hooks that search each
// block for watched secrets as it is freed, so a copy of a key or shared secret that OpenSSL
// kept and released without wiping shows up as a leak.
#include <openssl/crypto.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/crypto/hpke.h"
#include "adapters/crypto/hpke_crypto.h"
#include "common/hex.h"
#include "testing/scripted_random.h"

namespace tarnwick::crypto {
namespace {

struct Watched {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// The mutex guards both vectors below. They are globals because OpenSSL calls the hooks as plain
// functions, with no argument for a test's own state.
std::mutex watch_mutex;
std::vector<Watched> watched;
std::vector<std::string> leaked;

// Room in front of each block for its size. Using the maximum alignment keeps the pointer handed
// to OpenSSL as aligned as malloc's: with a header of 16, a request for 100 bytes allocates 116
// and returns raw + 16.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// Finds only a complete, contiguous copy of a secret; a fragment goes unnoticed. An empty secret
// would match every non-empty block. The vectors here use the ordinary allocator, not the hooks,
// so push_back cannot re-enter this function and deadlock.
void inspect(const std::uint8_t* block, std::size_t size) {
  const std::lock_guard lock(watch_mutex);
  for (const Watched& w : watched) {
    if (std::search(block, block + size, w.bytes.begin(), w.bytes.end()) != block + size) {
      leaked.push_back(w.name);
    }
  }
}

void* hooked_malloc(std::size_t size, const char*, int) {
  auto* raw = static_cast<std::uint8_t*>(std::malloc(size + kHeader));
  if (raw == nullptr) return nullptr;
  // The free hook is not told the block's size, so it is recorded here for inspect() and for
  // realloc.
  std::memcpy(raw, &size, sizeof size);
  return raw + kHeader;
}

void hooked_free(void* block, const char*, int) {
  if (block == nullptr) return;
  auto* raw = static_cast<std::uint8_t*>(block) - kHeader;
  std::size_t size = 0;
  std::memcpy(&size, raw, sizeof size);
  // The search has to come before std::free, while the block may still be read.
  inspect(static_cast<const std::uint8_t*>(block), size);
  std::free(raw);
}

// Always allocates, copies and frees instead of calling std::realloc, which could move the data
// and release the old block without it being inspected.
void* hooked_realloc(void* block, std::size_t size, const char* file, int line) {
  if (size == 0) {
    hooked_free(block, file, line);
    return nullptr;
  }
  void* moved = hooked_malloc(size, file, line);
  // A null block makes this a plain malloc. If the allocation fails, the old block is left
  // untouched and still belongs to the caller, as realloc promises.
  if (moved != nullptr && block != nullptr) {
    std::size_t old = 0;
    std::memcpy(&old, static_cast<std::uint8_t*>(block) - kHeader, sizeof old);
    // The smaller size bounds the copy: growing from 32 to 64 bytes copies 32, and so does
    // shrinking from 64 to 32.
    std::memcpy(moved, block, std::min(old, size));
    hooked_free(block, file, line);
  }
  return moved;
}

// Before main, so no OpenSSL allocation predates the hooks.
const bool kHooked = CRYPTO_set_mem_functions(hooked_malloc, hooked_realloc, hooked_free) == 1;

// Watches the given secrets for its lifetime; leaks() names those found in freed blocks.
class FreedMemoryWatch {
 public:
  // Also clears the findings of an earlier test. The lists are shared, so two watches must not be
  // alive at once: the second would replace the secrets of the first.
  explicit FreedMemoryWatch(std::vector<Watched> secrets) {
    const std::lock_guard lock(watch_mutex);
    watched = std::move(secrets);
    leaked.clear();
  }
  ~FreedMemoryWatch() {
    const std::lock_guard lock(watch_mutex);
    watched.clear();
  }
  std::vector<std::string> leaks() const {
    // Returns a copy made under the lock, so the caller can compare it while other frees go on.
    const std::lock_guard lock(watch_mutex);
    return leaked;
  }
};

std::vector<std::uint8_t> h(std::string_view text) { return hex::decode(text).value(); }

TEST(FreedMemory, HpkeLeavesNoKeyOrSharedSecretBehind) {
  // OpenSSL refuses new memory functions once it has allocated; without the hooks nothing would be
  // inspected and the test would pass without proving anything.
  ASSERT_TRUE(kHooked);
  // RFC 9180, Appendix A.1.1.
  const auto info = h("4f6465206f6e2061204772656369616e2055726e");
  const auto aad = h("436f756e742d30");
  const auto plaintext = h("4265617574792069732074727574682c20747275746820626561757479");
  const auto ikm_e = h("7268600d403fce431561aef583ee1613527cff655c1343f29812e66706df3234");
  const auto sk_r = h("4612c550263fc8ad58375df3f557aac531d26850903e55a9f23f21d8534e8ac8");
  hpke::PublicKey pk_r;
  ASSERT_TRUE(hex::decode_into("3948cfe0ad1ddb695d780e59077195da6c56506b027329794ab02bca80815c4d", pk_r));
  // The ephemeral key, shared secret, key schedule secret and key are never passed in; they arise
  // during the calls, so finding one means a computed value was released unwiped. The test's own
  // copies lie in ordinary vectors that bypass the hooks.
  const FreedMemoryWatch watch({
      {"ikmE", ikm_e},
      {"skEm", h("52c4a758a802cd8b936eceea314432798d5baf2d7e9235dc084ab1b9cfa2f736")},
      {"skRm", sk_r},
      {"shared secret", h("fe03340bc6000a724932d44832fc8a166231d80bebd7d1fd33b4ef0edd3985f2")},
      {"key schedule secret", h("12f3ad7590bcfa91638c9421e7f5cd6d140d61be331bb8169a475d539d382bca")},
      {"key", h("4531685d41d65f03dc48f6b8302c05b0")},
      {"plaintext", plaintext},
  });
  {
    // The inner scope destroys the results and the loaded private key before leaks() is read.
    // Blocks are inspected only when freed, so objects still alive would escape the check.
    const auto sealed = hpke::seal(hpke::kAes128Gcm, pk_r, info, aad, plaintext, ikm_e);
    ASSERT_TRUE(sealed.ok());
    const auto recipient = hpke::PrivateKey::load(sk_r);
    ASSERT_TRUE(recipient.ok());
    const auto opened = hpke::open(hpke::kAes128Gcm, *recipient, sealed->enc, info, aad, sealed->ciphertext);
    ASSERT_TRUE(opened.ok());
  }
  EXPECT_EQ(watch.leaks(), std::vector<std::string>{});
}

TEST(FreedMemory, SealingAndOpeningLeaveNoRecordKeyOrPrivateKeyBehind) {
  ASSERT_TRUE(kHooked);
  // A separate instance makes the key pairs, so generating them does not use up the scripted
  // random values.
  const HpkeCrypto generator;
  const auto device = generator.generate_keypair().value();
  const auto recovery = generator.generate_keypair().value();
  std::vector<std::uint8_t> record_key(32);
  // Gives the 32 distinct bytes 0xC0 to 0xDF, a run that is unlikely to turn up in a freed block
  // by chance.
  for (std::size_t i = 0; i < record_key.size(); ++i) record_key[i] = static_cast<std::uint8_t>(0xC0 + i);
  const std::vector<std::uint8_t> seed_device(32, 0x5E), seed_recovery(32, 0x5F);
  const std::string text = "clipboard text that must not linger";
  const std::vector<std::uint8_t> plaintext(text.begin(), text.end());
  testing::ScriptedRandom random;
  // The script has to follow the order in which sealing draws its random values: 32, 12, 32 and 32
  // bytes. A changed order in seal() needs the same change here, or the names in the watch no
  // longer fit.
  random.script(record_key);
  random.script(std::vector<std::uint8_t>(12, 0xA0));
  random.script(seed_device);
  random.script(seed_recovery);
  const HpkeCrypto crypto(random);
  const core::RecordContext context{{1}, {2}, 1, 0};

  // The watch starts after the key pairs exist, so blocks freed while generating them are not
  // judged here.
  const FreedMemoryWatch watch({
      {"record key", record_key},
      {"device seed", seed_device},
      {"recovery seed", seed_recovery},
      {"device private key", {device.private_key.begin(), device.private_key.end()}},
      {"recovery private key", {recovery.private_key.begin(), recovery.private_key.end()}},
      {"plaintext", plaintext},
  });
  {
    const auto sealed = crypto.seal(context, plaintext, {device.public_key, recovery.public_key});
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    // Opening with both keys takes each recipient's private key through OpenSSL, so either one
    // could show up as a leak.
    for (const auto* key : {&device.private_key, &recovery.private_key}) {
      const auto opened = crypto.open(context, *sealed, *key);
      ASSERT_TRUE(opened.ok()) << opened.error();
    }
  }
  // Comparing with an empty list, not just testing for emptiness, makes a failure print the names
  // of the leaked secrets.
  EXPECT_EQ(watch.leaks(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnwick::crypto
