/*
 * Runs Result through small functions that fail for numbers below 1, to show that both macros pass
 * errors on and that move-only values can be taken out.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarnwick {
namespace {

Result<int, std::string> parse_positive(int v) {
  if (v <= 0) return err(std::string("not positive"));
  return v;
}

Result<int, std::string> doubled(int v) {
  // The error leaves doubled() here, so -1 never reaches the multiplication.
  TARNWICK_ASSIGN_OR_RETURN(const int x, parse_positive(v));
  return 2 * x;
}

Result<void, std::string> check(int v) {
  TARNWICK_TRY(parse_positive(v));
  // The int from parse_positive is dropped; only its error could have been returned.
  return {};
}

TEST(Result, CarriesValueOrErrorThroughTheMacros) {
  EXPECT_EQ(doubled(4).value(), 8);
  ASSERT_FALSE(doubled(-1).ok());
  EXPECT_EQ(doubled(-1).error(), "not positive");
  EXPECT_TRUE(check(1).ok());
  EXPECT_EQ(check(0).error(), "not positive");
}

TEST(Result, HoldsMoveOnlyValues) {
  Result<std::unique_ptr<int>, std::string> r = std::make_unique<int>(7);
  ASSERT_TRUE(r.ok());
  // unique_ptr cannot be copied, so this compiles only through the rvalue overload of value().
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 7);
}

}  // namespace
}  // namespace tarnwick
