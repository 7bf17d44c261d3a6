#include "common/bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace tarnwick {
namespace {

// Found where std::string_view::find finds it, on texts of few distinct bytes (so the first and
// last bytes of a needle stand in many places where the rest does not), high bytes among them,
// with occurrences at every offset of the sixteen-byte blocks and at the very end.
TEST(Bytes, FindsWhatStringViewFinds) {
  const std::string alphabet = {'a', 'b', ':', '/', '\xC5', '\xBF'};
  std::mt19937 random(7);
  auto text_of = [&](std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) out += alphabet[random() % alphabet.size()];
    return out;
  };
  for (int round = 0; round < 20'000; ++round) {
    const std::string haystack = text_of(random() % 90);
    std::string needle;
    if (!haystack.empty() && random() % 2 == 0) {
      const std::size_t at = random() % haystack.size();
      needle = haystack.substr(at, 1 + random() % 9);  // cut at the end: occurrences there
    } else {
      needle = text_of(1 + random() % 5);
    }
    SCOPED_TRACE(::testing::Message()
                 << "round " << round << ": \"" << needle << "\" in \"" << haystack << '"');
    // In a block of its own size, so that a read past its end is caught.
    const std::vector<char> exact(haystack.begin(), haystack.end());
    ASSERT_EQ(bytes::find(std::string_view(exact.data(), exact.size()), needle),
              std::string_view(haystack).find(needle));
  }
}

TEST(Bytes, EdgeCases) {
  const std::string long_text = std::string(1000, 'x') + "://";
  const std::vector<std::tuple<std::string, std::string_view, std::size_t>> cases = {
      {"", "", 0},
      {"abc", "", 0},
      {"", "a", std::string_view::npos},
      {"ab", "abc", std::string_view::npos},
      {"abc", "abc", 0},
      {long_text, "://", 1000},
      {long_text, ":/x", std::string_view::npos},
      {"\u017F and long text without it" + std::string(40, ' ') + "\u017F", "\u017F", 0},
  };
  for (const auto& [haystack, needle, at] : cases) {
    SCOPED_TRACE(std::string(needle) + " in " + std::string(haystack.substr(0, 30)));
    EXPECT_EQ(bytes::find(haystack, needle), at);
    EXPECT_EQ(bytes::contains(haystack, needle), at != std::string_view::npos);
  }
}

}  // namespace
}  // namespace tarnwick
