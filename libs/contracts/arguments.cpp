/*
 * Turns one command argument in JSON text, or an already parsed value, into a typed C++ value or a
 * reason for refusing it. make_sink picks a Sink by type; it takes scalar, open, key and close
 * events, builds its value and keeps the first problem. ArgumentHandler feeds it from the
 * streaming parser, passing on just the events under the wanted key, while replay sends the same
 * events from a parsed tree, so both ways in obey the same rules. Records are driven by Schema
 * tables. A sink takes one value and is not reset, so each read makes a new one.
 */
#include "contracts/arguments.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <type_traits>

namespace tarnwick::contracts {
namespace {

// Echoed keys, tokens and names are cut short so a hostile argument cannot make the
// rejection text large. The cut never splits a UTF-8 sequence.
std::string clip(std::string_view text) {
  constexpr std::size_t kMax = 64;
  if (text.size() <= kMax) return std::string(text);
  // The text has at least 65 bytes here, so text[64] exists. If that byte continues a sequence,
  // the cut moves back to the lead byte and leaves the whole sequence out: with a three-byte
  // character at offsets 63 to 65, end goes from 64 to 63.
  std::size_t end = kMax;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "...";
}

struct Scalar {
  enum class Kind { Null, Boolean, Integer, Float, String };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::optional<std::uint64_t> u64;
  std::optional<std::int64_t> i64;
  std::string_view token;  // a number as written
  std::string_view text;   // a string value: a view into the reader's wiped buffer

  // The value of an integer token that is a u32, if it is one ("-0" counts as 0).
  std::optional<std::uint32_t> as_u32() const {
    if (kind != Kind::Integer) return std::nullopt;
    // i64 is used only when u64 is empty and the number is not negative, so an i64 of -1 alone
    // gives nothing. A u64 of 4294967296 is one above the limit and is refused before the cast
    // could wrap it to 0.
    std::optional<std::uint64_t> v = u64;
    if (!v && i64 && *i64 >= 0) v = static_cast<std::uint64_t>(*i64);
    if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
  }
};

// What was found, for a reason text. String values are never quoted: they may be secrets.
std::string describe(const Scalar& s, bool quote_tokens = true) {
  switch (s.kind) {
    case Scalar::Kind::Null: return "null";
    case Scalar::Kind::Boolean: return s.boolean ? "boolean `true`" : "boolean `false`";
    case Scalar::Kind::Integer: return quote_tokens ? "integer `" + clip(s.token) + "`" : "an integer";
    case Scalar::Kind::Float: return quote_tokens ? "floating point `" + clip(s.token) + "`" : "a floating point";
    case Scalar::Kind::String: return "a string";
  }
  return "a value";
}

std::string describe_container(bool object) { return object ? "a map" : "a sequence"; }

template <std::size_t N>
std::string one_of(const std::array<std::string_view, N>& names) {
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

// Consumer of the events of exactly one JSON value. Returns false with `problem` set at
// the first problem.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool scalar(const Scalar& s) = 0;
  virtual bool open(bool object) = 0;
  virtual bool key(std::string_view name) = 0;
  virtual bool close() = 0;

  std::string problem;

 protected:
  // forward and read_value read the problem after a false return, so a refusal has to go through
  // here to carry its reason.
  bool fail(std::string reason) {
    problem = std::move(reason);
    return false;
  }
};

class TextSink final : public Sink {
 public:
  bool scalar(const Scalar& s) override {
    if (s.kind != Scalar::Kind::String) return fail("invalid type: found " + describe(s) + ", expected a string");
    // The text is a view into the reader's buffer, so it is copied while the event lasts.
    value = std::string(s.text);
    return true;
  }
  bool open(bool object) override {
    return fail("invalid type: found " + describe_container(object) + ", expected a string");
  }
  // Never reached: open() refuses every container.
  bool key(std::string_view) override { return fail("unexpected key"); }
  bool close() override { return fail("unexpected end of a container"); }

