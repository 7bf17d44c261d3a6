// The one strict JSON reader: keeps integer and float tokens apart, keeps object keys in
// document order and refuses repeated keys, depth and size beyond the caller's limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace tarnwick::json {

enum class Kind { Null, Boolean, Integer, Float, String, Array, Object };

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  // Integer tokens: set when the token fits the type (a negative token never fits u64).
  std::optional<std::uint64_t> u64;
  std::optional<std::int64_t> i64;
  double number = 0;  // Float tokens, and Integer tokens as a double
  std::string text;   // String value; for Integer and Float the token as written
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  // Declared here and defaulted in reader.cpp: an implicit destructor would need the member
  // pair complete while Value itself is still incomplete, which clang's checks refuse.
  Value();
  ~Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;

  bool is(Kind k) const noexcept { return kind == k; }
  // First member of that name, or null when absent (keys are unique after parse()).
  const Value* find(std::string_view key) const noexcept;
};

struct ParseError {
  enum class Code { Syntax, DuplicateKey, TooDeep, TooLarge };
  Code code = Code::Syntax;
  std::string message;  // English text for logs and plain-text rejections
  std::string key;      // the repeated key, for DuplicateKey
};

struct Limits {
  std::size_t max_bytes = 16 * 1024 * 1024;
  std::size_t max_depth = 64;
};

// Events of the push reader. Strings and keys are views into the reader's buffer, valid
// during the call and wiped when it returns: a handler that must keep a secret copies it
// into a SecretString. Every block the reader frees that held a string token is wiped.
// Text that is not valid JSON is the exception: the library then builds its error texts,
// which quote the offending token, in plain strings beyond the reader's reach.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool null() = 0;
  virtual bool boolean(bool value) = 0;
  // Integer token; `u64`/`i64` are empty when out of range.
  virtual bool integer(std::optional<std::uint64_t> u64, std::optional<std::int64_t> i64,
                       std::string_view token) = 0;
  virtual bool floating(double value, std::string_view token) = 0;
  virtual bool string(std::string_view value) = 0;
  virtual bool key(std::string_view name) = 0;
  virtual bool start_object() = 0;
  virtual bool end_object() = 0;
  virtual bool start_array() = 0;
  virtual bool end_array() = 0;
  // Set by a handler that stops the parse (returns false) to say why.
  std::optional<ParseError> stop_reason;
};

// Push-parses the whole text; trailing content other than white space, a NUL byte included,
// is an error.
Result<void, ParseError> sax_parse(std::string_view text, Handler& handler, const Limits& limits = {});

// Builds a Value; repeated keys in any object give DuplicateKey.
Result<Value, ParseError> parse(std::string_view text, const Limits& limits = {});

}  // namespace tarnwick::json
