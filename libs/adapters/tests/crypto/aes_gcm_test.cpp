/*
 * Checks AES-GCM sealing and opening in three steps: published vectors in both directions, then
 * single changes to a valid message, then inputs of the wrong length. The sealed form is the
 * ciphertext followed directly by the 16-byte tag, and the tests rely on that layout. They also
 * keep two errors apart: InvalidInput for lengths the cipher cannot take, and Failed for
 * well-formed input that does not authenticate. Callers can tell misuse from tampering only while
 * that split holds.
 */
#include "adapters/crypto/aes_gcm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hex.h"

namespace tarnwick::crypto {
namespace {

// value() is used without a check because the inputs are constants in this file; odd or non-hex
// text would be a mistake in the test.
std::vector<std::uint8_t> h(std::string_view text) { return hex::decode(text).value(); }

TEST(AesGcm, KnownAnswers) {
  struct Case {
    const char* source;
    const char* key;
    const char* nonce;
    const char* aad;
    const char* plaintext;
    const char* sealed;
  };
  // Lengths show the layout: with no plaintext the sealed text is 32 hex digits, the tag alone; 16
  // plaintext bytes give 32 sealed bytes, or 64 digits. The 32-byte keys select AES-256 and the
  // 16-byte key AES-128.
  const Case cases[] = {
      {"The Galois/Counter Mode of Operation (McGrew, Viega), test case 13",
       "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"The Galois/Counter Mode of Operation (McGrew, Viega), test case 14",
       "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
       "00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"RFC 9180 A.1.1, encryption sequence 0 (AES-128-GCM)", "4531685d41d65f03dc48f6b8302c05b0",
       "56d890e5accaaf011cff4b7d", "436f756e742d30",
       "4265617574792069732074727574682c20747275746820626561757479",
       "f938558b5d72f1a23810b4be2ab4f84331acc02fc97babc53a52ae8218a355a96d8770ac83d07bea87e13c512a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const auto sealed = aes_gcm::seal(h(c.key), h(c.nonce), h(c.aad), h(c.plaintext));
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(hex::encode(*sealed), c.sealed);
    const auto opened = aes_gcm::open(h(c.key), h(c.nonce), h(c.aad), h(c.sealed));
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(hex::encode(opened->view()), c.plaintext);
  }
}

TEST(AesGcm, AnyChangeFailsAuthentication) {
  const std::vector<std::uint8_t> key(32, 0x42), nonce(12, 0x07), aad{'c', 't', 'x'};
  const std::vector<std::uint8_t> plaintext{'s', 'e', 'c', 'r', 'e', 't'};
  const auto sealed = aes_gcm::seal(key, nonce, aad, plaintext).value();
  // Six plaintext bytes and the tag make 22, so the loop below covers indexes 0 to 5 of the
  // ciphertext and 6 to 21 of the tag.
  ASSERT_EQ(sealed.size(), plaintext.size() + aes_gcm::kTagSize);

  // An ASSERT inside the lambda returns from the lambda only, so the remaining changes are still
  // tried after one fails.
  auto expect_failed = [&](const std::vector<std::uint8_t>& k, const std::vector<std::uint8_t>& n,
                           const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& s) {
    const auto opened = aes_gcm::open(k, n, a, s);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), aes_gcm::AeadError::Failed);
  };
  for (std::size_t i = 0; i < sealed.size(); ++i) {  // every ciphertext and tag byte
    SCOPED_TRACE(i);
    // A fresh copy for each index keeps it to one flipped bit per attempt; earlier flips do not
    // add up.
    auto changed = sealed;
    changed[i] ^= 0x01;
    expect_failed(key, nonce, aad, changed);
  }
  auto other = key;
  other[31] ^= 0x80;
  expect_failed(other, nonce, aad, sealed);
  // The assignment also shrinks the vector from 32 to 12 bytes, so the nonce has a valid length
  // and the failure comes from authentication.
  other = nonce;
  other[0] ^= 0x01;
  expect_failed(key, other, aad, sealed);
  expect_failed(key, nonce, {'c', 't', 'y'}, sealed);
  // Leaving the associated data out must fail just as altering it does.
  expect_failed(key, nonce, {}, sealed);
}

TEST(AesGcm, MalformedInputsAreRefusedBeforeTheCipherRuns) {
  const std::vector<std::uint8_t> key(32, 1), nonce(12, 2), tag_only(16, 0);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> key, nonce, sealed;
  };
  // Each case has one wrong length and is otherwise well formed, so the refusal can be put down to
  // that length. A 24-byte key is valid for AES in general but is not accepted here.
  const Case cases[] = {
      {"24-byte key", std::vector<std::uint8_t>(24, 1), nonce, tag_only},
      {"empty key", {}, nonce, tag_only},
      {"11-byte nonce", key, std::vector<std::uint8_t>(11, 2), tag_only},
      {"16-byte nonce", key, std::vector<std::uint8_t>(16, 2), tag_only},
      {"shorter than a tag", key, nonce, std::vector<std::uint8_t>(15, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto opened = aes_gcm::open(c.key, c.nonce, {}, c.sealed);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), aes_gcm::AeadError::InvalidInput);
    // seal() takes no sealed input, so the 15-byte case is skipped: its key and nonce are valid
    // and sealing with them would not be refused.
    if (c.sealed.size() >= 16) {
      const auto sealed = aes_gcm::seal(c.key, c.nonce, {}, {});
      ASSERT_FALSE(sealed.ok());
      EXPECT_EQ(sealed.error(), aes_gcm::AeadError::InvalidInput);
    }
  }
}

}  // namespace
}  // namespace tarnwick::crypto