  std::string value;
};

class BoolSink final : public Sink {
 public:
  bool scalar(const Scalar& s) override {
    if (s.kind != Scalar::Kind::Boolean) return fail("invalid type: found " + describe(s) + ", expected a boolean");
    value = s.boolean;
    return true;
  }
  bool open(bool object) override {
    return fail("invalid type: found " + describe_container(object) + ", expected a boolean");
  }
  // Never reached: open() refuses every container.
  bool key(std::string_view) override { return fail("unexpected key"); }
  bool close() override { return fail("unexpected end of a container"); }

  bool value = false;
};

// An enumeration: "name", or an object with exactly one key, a name, whose value is null.
template <IpcEnum E>
class EnumSink final : public Sink {
 public:
  bool scalar(const Scalar& s) override {
    // Depth 0 is the plain form, where the string itself is the name. At depth 1 the scalar is the
    // value behind a key that key() has already matched, so variant_error can name it: {"main": 1}
    // is refused as variant main with integer 1 found and null expected.
    if (depth_ == 0) {
      if (s.kind != Scalar::Kind::String) return fail(type_error(describe(s)));
      return match(s.text);
    }
    if (s.kind != Scalar::Kind::Null) return fail(variant_error(describe(s)));
    return true;
  }
  bool open(bool object) override {
    if (depth_ > 0) return fail(variant_error(describe_container(object)));
    if (!object) return fail(type_error(describe_container(object)));
    depth_ = 1;
    return true;
  }
  bool key(std::string_view name) override {
    // Counted before matching, so a second key is refused as such even when it is unknown or
    // repeats the first.
    if (keys_++ > 0) return fail(type_error("a map with more than one key"));
    return match(name);
  }
  bool close() override {
    // Without a key nothing was matched and value still holds its zero default, so {} must not
    // pass for the first enumerator.
    if (keys_ == 0) return fail(type_error("an empty map"));
    return true;
  }

  E value{};

 private:
  static std::string type_error(const std::string& found) {
    return "invalid type: found " + found + ", expected enum " + std::string(EnumNames<E>::type);
  }
  std::string variant_error(const std::string& found) const {
    return "invalid value for variant `" + std::string(to_string(value)) + "`: found " + found + ", expected null";
  }
  bool match(std::string_view name) {
    const auto v = enum_from_string<E>(name);
    if (!v) return fail("unknown variant `" + clip(name) + "`, " + one_of(EnumNames<E>::values));
    value = *v;
    return true;
  }

