/*
 * Words both sides of an expectation for failure messages: KindMatcher gives the kind's name
 * alone, ExactMatcher the whole error's debug form; the actual error comes from MatchAndExplain.
 */
#include "testing/matchers.h"

namespace tarnwick::testing::detail {

void KindMatcher::DescribeTo(std::ostream* os) const { *os << "is VaultError " << core::kind_name(kind_); }
void KindMatcher::DescribeNegationTo(std::ostream* os) const {
  *os << "is not VaultError " << core::kind_name(kind_);
}

void ExactMatcher::DescribeTo(std::ostream* os) const { *os << "is VaultError " << expected_.debug_string(); }
void ExactMatcher::DescribeNegationTo(std::ostream* os) const {
  *os << "is not VaultError " << expected_.debug_string();
}

}  // namespace tarnwick::testing::detail
