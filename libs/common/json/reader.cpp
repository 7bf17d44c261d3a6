#include "common/json/reader.h"

#include <cstring>
#include <cwchar>
#include <iosfwd>
#include <iterator>
#include <type_traits>

#include "common/secret.h"

namespace tarnwick::json::input {

// One byte of JSON text as the library's lexer reads it. Besides the decoded token (a
// string of the wiping type below), the lexer keeps the raw characters of the current
// token in a std::vector of its input's character type; with this type as that character
// type, the vector's allocator is the wiping one declared below, so no block that held
// part of a string token, a passphrase among them, is freed unwiped.
enum class InputByte : unsigned char {};

}  // namespace tarnwick::json::input

namespace std {

template <>
struct char_traits<tarnwick::json::input::InputByte> {
  using char_type = tarnwick::json::input::InputByte;
  using int_type = int;
  using off_type = streamoff;
  using pos_type = streampos;
  using state_type = mbstate_t;

  static constexpr void assign(char_type& a, const char_type& b) noexcept { a = b; }
  static constexpr bool eq(char_type a, char_type b) noexcept { return a == b; }
  static constexpr bool lt(char_type a, char_type b) noexcept { return a < b; }
  static int compare(const char_type* a, const char_type* b, size_t n) noexcept {
    return n == 0 ? 0 : memcmp(a, b, n);
  }
  static size_t length(const char_type* s) noexcept {
    size_t n = 0;
    while (s[n] != char_type{}) ++n;
    return n;
  }
  static const char_type* find(const char_type* s, size_t n, const char_type& c) noexcept {
    for (size_t i = 0; i < n; ++i) {
      if (s[i] == c) return s + i;
    }
    return nullptr;
  }
  static char_type* move(char_type* d, const char_type* s, size_t n) noexcept {
    if (n > 0) memmove(d, s, n);
    return d;
  }
  static char_type* copy(char_type* d, const char_type* s, size_t n) noexcept {
    if (n > 0) memcpy(d, s, n);
    return d;
  }
  static char_type* assign(char_type* s, size_t n, char_type c) noexcept {
    if (n > 0) memset(s, static_cast<int>(c), n);
    return s;
  }
  static constexpr int_type to_int_type(char_type c) noexcept { return static_cast<int_type>(c); }
  static constexpr char_type to_char_type(int_type c) noexcept { return static_cast<char_type>(c); }
  static constexpr bool eq_int_type(int_type a, int_type b) noexcept { return a == b; }
  static constexpr int_type eof() noexcept { return -1; }
  static constexpr int_type not_eof(int_type c) noexcept { return c == eof() ? 0 : c; }
};

template <>
class allocator<tarnwick::json::input::InputByte> {
  using Wiping = tarnwick::WipingAllocator<tarnwick::json::input::InputByte>;

 public:
  using value_type = tarnwick::json::input::InputByte;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using propagate_on_container_move_assignment = true_type;
  using is_always_equal = true_type;

  allocator() noexcept = default;
  template <typename U>
  allocator(const allocator<U>&) noexcept {}  // NOLINT

  value_type* allocate(size_t n) { return Wiping().allocate(n); }
  void deallocate(value_type* p, size_t n) noexcept { Wiping().deallocate(p, n); }

  friend bool operator==(const allocator&, const allocator&) noexcept { return true; }
};

}  // namespace std

// The library is included only now, so that its lexer sees the two declarations above.
#include <nlohmann/json.hpp>

namespace tarnwick::json {

Value::Value() = default;
Value::~Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;

namespace {

using input::InputByte;

// The lexer decodes every token into a string of this type, so its heap blocks are
// wiped; a passphrase read from JSON leaves no plain copy behind on the heap.
using WipingStdString = SecretString::String;
using WipingJson = nlohmann::basic_json<std::map, std::vector, WipingStdString>;

std::string_view view(const WipingStdString& s) { return {s.data(), s.size()}; }

// The text as InputBytes, for the lexer.
class InputIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = InputByte;
  using difference_type = std::ptrdiff_t;
  using pointer = const InputByte*;
  using reference = InputByte;

  InputIterator() = default;
  explicit InputIterator(const char* p) : p_(p) {}
  InputByte operator*() const { return static_cast<InputByte>(static_cast<unsigned char>(*p_)); }
  InputIterator& operator++() {
    ++p_;
    return *this;
  }
  InputIterator operator++(int) {
    InputIterator before = *this;
    ++p_;
    return before;
  }
  friend bool operator==(const InputIterator&, const InputIterator&) = default;

 private:
  const char* p_ = nullptr;
};

class Adapter {
 public:
  using number_integer_t = WipingJson::number_integer_t;
  using number_unsigned_t = WipingJson::number_unsigned_t;
  using number_float_t = WipingJson::number_float_t;
  using string_t = WipingStdString;
  using binary_t = WipingJson::binary_t;

  Adapter(Handler& handler, const Limits& limits) : h_(handler), limits_(limits) {}

