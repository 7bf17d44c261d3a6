// The strict reader of the vault's small JSON records (the manifest and the capture policy).
//
// A record is an object with exactly the given keys, each once, in any order, or the
// positional form: an array of the values in key order. Values are booleans, unsigned
// integers up to a maximum, or arrays of byte values (integers 0 to 255) of an exact or any
// length. Anything else (an unknown, repeated or missing key, a float, a negative number, a
// value out of range, nesting, trailing text) refuses the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/secret.h"

namespace tarnwick::vault_files {

struct FieldSpec {
  enum class Type { Boolean, Unsigned, Bytes };
  std::string_view key;
  Type type = Type::Boolean;
  std::uint64_t max = 0;              // Unsigned: the largest value accepted
  std::optional<std::size_t> length;  // Bytes: the exact length, or any when empty

  static constexpr FieldSpec boolean(std::string_view key) { return {key, Type::Boolean, 0, std::nullopt}; }
  static constexpr FieldSpec number(std::string_view key, std::uint64_t max) {
    return {key, Type::Unsigned, max, std::nullopt};
  }
  static constexpr FieldSpec bytes(std::string_view key, std::optional<std::size_t> length) {
    return {key, Type::Bytes, 0, length};
  }
};

struct FieldValue {
  bool boolean = false;
  std::uint64_t number = 0;
  SecretBytes bytes;  // wiped: a record may be a decrypted plaintext
};

// The values in the order of `fields`, or nullopt when the text is not such a record.
std::optional<std::vector<FieldValue>> read_strict_record(std::span<const std::uint8_t> json,
                                                          std::span<const FieldSpec> fields);

}  // namespace tarnwick::vault_files
