#include "common/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "testing/recording_backend.h"

namespace tarnwick {
namespace {

using tarnwick::testing::RecordingBackend;

TEST(SecretBytes, EveryBlockFreedDuringGrowthAndDestructionIsWiped) {
  RecordingBackend::released.clear();
  {
    BasicSecretBytes<RecordingBackend> secret;
    for (int i = 0; i < 5000; ++i) secret.push_back(static_cast<std::uint8_t>(0xA5 ^ i));
    secret.resize(10);  // length below capacity: the tail must be wiped too
  }
  ASSERT_GT(RecordingBackend::released.size(), 5u);  // growth reallocated several times
  for (const auto& [bytes, zero] : RecordingBackend::released) {
    SCOPED_TRACE(bytes);
    EXPECT_TRUE(zero);
  }
}

TEST(SecretBytes, ExplicitWipeReleasesAWipedBlock) {
  RecordingBackend::released.clear();
  BasicSecretBytes<RecordingBackend> secret(std::vector<std::uint8_t>(64, 0x42));
  secret.wipe();
  EXPECT_TRUE(secret.empty());
  ASSERT_EQ(RecordingBackend::released.size(), 1u);
  EXPECT_EQ(RecordingBackend::released[0], std::make_pair(std::size_t{64}, true));
}

TEST(SecretString, HeapGrowthIsWipedAndInlineBufferClearedAfterMove) {
  RecordingBackend::released.clear();
  {
    BasicSecretString<RecordingBackend> s;
    for (int i = 0; i < 300; ++i) s.push_back('x');
  }
  ASSERT_FALSE(RecordingBackend::released.empty());
  for (const auto& [bytes, zero] : RecordingBackend::released) EXPECT_TRUE(zero) << bytes;

  // A short string lives in the object itself; moving it out must not leave the text behind.
  SecretString shortText("hunter2");
  const char* inline_buffer = shortText.data();
  SecretString moved(std::move(shortText));
  EXPECT_EQ(moved.view(), "hunter2");
  EXPECT_EQ(std::string_view(inline_buffer, 7), std::string_view("\0\0\0\0\0\0\0", 7));
}

TEST(SecretString, NoPartOfAnOutgrownInlineBufferSurvivesDestruction) {
  // A text that starts short lives in the object, then moves to the heap as it grows; the
  // standard string leaves the old inline bytes behind in the object.
  alignas(SecretString) unsigned char storage[sizeof(SecretString)];
  auto* s = new (storage) SecretString();
  s->append("ABCDEFGHIJKLMN");
  s->append("0123456789abcdefghijklmnopqrstuvwxyz");
  ASSERT_EQ(s->size(), 50u);
  s->~SecretString();

  const std::string_view memory(reinterpret_cast<const char*>(storage), sizeof storage);
  const std::string_view secret = "ABCDEFGHIJKLMN0123456789abcdefghijklmnopqrstuvwxyz";
  for (std::size_t at = 0; at + 3 <= secret.size(); ++at) {
    SCOPED_TRACE(secret.substr(at, 3));
    EXPECT_EQ(memory.find(secret.substr(at, 3)), std::string_view::npos);
  }
}

}  // namespace
}  // namespace tarnwick
