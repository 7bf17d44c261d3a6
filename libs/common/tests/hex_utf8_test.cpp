#include <gtest/gtest.h>

#include <string>

#include "common/hex.h"
#include "common/utf8.h"

namespace tarnwick {
namespace {

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  const std::vector<std::uint8_t> bytes{0x00, 0xAB, 0x7f, 0xff};
  EXPECT_EQ(hex::encode(bytes), "00ab7fff");
  EXPECT_EQ(hex::decode("00AB7fFF"), bytes);
  for (const char* bad : {"0", "0g", "zz", " 00", "00 "}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(hex::decode(bad).has_value());
  }
  std::uint8_t out[2];
  EXPECT_TRUE(hex::decode_into("beef", out));
  EXPECT_FALSE(hex::decode_into("bee", out));
  EXPECT_FALSE(hex::decode_into("beefee", out));
}

TEST(Utf8, StrictValidation) {
  struct Case {
    std::string bytes;
    bool valid;
    std::size_t scalars;
  };
  const Case cases[] = {
      {"", true, 0},
      {"abc", true, 3},
      {"\xC3\xA9", true, 1},                  // U+00E9
      {"\xE2\x82\xAC", true, 1},              // U+20AC
      {"\xF0\x9F\x98\x80", true, 1},          // U+1F600
      {"\xF4\x8F\xBF\xBF", true, 1},          // U+10FFFF
      {std::string("a\0b", 3), true, 3},      // NUL is valid UTF-8
      {"\xC0\xAF", false, 0},                 // overlong '/'
      {"\xC1\xBF", false, 0},                 // overlong
      {"\xE0\x80\xAF", false, 0},             // overlong 3-byte
      {"\xF0\x80\x80\xAF", false, 0},         // overlong 4-byte
      {"\xED\xA0\x80", false, 0},             // U+D800 surrogate
      {"\xED\xBF\xBF", false, 0},             // U+DFFF surrogate
      {"\xF4\x90\x80\x80", false, 0},         // U+110000
      {"\xF5\x80\x80\x80", false, 0},
      {"\x80", false, 0},                     // stray continuation
      {"\xC3", false, 0},                     // truncated
      {"\xE2\x82", false, 0},
      {"\xE2\x28\xA1", false, 0},             // bad continuation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex::encode({reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()}));
    EXPECT_EQ(utf8::is_valid(c.bytes), c.valid);
    if (c.valid) {
      EXPECT_EQ(utf8::scalar_count(c.bytes), c.scalars);
    }
  }
}

}  // namespace
}  // namespace tarnwick

#include "common/random.h"

namespace tarnwick {
namespace {

// ASCII is skipped sixteen bytes at a time: a character beyond it is found, and a bad byte
// refused, at every offset of those blocks, after runs of any length.
TEST(Utf8, FindsWhatFollowsRunsOfAsciiOfEveryLength) {
  for (std::size_t run = 0; run < 40; ++run) {
    for (const std::string_view after : {"\u00E9", "\xC3", "\x80"}) {
      const std::string text = std::string(run, 'a') + std::string(after) + std::string(run % 7, 'b');
      const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      SCOPED_TRACE(::testing::Message()
                   << run << " ASCII bytes then " << hex::encode(bytes.subspan(run, after.size())));
      EXPECT_EQ(utf8::ascii_end(bytes, 0), run);
      EXPECT_EQ(utf8::ascii_end(bytes, run + after.size()), text.size());
      if (after == "\u00E9") {
        EXPECT_EQ(utf8::scalar_count(text), run + 1 + run % 7);
      } else {
        EXPECT_FALSE(utf8::is_valid(text));
      }
    }
  }
}

TEST(SystemRandom, FillsLargeBuffersAcrossTheChunkLimit) {
  std::vector<std::uint8_t> a(1000), b(1000);
  ASSERT_TRUE(system_random().fill(a));
  ASSERT_TRUE(system_random().fill(b));
  EXPECT_NE(a, b);
  // The tail beyond the first 256-byte chunk is filled too.
  EXPECT_NE(std::vector<std::uint8_t>(a.begin() + 744, a.end()), std::vector<std::uint8_t>(256, 0));
}

}  // namespace
}  // namespace tarnwick