  int depth_ = 0;
  int keys_ = 0;
};

// The order must match kExpected in RecordSink::field_error, which is indexed by these numbers. A
// new type also needs a case in field_value.
enum class FieldType { U32, Bool, Text, OptionalText };

struct Field {
  std::string_view name;
  FieldType type;
  bool may_omit = false;  // omitted means absent, as null
  bool secret = false;    // no token of it is ever quoted
};

// A checked field value handed to a record's setter.
struct FieldValue {
  // Only the member that fits the field's type is meant to be read. In an OptionalText field an
  // empty text means null.
  std::uint32_t u32 = 0;
  bool boolean = false;
  std::optional<std::string_view> text;
};

// Left undefined, so a RecordSink for a type without a table does not compile. A field's position
// in its table is both its place in the array form and the index given to set(), so reordering
// fields means changing set() as well.
template <typename T>
struct Schema;

template <>
struct Schema<AutoLockSettings> {
  static constexpr std::string_view name = "AutoLockSettings";
  static constexpr std::array<Field, 2> fields{{{"focusLossSeconds", FieldType::U32},
                                                {"inactivitySeconds", FieldType::U32}}};
  // Index 0 is focusLossSeconds, so the array [30, 600] stores 30 there and 600 in
  // inactivitySeconds, the same as an object with both keys.
  static void set(AutoLockSettings& r, std::size_t i, const FieldValue& v) {
    (i == 0 ? r.focus_loss_seconds : r.inactivity_seconds) = v.u32;
  }
};

template <>
struct Schema<SensitivitySettings> {
  static constexpr std::string_view name = "SensitivitySettings";
  static constexpr std::array<Field, 2> fields{{{"enabled", FieldType::Bool}, {"personalData", FieldType::Bool}}};
  static void set(SensitivitySettings& r, std::size_t i, const FieldValue& v) {
    (i == 0 ? r.enabled : r.personal_data) = v.boolean;
  }
};

template <>
struct Schema<ShortcutPreferences> {
  static constexpr std::string_view name = "ShortcutPreferences";
  // The third value is may_omit. When an object lacks openShortcut, set() is not called for it and
  // the member keeps what value-initialising the record gave it. The array form still needs a
  // place for it, with null for no shortcut.
  static constexpr std::array<Field, 2> fields{{{"openShortcut", FieldType::OptionalText, true},
                                                {"enabled", FieldType::Bool}}};
  static void set(ShortcutPreferences& r, std::size_t i, const FieldValue& v) {
    if (i == 0) {
      r.open_shortcut = v.text ? std::optional<std::string>(std::string(*v.text)) : std::nullopt;
    } else {
      r.enabled = v.boolean;
    }
  }
};

template <>
struct Schema<CreateVaultRequest> {
  static constexpr std::string_view name = "CreateVaultRequest";
  static constexpr std::array<Field, 3> fields{{{"password", FieldType::Text, false, true},
                                                {"confirmation", FieldType::Text, false, true},
                                                {"enableCapture", FieldType::Bool}}};
  static void set(CreateVaultRequest& r, std::size_t i, const FieldValue& v) {
    if (i == 2) {
      r.enable_capture = v.boolean;
      return;
    }
    // Straight from the reader's wiped buffer into a wiping string.
    SecretString& target = i == 0 ? r.password : r.confirmation;
    target.wipe();
    // The text is present here, because field_value refuses a Text value that is not a string,
    // null included, before it calls set().
    target.append(*v.text);
  }
};

// A record: an object of exactly its keys, or an array of its values in key order.
template <typename T>
class RecordSink final : public Sink {
  using S = Schema<T>;
  static constexpr std::size_t N = S::fields.size();

 public:
  bool scalar(const Scalar& s) override {
    if (depth_ == 0) return fail(type_error(describe(s)));
    // Surplus elements are let through and just counted, so that close() can report the real
    // length. With two u32 fields, [1, 2, [3, 4], 5] counts 4: the inner array takes one place,
    // and its 3 and 4 are skipped at depth 2.
    if (depth_ > 1) return true;  // inside a surplus array element
    if (object_) return field_value(current_, s);
    const std::size_t i = count_++;
    return i < N ? field_value(i, s) : true;
  }
  bool open(bool object) override {
    if (depth_ == 0) {
      object_ = object;
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) {
      // No field type takes a container, so one is refused as a field's value in either form. Only
      // a surplus array element gets past this block and raises the depth above 1.
      if (object_) return fail(field_error(current_, describe_container(object)));
      const std::size_t i = count_++;
      if (i < N) return fail(field_error(i, describe_container(object)));
    }
    ++depth_;
    return true;
  }
  bool key(std::string_view name) override {
    // Keys inside a surplus element are not the record's own and must not touch seen_ or current_.
    if (depth_ > 1) return true;
    for (std::size_t i = 0; i < N; ++i) {
      if (S::fields[i].name != name) continue;
      // The name equals a field name here, so its length is bounded without clip(), unlike the
      // unknown name below.
      if (seen_[i]) return fail("duplicate field `" + std::string(name) + "`");
      seen_[i] = true;
      current_ = i;
      return true;
    }
    std::array<std::string_view, N> names{};
    for (std::size_t i = 0; i < N; ++i) names[i] = S::fields[i].name;
    return fail("unknown field `" + clip(name) + "`, " + one_of(names));
  }
  bool close() override {
    if (depth_ > 1) {
      --depth_;
      return true;
    }
    // Position alone tells which field an array element is, so the array form needs exactly N of
    // them, even where the object form may omit a key.
    if (object_) {
      for (std::size_t i = 0; i < N; ++i) {
        if (!seen_[i] && !S::fields[i].may_omit) return fail("missing field `" + std::string(S::fields[i].name) + "`");
      }
    } else if (count_ != N) {
      return fail("invalid length " + std::to_string(count_) + ", expected struct " + std::string(S::name) + " with " +
                  std::to_string(N) + " elements");
    }
    return true;
  }

