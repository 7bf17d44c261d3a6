// gtest matchers that name the specific error a test expects.
//
//   EXPECT_THAT(decode(bytes), IsVaultError(VaultError::Kind::InvalidClipboard));
//   EXPECT_THAT(result, IsVaultError(VaultError::storage_failed(5)));   // kind and carried value
//
// Both accept a VaultError or any Result<T> (a success never matches).
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <type_traits>

#include "core/domain/vault_error.h"

namespace tarnwick::testing {

namespace detail {

template <typename T>
concept HasError = requires(const T& r) {
  { r.ok() } -> std::convertible_to<bool>;
  { r.error() } -> std::convertible_to<const core::VaultError&>;
};

// Finds the error in a VaultError or a failed Result; null for a success.
template <typename T>
const core::VaultError* error_of(const T& value, ::testing::MatchResultListener* listener) {
  if constexpr (std::is_same_v<T, core::VaultError>) {
    return &value;
  } else {
    static_assert(HasError<T>, "IsVaultError matches a VaultError or a Result<T, VaultError>");
    if (value.ok()) {
      *listener << "which succeeded";
      return nullptr;
    }
    return &value.error();
  }
}

class KindMatcher {
 public:
  using is_gtest_matcher = void;
  explicit KindMatcher(core::VaultError::Kind kind) : kind_(kind) {}

  template <typename T>
  bool MatchAndExplain(const T& value, ::testing::MatchResultListener* listener) const {
    const core::VaultError* e = error_of(value, listener);
    if (e == nullptr) return false;
    *listener << "which is " << e->debug_string();
    return e->is(kind_);
  }
  void DescribeTo(std::ostream* os) const;
  void DescribeNegationTo(std::ostream* os) const;

 private:
  core::VaultError::Kind kind_;
};

class ExactMatcher {
 public:
  using is_gtest_matcher = void;
  explicit ExactMatcher(core::VaultError expected) : expected_(std::move(expected)) {}

  template <typename T>
  bool MatchAndExplain(const T& value, ::testing::MatchResultListener* listener) const {
    const core::VaultError* e = error_of(value, listener);
    if (e == nullptr) return false;
    *listener << "which is " << e->debug_string();
    return *e == expected_;
  }
  void DescribeTo(std::ostream* os) const;
  void DescribeNegationTo(std::ostream* os) const;

 private:
  core::VaultError expected_;
};

}  // namespace detail

inline detail::KindMatcher IsVaultError(core::VaultError::Kind kind) { return detail::KindMatcher(kind); }
inline detail::ExactMatcher IsVaultError(core::VaultError expected) {
  return detail::ExactMatcher(std::move(expected));
}

}  // namespace tarnwick::testing

namespace tarnwick {

// Lets gtest print a Result<T, VaultError> readably: "ok" or the error's debug form.
template <typename T>
void PrintTo(const Result<T, core::VaultError>& result, std::ostream* os) {
  if (result.ok()) {
    *os << "ok";
  } else {
    *os << "error " << result.error().debug_string();
  }
}

}  // namespace tarnwick
