#include "common/json/reader.h"

#include <nlohmann/json.hpp>

#include "common/secret.h"

namespace tarnwick::json {

Value::Value() = default;
Value::~Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;

namespace {

// nlohmann's lexer keeps every token in a string of this type, so its heap blocks are
// wiped; a passphrase read from JSON leaves no plain copy behind on the heap.
using WipingStdString = SecretString::String;
using WipingJson = nlohmann::basic_json<std::map, std::vector, WipingStdString>;

std::string_view view(const WipingStdString& s) { return {s.data(), s.size()}; }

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
  bool string(string_t& v) { return h_.string(view(v)); }
  bool binary(binary_t&) { return fail(ParseError::Code::Syntax, "binary values are not JSON"); }
  bool start_object(std::size_t) {
    if (++depth_ > limits_.max_depth) return fail(ParseError::Code::TooDeep, "JSON nesting is too deep");
    return h_.start_object();
  }
  bool key(string_t& k) { return h_.key(view(k)); }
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
  Adapter adapter(handler, limits);
  bool ok = false;
  try {
    ok = WipingJson::sax_parse(text.begin(), text.end(), &adapter, nlohmann::json::input_format_t::json, true);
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