  T value{};

 private:
  static std::string type_error(const std::string& found) {
    return "invalid type: found " + found + ", expected struct " + std::string(S::name);
  }
  static std::string field_error(std::size_t i, const std::string& found) {
    static constexpr std::array<std::string_view, 4> kExpected = {"u32", "a boolean", "a string",
                                                                  "a string or null"};
    return "invalid value for field `" + std::string(S::fields[i].name) + "`: found " + found + ", expected " +
           std::string(kExpected[static_cast<std::size_t>(S::fields[i].type)]);
  }

  bool field_value(std::size_t i, const Scalar& s) {
    const Field& f = S::fields[i];
    FieldValue v;
    // Only ok decides whether set() runs, so a case may fill v before the kind is known to fit.
    bool ok = false;
    switch (f.type) {
      case FieldType::U32:
        if (const auto n = s.as_u32()) {
          v.u32 = *n;
          ok = true;
        }
        break;
      case FieldType::Bool:
        ok = s.kind == Scalar::Kind::Boolean;
        v.boolean = s.boolean;
        break;
      case FieldType::Text:
        ok = s.kind == Scalar::Kind::String;
        v.text = s.text;
        break;
      case FieldType::OptionalText:
        ok = s.kind == Scalar::Kind::String || s.kind == Scalar::Kind::Null;
        if (s.kind == Scalar::Kind::String) v.text = s.text;
        break;
    }
    // For a secret field the number is left out of the reason: 1234 sent as password is reported
    // as an integer, while a wrong number in focusLossSeconds is quoted.
    if (!ok) return fail(field_error(i, describe(s, !f.secret)));
    S::set(value, i, v);
    return true;
  }

  int depth_ = 0;
  bool object_ = false;
  std::size_t current_ = 0;
  std::size_t count_ = 0;
  std::bitset<N> seen_;
};

// The branch is chosen at compile time, so each instantiation has one return type. Enumerations
// are recognised by their EnumNames; a type that fits no earlier branch is taken for a record and
// needs a Schema.
template <typename T>
auto make_sink() {
  if constexpr (std::is_same_v<T, std::string>) {
    return TextSink{};
  } else if constexpr (std::is_same_v<T, bool>) {
    return BoolSink{};
  } else if constexpr (IpcEnum<T>) {
    return EnumSink<T>{};
  } else {
    return RecordSink<T>{};
  }
}

// Walks the argument object and hands the value under one key to a sink. Every other
// value is only checked for syntax.
class ArgumentHandler final : public json::Handler {
 public:
  // Both the key's characters and the sink are only referred to, so they must outlive the handler.
  ArgumentHandler(std::string_view key, Sink& sink) : key_(key), sink_(sink) {}

  bool null() override { return on_scalar(Scalar{}); }
  bool boolean(bool value) override {
    Scalar s;
    s.kind = Scalar::Kind::Boolean;
    s.boolean = value;
    return on_scalar(s);
  }
  bool integer(std::optional<std::uint64_t> u64, std::optional<std::int64_t> i64, std::string_view token) override {
    Scalar s;
    s.kind = Scalar::Kind::Integer;
    s.u64 = u64;
    s.i64 = i64;
    s.token = token;
    return on_scalar(s);
  }
  // The double is dropped and the token kept for the reason text. No field type accepts a Float,
  // so 300.0 is refused for a u32 field although its value is whole.
  bool floating(double, std::string_view token) override {
    Scalar s;
    s.kind = Scalar::Kind::Float;
    s.token = token;
    return on_scalar(s);
  }
  bool string(std::string_view value) override {
    Scalar s;
    s.kind = Scalar::Kind::String;
    s.text = value;
    return on_scalar(s);
  }
  bool key(std::string_view name) override {
    // Argument names are the keys of the root object only. The same name deeper down, as in
    // {"other": {"pane": 1}}, does not start routing.
    if (depth_ == 1 && root_is_object_) {
      // Repeats are refused for keys that were not asked for too, and before the comparison with
      // key_, so the sink cannot be given a second value.
      if (!keys_.emplace(name).second) return stop("duplicate key `" + clip(name) + "`");
      if (name == key_) {
        found = true;
        routing_ = true;
      }
      return true;
    }
    return routing_ ? forward(sink_.key(name)) : true;
  }
  bool start_object() override { return on_open(true); }
  bool start_array() override { return on_open(false); }
  bool end_object() override { return on_close(); }
  bool end_array() override { return on_close(); }

