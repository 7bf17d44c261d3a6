// Compact JSON writer: keys are written in the order the caller writes them.
//
// The text is built in wiping memory: replies carry clipboard content (a revealed original
// among them), and a growing buffer must not free unwiped blocks on the way. Ordinary callers
// take a plain copy with str(); replies that carry content keep it wiped with secret().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.h"

namespace tarnwick::json {

class Writer {
 public:
  // Room for a small reply up front, so most replies never grow the buffer.
  Writer() { out_.reserve(128); }

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& null();
  Writer& boolean(bool v);
  Writer& uint(std::uint64_t v);
  Writer& sint(std::int64_t v);
  Writer& number(double v);
  // Invalid UTF-8 is written as U+FFFD so the output stays valid JSON.
  Writer& string(std::string_view v);
  // Inserts already-encoded JSON (for a nested record written by its own writer).
  Writer& raw(std::string_view json);

  template <typename T, typename F>
  Writer& optional(const std::optional<T>& v, F&& write) {
    if (v) {
      write(*this, *v);
    } else {
      null();
    }
    return *this;
  }

  std::string str() const { return std::string(out_.view()); }
  SecretString secret() && { return std::move(out_); }

 private:
  void separate();

  SecretString out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool after_key_ = false;
};

// The JSON text of one string value, quotes included.
std::string quote(std::string_view v);

}  // namespace tarnwick::json
