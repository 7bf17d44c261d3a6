/*
 * Checks JSON parser events against a list of fields as they arrive and collects one value for
 * each field. read_strict_record hands a RecordHandler to json::sax_parse, and a callback that
 * returns false ends the parse and refuses the record. The handler keeps its place in depth_: 0
 * outside, 1 in the record, 2 in a byte array. Values are handed out only once complete() has
 * confirmed the record.
 */
#include "adapters/vault_files/strict_record.h"

#include <string>

#include "common/json/reader.h"

namespace tarnwick::vault_files {
namespace {

class RecordHandler final : public json::Handler {
 public:
  explicit RecordHandler(std::span<const FieldSpec> fields)
      : fields_(fields), values_(fields.size()), seen_(fields.size(), false) {}

  // seen_ tells a missing field from one read as false, 0 or an empty array, since those leave the
  // same FieldValue. `{}` sets closed_ but still fails here if there are fields.
  bool complete() const {
    if (!closed_) return false;
    for (const bool s : seen_) {
      if (!s) return false;
    }
    return true;
  }
  std::vector<FieldValue> take() { return std::move(values_); }

  bool null() override { return false; }
  bool floating(double, std::string_view) override { return false; }
  bool string(std::string_view) override { return false; }

  bool start_object() override {
    if (depth_ != 0) return false;
    depth_ = 1;
    positional_ = false;
    return true;
  }
  bool end_object() override {
    if (depth_ != 1 || positional_ || current_) return false;
    depth_ = 0;
    closed_ = true;
    return true;
  }
  bool key(std::string_view name) override {
    if (depth_ != 1 || positional_ || current_) return false;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].key == name) {
        // seen_ is set once a value is stored, so {"a":1,"a":1} is refused at its second key.
        if (seen_[i]) return false;
        current_ = i;
        return true;
      }
    }
    return false;
  }
  bool start_array() override {
    if (depth_ == 0) {
      depth_ = 1;
      positional_ = true;
      return true;
    }
    const auto field = target();
    if (depth_ != 1 || !field || fields_[*field].type != FieldSpec::Type::Bytes) return false;
    depth_ = 2;
    return true;
  }
  bool end_array() override {
    if (depth_ == 2) {
      // start_array() reaches depth 2 only with a target, which stays the same until finish(), so
      // it is present here.
      const std::size_t field = *target();
      const auto& spec = fields_[field];
      // Only a short array fails here, as integer() refuses the byte beyond an exact length: for
      // length 2, [7] fails here, [7,8,9] at the 9.
      if (spec.length && values_[field].bytes.size() != *spec.length) return false;
      depth_ = 1;
      return finish(field);
    }
    if (depth_ != 1 || !positional_ || next_ != fields_.size()) return false;
    depth_ = 0;
    closed_ = true;
    return true;
  }
  bool boolean(bool value) override {
    const auto field = target();
    if (depth_ != 1 || !field || fields_[*field].type != FieldSpec::Type::Boolean) return false;
    values_[*field].boolean = value;
    return finish(*field);
  }
  bool integer(std::optional<std::uint64_t> u64, std::optional<std::int64_t>, std::string_view) override {
    const auto field = target();
    // u64 is empty for a negative integer and for one too large for 64 bits.
    if (!field || !u64) return false;
    const auto& spec = fields_[*field];
    if (depth_ == 2) {
      auto& bytes = values_[*field].bytes;
      if (*u64 > 255 || (spec.length && bytes.size() >= *spec.length)) return false;
      bytes.push_back(static_cast<std::uint8_t>(*u64));
      return true;
    }
    if (depth_ != 1 || spec.type != FieldSpec::Type::Unsigned || *u64 > spec.max) return false;
    values_[*field].number = *u64;
    return finish(*field);
  }

 private:
  // The field the next value belongs to.
  std::optional<std::size_t> target() const {
    if (positional_) {
      // With two fields, next_ is 2 after both values, so a third value finds no target and is
      // refused.
      if (next_ >= fields_.size()) return std::nullopt;
      return next_;
    }
    return current_;
  }
  bool finish(std::size_t field) {
    seen_[field] = true;
    if (positional_) {
      ++next_;
    } else {
      current_.reset();
    }
    return true;
  }

  std::span<const FieldSpec> fields_;
  std::vector<FieldValue> values_;
  std::vector<bool> seen_;
  int depth_ = 0;
  bool positional_ = false;
  bool closed_ = false;
  std::optional<std::size_t> current_;
  std::size_t next_ = 0;
};

}  // namespace

std::optional<std::vector<FieldValue>> read_strict_record(std::span<const std::uint8_t> json,
                                                          std::span<const FieldSpec> fields) {
  RecordHandler handler(fields);
  const std::string_view text(reinterpret_cast<const char*>(json.data()), json.size());
  // Two levels are enough for the record and a byte array inside it.
  if (!json::sax_parse(text, handler, json::Limits{.max_bytes = 64 * 1024, .max_depth = 2}).ok()) {
    return std::nullopt;
  }
  if (!handler.complete()) return std::nullopt;
  return handler.take();
}

}  // namespace tarnwick::vault_files