  // Stays false when the root is an array or a scalar, so such text is reported as a missing key.
  bool found = false;
  std::string problem;

 private:
  bool on_scalar(const Scalar& s) {
    if (!routing_) return true;
    const bool ok = sink_.scalar(s);
    // At depth 1 the scalar was the whole argument, and what follows is no longer the sink's.
    // Deeper down it is a part of the argument and routing goes on.
    if (depth_ == 1) routing_ = false;
    return forward(ok);
  }
  bool on_open(bool object) {
    // The root container is counted but not sent on, so the sink sees the argument's value at its
    // own depth 0.
    if (depth_++ == 0) {
      root_is_object_ = object;
      return true;
    }
    return routing_ ? forward(sink_.open(object)) : true;
  }
  bool on_close() {
    // Lowered first, so that closing the argument's own container brings the depth back to 1: for
    // {"settings": {}} it goes 1, 2, 1 and routing ends. The sink still gets that close, where it
    // checks for missing fields, array length or an empty map.
    --depth_;
    if (!routing_) return true;
    const bool ok = sink_.close();
    if (depth_ == 1) routing_ = false;
    return forward(ok);
  }
  bool forward(bool ok) { return ok ? true : stop(sink_.problem); }
  bool stop(std::string reason) {
    problem = std::move(reason);
    // Built from problem, because reason has already been moved from.
    stop_reason = json::ParseError{json::ParseError::Code::Syntax, problem, {}};
    return false;
  }

