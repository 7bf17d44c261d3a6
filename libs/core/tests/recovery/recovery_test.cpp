#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/domain/recovery_passphrase.h"
#include "core/domain/recovery_profile.h"
#include "testing/matchers.h"
#include "testing/recording_backend.h"

namespace tarnwick::core {
namespace {

using K = VaultError::Kind;
using tarnwick::testing::IsVaultError;

using tarnwick::testing::RecordingBackend;

BasicSecretBytes<RecordingBackend> recorded(std::string_view text, std::size_t spare = 0) {
  BasicSecretBytes<RecordingBackend> b;
  b.reserve(text.size() + spare);
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(RecoveryPassphrase, AcceptsOneTo1024BytesOfUtf8AndWipesWhatItRefuses) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"one byte", "a", true},
      {"1024 bytes", std::string(1024, 'p'), true},
      {"empty", "", false},
      {"1025 bytes", std::string(1025, 'p'), false},
      {"not UTF-8", "passphrase\xff", false},
      {"overlong encoding", "\xC0\xAF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBackend::released.clear();
    auto result = RecoveryPassphrase::create(recorded(c.text, /*spare=*/32));
    if (c.accepted) {
      ASSERT_TRUE(result.ok());
      EXPECT_EQ(result->view(), c.text);
    } else {
      EXPECT_THAT(result, IsVaultError(K::InvalidRecoveryPassphrase));
    }
    // Whatever the outcome, the caller's buffer (with its spare capacity) is released wiped.
    ASSERT_EQ(RecordingBackend::released.size(), 1u);
    EXPECT_EQ(RecordingBackend::released[0].first, c.text.size() + 32);
    EXPECT_TRUE(RecordingBackend::released[0].second);
  }
}

TEST(RecoveryPassphrase, CreationCountsCharactersNotBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<K> error;
  };
  const Case cases[] = {
      {"11 ASCII letters", std::string(11, 'a'), K::WeakRecoveryPassphrase},
      {"12 ASCII letters", std::string(12, 'a'), std::nullopt},
      {"11 three-byte characters", repeat("\xE6\x97\xA5", 11), K::WeakRecoveryPassphrase},
      {"12 three-byte characters", repeat("\xE6\x97\xA5", 12), std::nullopt},
      {"11 four-byte characters", repeat("\xF0\x9F\x94\x91", 11), K::WeakRecoveryPassphrase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto passphrase = RecoveryPassphrase::create(SecretBytes(c.text.begin(), c.text.end()));
    ASSERT_TRUE(passphrase.ok());
    const auto checked = passphrase->validate_for_creation();
    if (c.error) {
      EXPECT_THAT(checked, IsVaultError(*c.error));
    } else {
      EXPECT_TRUE(checked.ok());
    }
  }
}

RecoveryProfile sample_profile() {
  RecoveryProfile p;
  p.vault_id.fill(0x11);
  p.public_key.fill(0x22);
  p.salt.fill(0x33);
  p.nonce.fill(0x44);
  p.wrapped_key.fill(0x55);
  p.public_key[0] = 0xa0;
  p.wrapped_key[47] = 0xfe;
  return p;
}

TEST(RecoveryProfile, EncodesTheFixedLayoutAndRoundTrips) {
  const RecoveryProfile p = sample_profile();
  auto encoded = p.encode();
  ASSERT_TRUE(encoded.ok());
  const std::vector<std::uint8_t>& b = *encoded;
  ASSERT_EQ(b.size(), 155u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 16), "TarnwickRecovery");
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 16, b.begin() + 19), (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(b[19], 0x11);
  EXPECT_EQ(b[35], 0xa0);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 67, b.begin() + 79),
            (std::vector<std::uint8_t>{0, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4}));
  EXPECT_EQ(b[79], 0x33);
  EXPECT_EQ(b[95], 0x44);
  EXPECT_EQ(b[107], 0x55);
  EXPECT_EQ(b[154], 0xfe);

  EXPECT_EQ(p.associated_data(), std::vector<std::uint8_t>(b.begin(), b.begin() + 107));

  auto decoded = RecoveryProfile::decode(b);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, p);
}

TEST(RecoveryProfile, DecodeErrorsInOrder) {
  const std::vector<std::uint8_t> valid = sample_profile().encode().value();
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> change;
    K error;
  };
  const Case cases[] = {
      {"154 bytes", [](auto& b) { b.pop_back(); }, K::InvalidRecoveryProfile},
      {"156 bytes", [](auto& b) { b.push_back(0); }, K::InvalidRecoveryProfile},
      {"empty", [](auto& b) { b.clear(); }, K::InvalidRecoveryProfile},
      {"magic byte", [](auto& b) { b[0] = 't'; }, K::UnsupportedVersion},
      {"last magic byte", [](auto& b) { b[15] = 'Y'; }, K::UnsupportedVersion},
      {"byte 16 not zero", [](auto& b) { b[16] = 1; }, K::UnsupportedVersion},
      {"version 1", [](auto& b) { b[18] = 1; }, K::UnsupportedVersion},
      {"version 256", [](auto& b) { b[17] = 1; }, K::UnsupportedVersion},
      // The version is judged before the parameters.
      {"version 1 and iterations 2",
       [](auto& b) {
         b[18] = 1;
         b[74] = 2;
       },
       K::UnsupportedVersion},
      {"iterations 2", [](auto& b) { b[74] = 2; }, K::UnsupportedRecoveryParameters},
      {"memory 65537", [](auto& b) { b[70] = 1; }, K::UnsupportedRecoveryParameters},
      {"parallelism 1", [](auto& b) { b[78] = 1; }, K::UnsupportedRecoveryParameters},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = valid;
    c.change(b);
    EXPECT_THAT(RecoveryProfile::decode(b), IsVaultError(c.error));
  }
}

TEST(RecoveryProfile, ValidateAndEncodeRefuseUnsupportedProfiles) {
  struct Case {
    const char* name;
    std::function<void(RecoveryProfile&)> change;
    K error;
  };
  const Case cases[] = {
      {"version 1", [](RecoveryProfile& p) { p.version = 1; }, K::UnsupportedVersion},
      {"version 1 and parallelism 1",
       [](RecoveryProfile& p) {
         p.version = 1;
         p.parallelism = 1;
       },
       K::UnsupportedVersion},
      {"parallelism 1", [](RecoveryProfile& p) { p.parallelism = 1; }, K::UnsupportedRecoveryParameters},
      {"memory 32768", [](RecoveryProfile& p) { p.memory_kib = 32768; }, K::UnsupportedRecoveryParameters},
      {"iterations 4", [](RecoveryProfile& p) { p.iterations = 4; }, K::UnsupportedRecoveryParameters},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryProfile p = sample_profile();
    c.change(p);
    EXPECT_THAT(p.validate(), IsVaultError(c.error));
    EXPECT_THAT(p.encode(), IsVaultError(c.error));
    // The associated data is built from the fields as they are, with no check.
    EXPECT_EQ(p.associated_data().size(), 107u);
  }
}

}  // namespace
}  // namespace tarnwick::core
