/*
 * Checks the three parsers that turn update text into comparable values: full semantic versions,
 * macOS versions and build numbers. Accepted inputs are compared with exact results, and tables of
 * near misses must be refused. The version helper feeds both the ordering test and the expected
 * values of the OS version test, so a parser failure can show up in all of these.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/updates/version.h"

namespace tarnwick::updates {
namespace {

// A parse failure is recorded without stopping the test, and a default version stands in so that
// the caller can go on.
SemanticVersion v(const char* text) {
  auto parsed = parse_semantic_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(SemanticVersion{});
}

TEST(SemanticVersion, ReadsOnlyExactVersions) {
  const SemanticVersion full = v("1.20.300-rc.1.x-y+build.007");
  EXPECT_EQ(full.major, 1u);
  EXPECT_EQ(full.minor, 20u);
  EXPECT_EQ(full.patch, 300u);
  EXPECT_EQ(full.pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  // Build identifiers stay text and keep their zeros, whereas the pre-release in "1.2.3-01" is
  // refused below.
  EXPECT_EQ(full.build, (std::vector<std::string>{"build", "007"}));
  EXPECT_EQ(v("18446744073709551615.0.0").major, 18446744073709551615u);
  // A leading zero is allowed here because the letter makes the identifier non-numeric.
  EXPECT_EQ(v("0.4.0-0a").pre_release, std::vector<std::string>{"0a"});

  for (const char* bad : {"",
                          "1",
                          "1.2",
                          "1.2.3.4",
                          "v1.2.3",
                          " 1.2.3",
                          "1.2.3 ",
                          "01.2.3",
                          "1.02.3",
                          "1.2.03",
                          "1.2.3-",
                          "1.2.3+",
                          "1.2.3-01",
                          "1.2.3-a..b",
                          "1.2.3-a_b",
                          "1.2.3+a..b",
                          "1.2.-3",
                          "18446744073709551616.0.0",
                          "1.2.3-\xC3\xA9",
                          "+1.2.3"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

TEST(SemanticVersion, OrdersByPrecedenceThenBuildMetadata) {
  // Each is below the next (the pre-release chain is the standard's own example).
  const std::vector<const char*> ascending = {
      "0.9.9",        "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0-rc.1+b",     "1.0.0",
      "1.0.0+1",      "1.0.0+1.a",     "1.0.0+01",      "1.0.0+a",          "1.0.1",
      "1.1.0",        "2.0.0",         "10.0.0",
  };
  // Neighbours are compared in both directions. Among builds, "1.a" sorts before "01": the first
  // identifiers tie as numbers, and the extra zero decides before length does.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1]));
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
  }
  EXPECT_EQ(v("1.0.0+a.b"), v("1.0.0+a.b"));
  EXPECT_EQ(v("1.0.0-rc.1") <=> v("1.0.0-rc.1"), std::strong_ordering::equal);
}

TEST(OsVersion, TakesTwoOrThreePlainNumbers) {
  // A missing third number becomes patch 0.
  EXPECT_EQ(os_version("14.5").value(), v("14.5.0"));
  EXPECT_EQ(os_version("15.4.1").value(), v("15.4.1"));
  EXPECT_EQ(os_version("6.1.0").value(), v("6.1.0"));
  for (const char* bad :
       {"14", "14.5.1.2", "", "014.5", "14. 5", "14.5.0-beta", "14.5.0+1", "14.5-1", "14..5", "a.b"}) {
    SCOPED_TRACE(bad);
    auto r = os_version(bad);
    // Stops the whole test on an unexpected success, since error() is read next.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Invalid macOS version in the update response.");
  }
}

TEST(BuildNumber, TakesOnlyTheCanonicalDecimalOfAPositiveNumber) {
  // An absent number succeeds with an empty value, while an empty string is an error.
  EXPECT_EQ(build_number(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(build_number("12").value(), 12u);
  EXPECT_EQ(build_number("18446744073709551615").value(), 18446744073709551615u);
  for (const char* bad : {"012", "+12", "0", "12 ", " 12", "", "-1", "1e3", "18446744073709551616"}) {
    SCOPED_TRACE(bad);
    auto r = build_number(std::string(bad));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Invalid update build number.");
  }
}

}  // namespace
}  // namespace tarnwick::updates
