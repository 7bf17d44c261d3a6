/*
 * Covers the text form and random creation of 16-byte ids, and the conversion of clock times to
 * whole milliseconds since the epoch. Parsing and formatting are checked against each other, and
 * random ids come either from a fixed source, for exact results, or from the default one.
 */
#include "adapters/identifiers/identifiers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "adapters/tests/support/fixed_random.h"
#include "testing/matchers.h"

namespace tarnwick::identifiers {
namespace {

using adapters_testing::FixedRandom;
using core::VaultError;
using testing::IsVaultError;

TEST(Identifiers, TextFormRoundTripsAndIsLowerCase) {
  auto parsed = parse_id("00112233445566778899AABBCCDDEEFf");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)[0], 0x00);
  EXPECT_EQ((*parsed)[1], 0x11);
  // The digits "Ff" show that upper and lower case may mix even within one byte.
  EXPECT_EQ((*parsed)[15], 0xff);
  EXPECT_EQ(id_string(*parsed), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(id_string(Id{}), std::string(32, '0'));
}

TEST(Identifiers, ParseRefusesAnythingButThirtyTwoHexDigits) {
  // The cases are 31 and 33 digits, then 32 characters with a single bad one (a letter past f, a
  // trailing space, a leading sign that number parsers often accept), and empty text.
  for (const std::string_view text : {
           std::string_view("0011223344556677889900aabbccdde"),
           std::string_view("0011223344556677889900aabbccddeef"),
           std::string_view("0011223344556677889900aabbccddeg"),
           std::string_view("0011223344556677889900aabbccdde "),
           std::string_view("+011223344556677889900aabbccddee"),
           std::string_view(""),
       }) {
    SCOPED_TRACE(text);
    EXPECT_THAT(parse_id(text), IsVaultError(VaultError::Kind::InvalidRecord));
  }
}

TEST(Identifiers, RandomIdComesFromTheSourceOrFails) {
  FixedRandom sevens(0x77);
  auto id = random_id(sevens);
  ASSERT_TRUE(id.ok());
  // All bytes of the source appear unaltered; no bits are reserved for a version, as a random UUID
  // would have.
  EXPECT_EQ(id_string(*id), std::string(32, '7'));

  FixedRandom broken(0, /*fails=*/true);
  EXPECT_THAT(random_id(broken), IsVaultError(VaultError::Kind::RandomUnavailable));

  auto first = random_id();
  auto second = random_id();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
}

TEST(CaptureTime, MillisecondsSinceEpochRoundedDownAndZeroBeforeIt) {
  using namespace std::chrono;
  using TimePoint = system_clock::time_point;
  EXPECT_EQ(millis_since_epoch(TimePoint{}), 0u);
  // Times before the epoch clamp to zero, where a negative count cast to unsigned would become
  // huge.
  EXPECT_EQ(millis_since_epoch(TimePoint{} - nanoseconds(1)), 0u);
  EXPECT_EQ(millis_since_epoch(TimePoint{} - hours(24 * 365)), 0u);
  // 1,999,999 ns is just under 2 ms and gives 1, so the fraction is cut off, not rounded to
  // nearest.
  EXPECT_EQ(millis_since_epoch(TimePoint{} + duration_cast<system_clock::duration>(nanoseconds(1'999'999))),
            1u);
  EXPECT_EQ(millis_since_epoch(TimePoint{} + seconds(1'700'000'000) +
                               duration_cast<system_clock::duration>(microseconds(123'999))),
            1'700'000'000'123u);
  EXPECT_EQ(
      millis_since_epoch(TimePoint::max()),
      static_cast<std::uint64_t>(duration_cast<milliseconds>(TimePoint::max().time_since_epoch()).count()));

  const std::uint64_t before = millis_since_epoch(system_clock::now());
  const std::uint64_t now = captured_at();
  EXPECT_GE(now, before);
  // The wide one-minute bound keeps a slow machine from failing the test while still catching a
  // wrong unit.
  EXPECT_LT(now - before, 60'000u);
}

}  // namespace
}  // namespace tarnwick::identifiers
