/*
 * Appends compact JSON straight to one buffer as the calls arrive. Calls that start a value or key
 * first run separate(), which decides on a comma from after_key_ and the flags in first_; closing
 * calls write the bracket and drop their container's flag. The caller keeps the order: each begin
 * has its end, and each value in an object follows a key.
 */
#include "common/json/writer.h"

#include <charconv>

#include "common/utf8.h"

namespace tarnwick::json {
namespace {

template <typename Out>
void append_escaped(Out& out, std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < v.size()) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c >= 0x80) {
      // Copy one whole valid sequence or substitute U+FFFD for one bad byte.
      std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      // A sequence cut off by the end of the text fails the length test: a final E2 82 gives two
      // U+FFFD, one for each byte.
      if (len > 1 && i + len <= v.size() && utf8::is_valid(v.substr(i, len))) {
        out.append(v.substr(i, len));
        i += len;
      } else {
        out.append(std::string_view("\xEF\xBF\xBD"));
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

}  // namespace

// In {"a":1,"b":2} the key a finds true and writes no comma, its value only clears after_key_, and
// the key b finds false and writes one. At the top level first_ is empty, so no comma is written.
void Writer::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

Writer& Writer::begin_object() {
  // Runs before the push, because the comma belongs to the enclosing container.
  separate();
  out_.push_back('{');
  first_.push_back(true);
  return *this;
}
Writer& Writer::end_object() {
  out_.push_back('}');
  first_.pop_back();
  return *this;
}
Writer& Writer::begin_array() {
  separate();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}
Writer& Writer::end_array() {
  out_.push_back(']');
  first_.pop_back();
  return *this;
}
Writer& Writer::key(std::string_view name) {
  separate();
  append_escaped(out_, name);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}
Writer& Writer::null() {
  separate();
  out_.append("null");
  return *this;
}
Writer& Writer::boolean(bool v) {
  separate();
  out_.append(v ? "true" : "false");
  return *this;
}
Writer& Writer::uint(std::uint64_t v) {
  separate();
  out_.append(std::to_string(v));
  return *this;
}
Writer& Writer::sint(std::int64_t v) {
  separate();
  out_.append(std::to_string(v));
  return *this;
}
Writer& Writer::number(double v) {
  separate();
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes no terminating NUL, so the length comes from r.ptr.
  out_.append(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  return *this;
}
Writer& Writer::string(std::string_view v) {
  separate();
  append_escaped(out_, v);
  return *this;
}
Writer& Writer::raw(std::string_view json) {
  // The text counts as one element, so it must hold exactly one JSON value.
  separate();
  out_.append(json);
  return *this;
}

std::string quote(std::string_view v) {
  std::string out;
  append_escaped(out, v);
  return out;
}

}  // namespace tarnwick::json