  std::string_view key_;
  Sink& sink_;
  std::size_t depth_ = 0;
  bool root_is_object_ = false;
  bool routing_ = false;
  std::set<std::string, std::less<>> keys_;
};

// Reasons for failures of the text itself. The parser's own messages are not passed on:
// they quote the characters around the fault, which may be part of a passphrase.
std::string parse_failure(const json::ParseError& e) {
  switch (e.code) {
    case json::ParseError::Code::TooDeep: return "the arguments are nested too deeply";
    case json::ParseError::Code::TooLarge: return "the arguments are too large";
    case json::ParseError::Code::Syntax:
    case json::ParseError::Code::DuplicateKey: break;
  }
  return "the arguments are not valid JSON";
}

// Sends the events of a parsed value in document order, calling itself for nested values. It stops
// at the first false, with the reason left in the sink. Number tokens come from v.text, so a wrong
// number can be quoted here too.
bool replay(const json::Value& v, Sink& sink) {
  Scalar s;
  switch (v.kind) {
    case json::Kind::Null: return sink.scalar(s);
    case json::Kind::Boolean:
      s.kind = Scalar::Kind::Boolean;
      s.boolean = v.boolean;
      return sink.scalar(s);
    case json::Kind::Integer:
      s.kind = Scalar::Kind::Integer;
      s.u64 = v.u64;
      s.i64 = v.i64;
      s.token = v.text;
      return sink.scalar(s);
    case json::Kind::Float:
      s.kind = Scalar::Kind::Float;
      s.token = v.text;
      return sink.scalar(s);
    case json::Kind::String:
      s.kind = Scalar::Kind::String;
      s.text = v.text;
      return sink.scalar(s);
    case json::Kind::Array:
      if (!sink.open(false)) return false;
      for (const auto& item : v.items) {
        if (!replay(item, sink)) return false;
      }
      return sink.close();
    case json::Kind::Object:
      if (!sink.open(true)) return false;
      for (const auto& [name, member] : v.members) {
        // The name must go first: RecordSink takes from it the field that the next value belongs
        // to, and EnumSink the enumerator.
        if (!sink.key(name) || !replay(member, sink)) return false;
      }
      return sink.close();
  }
  return false;
}

}  // namespace

template <typename T>
ArgumentResult<T> read_argument(std::string_view command, std::string_view args, std::string_view key) {
  auto sink = make_sink<T>();
  ArgumentHandler handler(key, sink);
  const auto parsed = json::sax_parse(args, handler);
  std::string reason;
  if (!parsed.ok()) {
    // The handler's problem is set only when the handler itself stopped the parse, and that reason
    // is then the precise one. An empty problem means the text itself was at fault.
    reason = handler.problem.empty() ? parse_failure(parsed.error()) : handler.problem;
  } else if (!handler.found) {
    // For command open, key pane and the text {}, the message becomes: invalid args, pane and open
    // in backquotes, then command open missing required key pane.
    reason = "command " + std::string(command) + " missing required key " + std::string(key);
  } else {
    // Reached only when the whole text has parsed, so a syntax error or a repeated argument key
    // after a good value still refuses the argument.
    return std::move(sink.value);
  }
  return err(ArgumentError{"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                           "`: " + reason});
}

template <typename T>
Result<T, std::string> read_value(const json::Value& value) {
  auto sink = make_sink<T>();
  if (!replay(value, sink)) return err(std::move(sink.problem));
  return std::move(sink.value);
}

// The template bodies are in this source file, so callers elsewhere can link only to the types
// listed. A new argument type needs a line here, and one in the list below if read_value is to
// take it.
template ArgumentResult<std::string> read_argument<std::string>(std::string_view, std::string_view,
                                                                std::string_view);
template ArgumentResult<bool> read_argument<bool>(std::string_view, std::string_view, std::string_view);
template ArgumentResult<CreateVaultRequest> read_argument<CreateVaultRequest>(std::string_view, std::string_view,
                                                                              std::string_view);
template ArgumentResult<AutoLockSettings> read_argument<AutoLockSettings>(std::string_view, std::string_view,
                                                                          std::string_view);
template ArgumentResult<SensitivitySettings> read_argument<SensitivitySettings>(std::string_view,
                                                                                std::string_view,
                                                                                std::string_view);
template ArgumentResult<ShortcutPreferences> read_argument<ShortcutPreferences>(std::string_view,
                                                                                std::string_view,
                                                                                std::string_view);
template ArgumentResult<DesktopSurface> read_argument<DesktopSurface>(std::string_view, std::string_view,
                                                                      std::string_view);
template ArgumentResult<SettingsPane> read_argument<SettingsPane>(std::string_view, std::string_view,
                                                                  std::string_view);
template ArgumentResult<AppleUpdateSource> read_argument<AppleUpdateSource>(std::string_view, std::string_view,
                                                                            std::string_view);

// CreateVaultRequest is left out of this list, so a read_value call for it from another source
// file does not link.
template Result<std::string, std::string> read_value<std::string>(const json::Value&);
template Result<bool, std::string> read_value<bool>(const json::Value&);
template Result<AutoLockSettings, std::string> read_value<AutoLockSettings>(const json::Value&);
template Result<SensitivitySettings, std::string> read_value<SensitivitySettings>(const json::Value&);
template Result<ShortcutPreferences, std::string> read_value<ShortcutPreferences>(const json::Value&);
template Result<DesktopSurface, std::string> read_value<DesktopSurface>(const json::Value&);
template Result<SettingsPane, std::string> read_value<SettingsPane>(const json::Value&);
template Result<AppleUpdateSource, std::string> read_value<AppleUpdateSource>(const json::Value&);

}  // namespace tarnwick::contracts
