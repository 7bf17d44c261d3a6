#include "core/sensitivity/combining.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/sensitivity/detect.h"
#include "core/sensitivity/unicode.h"

namespace tarnwick::core::sensitivity {
namespace {

constexpr std::string_view kJoiner = "\u034F";

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string composed(std::string_view text) {
  const auto out = compose_bounded(text);
  return out ? std::string(out->view()) : "(failed)";
}

TEST(StreamSafe, AJoinerGoesBeforeTheCharacterThatWouldMakeARunLongerThan30) {
  const std::string acute = "\u0301";  // one non-starter
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"30 marks", "a" + repeat(acute, 30), "a" + repeat(acute, 30)},
      {"31 marks", "a" + repeat(acute, 31), "a" + repeat(acute, 30) + std::string(kJoiner) + acute},
      {"61 marks", repeat(acute, 61),
       repeat(acute, 30) + std::string(kJoiner) + repeat(acute, 30) + std::string(kJoiner) + acute},
      // A starter ends the run; so does an ASCII character.
      {"runs apart", "a" + repeat(acute, 20) + "b" + repeat(acute, 20),
       "a" + repeat(acute, 20) + "b" + repeat(acute, 20)},
      // A precomposed letter ends in one non-starter (e + acute), which counts.
      {"after e acute", "\u00E9" + repeat(acute, 30),
       "\u00E9" + repeat(acute, 29) + std::string(kJoiner) + acute},
      // U+0344 decomposes into two non-starters: the sixteenth would make 32.
      {"two per character", repeat("\u0344", 16), repeat("\u0344", 15) + std::string(kJoiner) + "\u0344"},
      // Runs are counted in the compatibility decomposition: U+FF9E is a starter that decomposes
      // into a non-starter.
      {"halfwidth sound marks", repeat("\uFF9E", 31), repeat("\uFF9E", 30) + std::string(kJoiner) + "\uFF9E"},
      // Text without combining marks, in any script.
      {"ordinary", "Stra\u00DFe, \u0130stanbul, \u6771\u4EAC, \uD55C\uAE00, \U0001F600",
       "Stra\u00DFe, \u0130stanbul, \u6771\u4EAC, \uD55C\uAE00, \U0001F600"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_stream_safe(c.text), c.text == c.expected);
    const auto safe = to_stream_safe(c.text);
    ASSERT_TRUE(safe.has_value());
    EXPECT_EQ(safe->view(), c.expected);
    EXPECT_TRUE(is_stream_safe(safe->view()));
  }
}

TEST(StreamSafe, NormalizationFormC) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain ASCII", "plain ASCII"},
      {"e\u0301", "\u00E9"},
      {"\u1100\u1161\u11A8", "\uAC01"},        // conjoining jamo into a syllable
      {"\u0958", "\u0915\u093C"},              // excluded from composition: two of one
      {"\uFB2C", "\u05E9\u05BC\u05C1"},        // three of one, the most composing makes
      {"a\u0316\u0301", "\u00E1\u0316"},       // reordered, then composed
      {"\U0001D15E", "\U0001D157\U0001D165"},  // beyond the first plane
      {std::string(70'000, 'x') + "\u212B", std::string(70'000, 'x') + "\u00C5"},
  };
  for (const auto& [text, composed] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    const auto out = to_nfc(text);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->view(), composed);
    EXPECT_TRUE(is_nfc(composed));
  }
}

// Ordering each run of marks before composing is only a shortcut: the composed text is Normalization
// Form C of the stream-safe text, whatever the marks, their classes and their order.
TEST(StreamSafe, ComposingTheBoundedFormIsNormalizationFormCOfTheStreamSafeForm) {
  const std::vector<std::string> pieces = {
      "a",      "e",      "o",      "\u00E9", "\u1EC7", "\u0130",     " ",          "\u0345",
      "\u0301", "\u0316", "\u031B", "\u0321", "\u0334", "\u0308",     "\u0323",     "\u0302",
      "\u0344", "\u0F73", "\u0F71", "\u0F72", "\u3099", "\u304B",     "\uFF9E",     "\u1100",
      "\u1161", "\u11A8", "\u034F", "\u05B0", "\u0591", "\U0001D165", "\U0001D16E", "x\u0301"};
  std::mt19937 random(29);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t length = 1 + random() % 120;
    // Runs of one piece as often as mixtures, so long runs of marks come up.
    while (text.size() < length) {
      const std::string& piece = pieces[random() % pieces.size()];
      text += repeat(piece, 1 + (random() % 3 == 0 ? random() % 40 : 0));
    }
    SCOPED_TRACE(text);
    const auto safe = to_stream_safe(text);
    ASSERT_TRUE(safe.has_value());
    const auto expected = to_nfc(safe->view());
    ASSERT_TRUE(expected.has_value());
    ASSERT_EQ(composed(text), expected->view());
  }
}

// A long run of marks costs the normaliser the square of its length; bounded, it is linear.
TEST(StreamSafe, LongRunsOfMarksOutOfOrderAreComposedBounded) {
  // Six classes, highest first, each in a block: composing moves every mark past the blocks before.
  // None of them composes with the letter.
  std::string text = "x";
  for (const std::string_view mark : {"\u0345", "\u0301", "\u0316", "\u031B", "\u0321", "\u0334"})
    text += repeat(mark, 20'000);
  const std::string out = composed(text);
  // One joiner after every 30 non-starters.
  const std::size_t joiners = (6 * 20'000 - 1) / 30;
  EXPECT_EQ(out.size(), text.size() + joiners * kJoiner.size());
  EXPECT_TRUE(is_stream_safe(out));
  EXPECT_TRUE(is_nfc(out));
}

TEST(SensitivityDetect, FindingsWithCombiningMarks) {
  const std::string marks = repeat("\u0301\u0316", 20);  // 40 marks
  struct Case {
    std::string text;
    Detection without_personal;
    Detection with_personal;
  };
  const std::vector<Case> cases = {
      // The assignment's value may be anything, marks of any length included.
      {"password: " + marks + "x" + marks, Detection::Sensitive, Detection::Sensitive},
      {"password: hunter2" + repeat("\u0301", 500), Detection::Sensitive, Detection::Sensitive},
      // Marks join the word before them: a keyword or an address marked inside is no longer one.
      {"pass" + marks + "word: x", Detection::Clear, Detection::Clear},
      {"dana@example.com " + marks, Detection::Clear, Detection::Sensitive},
      {"dana@example.com" + marks, Detection::Clear, Detection::Clear},
      {"da" + marks + "na@example.com", Detection::Clear, Detection::Clear},
      {"4111 1111 1111 1111 " + marks, Detection::Clear, Detection::Sensitive},
      // Decomposed letters compose into the keyword, however long the text.
      {repeat("e\u0301", 1000) + " contrasen\u0303a: x", Detection::Sensitive, Detection::Sensitive},
      {repeat("a" + marks, 1000), Detection::Clear, Detection::Clear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(detect(c.text, false), c.without_personal);
    EXPECT_EQ(detect(c.text, true), c.with_personal);
  }
}

}  // namespace
}  // namespace tarnwick::core::sensitivity