  bool null() { return h_.null(); }
  bool boolean(bool v) { return h_.boolean(v); }
  bool number_integer(number_integer_t v) {
    // Only negative tokens arrive here; non-negative ones come as unsigned.
    return h_.integer(std::nullopt, v, std::to_string(v));
  }
  bool number_unsigned(number_unsigned_t v) {
    std::optional<std::int64_t> i;
    if (v <= static_cast<std::uint64_t>(INT64_MAX)) i = static_cast<std::int64_t>(v);
    return h_.integer(v, i, std::to_string(v));
  }
  template <typename Token>  // the binary readers (never used) pass a std::string
  bool number_float(number_float_t v, const Token& token) {
    const std::string_view t(token);
    // nlohmann reports an integer token too large for 64 bits as a float; it is still
    // an integer token, just out of range.
    if (t.find_first_of(".eE") == std::string_view::npos) return h_.integer(std::nullopt, std::nullopt, t);
    return h_.floating(v, t);
  }
  bool string(string_t& v) { return cleared(v, h_.string(view(v))); }
  bool binary(binary_t&) { return fail(ParseError::Code::Syntax, "binary values are not JSON"); }
  bool start_object(std::size_t) {
    if (++depth_ > limits_.max_depth) return fail(ParseError::Code::TooDeep, "JSON nesting is too deep");
    return h_.start_object();
  }
  bool key(string_t& k) { return cleared(k, h_.key(view(k))); }
  bool end_object() {
    --depth_;
    return h_.end_object();
  }
  bool start_array(std::size_t) {
    if (++depth_ > limits_.max_depth) return fail(ParseError::Code::TooDeep, "JSON nesting is too deep");
    return h_.start_array();
  }
  bool end_array() {
    --depth_;
    return h_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    syntax_error_ = e.what();
    return false;
  }

  std::optional<std::string> syntax_error_;

 private:
  // The lexer reuses its token buffer, and a short token sits in the string's inline
  // buffer, which no allocator sees: clear the delivered text there at once.
  static bool cleared(string_t& token, bool ok) noexcept {
    secure_wipe(token.data(), token.size());
    return ok;
  }

  bool fail(ParseError::Code code, std::string message) {
    if (!h_.stop_reason) h_.stop_reason = ParseError{code, std::move(message), {}};
    return false;
  }

  Handler& h_;
  const Limits& limits_;
  std::size_t depth_ = 0;
};

class DomBuilder final : public Handler {
 public:
  bool null() override { return put(Value{}); }
  bool boolean(bool v) override {
    Value x;
    x.kind = Kind::Boolean;
    x.boolean = v;
    return put(std::move(x));
  }
  bool integer(std::optional<std::uint64_t> u, std::optional<std::int64_t> i, std::string_view token) override {
    Value x;
    x.kind = Kind::Integer;
    x.u64 = u;
    x.i64 = i;
    x.text = std::string(token);
    x.number = u ? static_cast<double>(*u) : i ? static_cast<double>(*i) : std::strtod(x.text.c_str(), nullptr);
    return put(std::move(x));
  }
  bool floating(double v, std::string_view token) override {
    Value x;
    x.kind = Kind::Float;
    x.number = v;
    x.text = std::string(token);
    return put(std::move(x));
  }
  bool string(std::string_view v) override {
    Value x;
    x.kind = Kind::String;
    x.text = std::string(v);
    return put(std::move(x));
  }
  bool key(std::string_view name) override {
    Value& obj = *stack_.back();
    for (const auto& [k, _] : obj.members) {
      if (k == name) {
        stop_reason = ParseError{ParseError::Code::DuplicateKey,
                                 "duplicate key `" + std::string(name) + "`", std::string(name)};
        return false;
      }
    }
    pending_key_ = std::string(name);
    return true;
  }
  bool start_object() override { return open(Kind::Object); }
  bool start_array() override { return open(Kind::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  Value root;

 private:
  bool put(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    Value& parent = *stack_.back();
    if (parent.kind == Kind::Array) {
      parent.items.push_back(std::move(v));
    } else {
      parent.members.emplace_back(std::move(pending_key_), std::move(v));
    }
    return true;
  }
  bool open(Kind kind) {
    Value v;
    v.kind = kind;
    put(std::move(v));
    Value* slot = &root;
    if (stack_.size() > 0) {
      Value& parent = *stack_.back();
      slot = parent.kind == Kind::Array ? &parent.items.back() : &parent.members.back().second;
    }
    stack_.push_back(slot);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Value*> stack_;
  std::string pending_key_;
};

}  // namespace

const Value* Value::find(std::string_view key) const noexcept {
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

Result<void, ParseError> sax_parse(std::string_view text, Handler& handler, const Limits& limits) {
  if (text.size() > limits.max_bytes) {
    return err(ParseError{ParseError::Code::TooLarge, "JSON text is too large", {}});
  }
  // The library's lexer takes a NUL byte for the end of the text, so it would accept anything
  // after one that follows a complete value. No JSON text holds a raw NUL anywhere.
  if (text.find('\0') != std::string_view::npos) {
    return err(ParseError{ParseError::Code::Syntax, "JSON text contains a NUL byte", {}});
  }
  Adapter adapter(handler, limits);
  bool ok = false;
  try {
    ok = WipingJson::sax_parse(InputIterator(text.data()), InputIterator(text.data() + text.size()), &adapter,
                               nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return err(ParseError{ParseError::Code::Syntax, e.what(), {}});
  }
  if (ok) return {};
  if (handler.stop_reason) return err(std::move(*handler.stop_reason));
  return err(ParseError{ParseError::Code::Syntax, adapter.syntax_error_.value_or("invalid JSON"), {}});
}

Result<Value, ParseError> parse(std::string_view text, const Limits& limits) {
  DomBuilder builder;
  TARNWICK_TRY(sax_parse(text, builder, limits));
  return std::move(builder.root);
}

}  // namespace tarnwick::json
