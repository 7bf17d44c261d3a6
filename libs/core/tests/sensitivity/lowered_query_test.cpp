#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/sensitivity/unicode.h"

namespace tarnwick::core::sensitivity {
namespace {

std::string lower(std::string_view text) { return std::string(to_lower(text)->view()); }

// The query is looked for without the case mapper wherever that gives the same answer: it must
// agree with lower-casing the whole text, for every kind of character lower-casing treats apart.
TEST(LoweredQuery, FindsWhatLowerCasingTheTextFinds) {
  const std::vector<std::string> pieces = {
      "a",      "Z",      "The ",   "STRASSE", "Stra\u00DFe", "\u1E9E", "\u0130", "I",      "i",
      "\u0131", "\u0307", "\u212A", "k",       "K",           "\u03A3", "\u03C3", "\u03C2", " ",
      "\u6771", "\u4EAC", "\u304B", "\u3099",  "\U0001F600",  "\u00C4", "\u00E4", "1",      "-",
      "\u0301", "\u00C5", "\u212B", "\u01C5",  "\u0345",      "\u0399", "\uFF21", "\uFF41"};
  std::mt19937 random(29);
  int found = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const std::size_t pieces_in_text = 1 + random() % 12;
    for (std::size_t i = 0; i < pieces_in_text; ++i) text += pieces[random() % pieces.size()];
    const std::string lowered = lower(text);
    // A stretch of the lower-cased text (cut anywhere, so not always whole characters), or pieces
    // lower-cased on their own.
    std::string query;
    if (random() % 2 == 0 && !lowered.empty()) {
      const std::size_t at = random() % lowered.size();
      query = lowered.substr(at, 1 + random() % 6);
    } else {
      for (std::size_t i = 0; i < 1 + random() % 3; ++i) query += lower(pieces[random() % pieces.size()]);
    }
    SCOPED_TRACE("text " + text + ", query " + query);
    const bool expected = lowered.find(query) != std::string::npos;
    const LoweredQuery prepared(query);
    ASSERT_EQ(prepared.found_in(text), expected);
    ASSERT_TRUE(prepared.may_be_in(text) || !expected);
    found += expected ? 1 : 0;
  }
  EXPECT_GT(found, 1000);  // the table found as well as missed
}

TEST(LoweredQuery, LongTextsAcrossPieces) {
  // Occurrences that straddle the pieces the text is folded in, U+0130 split across them, and
  // bytes that are not UTF-8 (searched as they are).
  std::string text(16 * 1024 - 1, 'x');
  text += "\u0130STANBUL";
  text += std::string(40 * 1024, '\xE3');
  text += "Kelvin k";
  EXPECT_TRUE(LoweredQuery("i\u0307stanbul").may_be_in(text));
  EXPECT_TRUE(LoweredQuery("stanbul").may_be_in(text));
  EXPECT_TRUE(LoweredQuery("kelvin k").may_be_in(text));
  EXPECT_FALSE(LoweredQuery("xistanbul").may_be_in(text));
  EXPECT_FALSE(LoweredQuery("kelvin kk").may_be_in(text));

  const std::string valid = std::string(16 * 1024 - 1, 'x') + "\u0130STANBUL" + std::string(20 * 1024, 'y');
  EXPECT_TRUE(LoweredQuery("xi\u0307stanbul").found_in(valid));
  EXPECT_FALSE(LoweredQuery("xistanbul").found_in(valid));
  EXPECT_TRUE(LoweredQuery("").found_in(valid));
  // U+212A lowers to one byte from three: the text is lowered whole.
  const std::string kelvin = std::string(20 * 1024, 'y') + "Kelvin \u212A!";
  EXPECT_TRUE(LoweredQuery("kelvin k!").found_in(kelvin));
  EXPECT_FALSE(LoweredQuery("kelvin kk").found_in(kelvin));
}

// A query with more than its anchor is checked around each place the anchor is found; past a
// few places that are not the query, in the whole text.
TEST(LoweredQuery, ChecksTheRestOfTheQueryAroundTheAnchor) {
  const std::string turkish = "Yar\u0131n \u0130STANBUL'da, sonra \u0130zmir.";
  EXPECT_TRUE(LoweredQuery("i\u0307stanbul").found_in(turkish));
  EXPECT_TRUE(LoweredQuery("i\u0307zmir.").found_in(turkish));
  EXPECT_FALSE(LoweredQuery("\u0131stanbul").found_in(turkish));
  // Many near misses before the one occurrence.
  std::string misses;
  for (int i = 0; i < 200; ++i) misses += "strasse ";
  EXPECT_TRUE(LoweredQuery("stra\u00DFe").found_in(misses + "STRA\u1E9EE"));
  EXPECT_FALSE(LoweredQuery("stra\u00DFe").found_in(misses));
  // A final sigma near the anchor lowers by its neighbours.
  EXPECT_TRUE(LoweredQuery("\u03BF\u03C2 abc").found_in("\u039F\u03A3 ABC"));
  EXPECT_FALSE(LoweredQuery("\u03BF\u03C3 abc").found_in("\u039F\u03A3 ABC"));
}

}  // namespace
}  // namespace tarnwick::core::sensitivity
