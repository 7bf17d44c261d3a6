// Result<T, E>: a value or an error, returned instead of thrown.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarnwick {

// Marks a value as an error, so that Result can tell the two sides apart even when T and E are the
// same type.
template <typename E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  // Called on an rvalue, this moves the error out, which lets move-only errors pass from one
  // Result to another.
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

// err(e) builds the error side of any Result whose error type E is constructible from e.
template <typename E>
Unexpected<std::decay_t<E>> err(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // Lets a function write "return v;" for success. Result itself is excluded, so copying a
  // non-const Result picks the copy constructor and not this template.
  template <typename U = T,
            typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                        !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT
  // Implicit, so "return err(e);" converts to any Result whose E can be built from G: an error can
  // change its type on the way up.
  template <typename G, typename = std::enable_if_t<std::is_constructible_v<E, G&&>>>
  Result(Unexpected<G> error)  // NOLINT
      : state_(std::in_place_index<1>, std::move(error).error()) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // The caller checks ok() first. With asserts compiled out, std::get throws
  // std::bad_variant_access on the wrong side.
  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  // Moves the value out. The Result still reports ok() afterwards, but holds a moved-from value.
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  E& error() & { assert(!ok()); return std::get<1>(state_); }
  const E& error() const& { assert(!ok()); return std::get<1>(state_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Explicitly drops the outcome where a failure has no one to report to.
  void ignore() const noexcept {}

 private:
  // Index 0 is the value and index 1 the error; the constructors choose by index, since choosing
  // by type would be ambiguous when T equals E.
  std::variant<T, E> state_;
};

// A variant cannot hold void, so success here is simply the absence of an error.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // Success is the default state, so a function ends with "return {};".
  Result() = default;
  template <typename G, typename = std::enable_if_t<std::is_constructible_v<E, G&&>>>
  Result(Unexpected<G> error)  // NOLINT
      : error_(std::in_place, std::move(error).error()) {}

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  void value() const { assert(ok()); }
  E& error() & { assert(!ok()); return *error_; }
  const E& error() const& { assert(!ok()); return *error_; }
  E&& error() && { assert(!ok()); return std::move(*error_); }
  void ignore() const noexcept {}

 private:
  std::optional<E> error_;
};

}  // namespace tarnwick

#define TARNWICK_CONCAT_INNER(a, b) a##b
#define TARNWICK_CONCAT(a, b) TARNWICK_CONCAT_INNER(a, b)

// TARNWICK_TRY(expr): returns the error of a failed Result from the enclosing function.
#define TARNWICK_TRY(expr)                                          \
  do {                                                              \
    auto&& tarnwick_try_result_ = (expr);                           \
    if (!tarnwick_try_result_.ok())                                 \
      return ::tarnwick::err(std::move(tarnwick_try_result_).error()); \
  } while (false)

// TARNWICK_ASSIGN_OR_RETURN(auto x, expr): binds the value or returns the error.
#define TARNWICK_ASSIGN_OR_RETURN(lhs, expr) \
  TARNWICK_ASSIGN_OR_RETURN_IMPL(TARNWICK_CONCAT(tarnwick_result_, __LINE__), lhs, expr)
// Expands to several statements without a block, so that a variable declared in lhs stays visible
// after it. It therefore cannot be the body of an if without braces. The expression is evaluated
// once, into tmp.
#define TARNWICK_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)  \
  auto tmp = (expr);                                    \
  if (!tmp.ok()) return ::tarnwick::err(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
