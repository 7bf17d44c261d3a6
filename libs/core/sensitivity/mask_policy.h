// The user's masking switches and their stored JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/secret.h"

namespace tarnwick::core::sensitivity {

struct MaskPolicy {
  // Masking on: format names and texts are checked by the rules, and what fires is
  // masked or dropped.
  bool enabled = true;
  // The personal-data rules run as well; without it only the credential rules do.
  bool personal_data = true;

  // Compact JSON, keys in this order: {"enabled":true,"personal_data":false}.
  SecretBytes to_json() const;

  // Strict reader: an object with exactly the two keys (each once, booleans, in any
  // order) or the positional array [enabled, personal_data]. Anything else is nullopt.
  static std::optional<MaskPolicy> from_json(std::span<const std::uint8_t> json);
  static std::optional<MaskPolicy> from_json(std::string_view json);

  friend bool operator==(const MaskPolicy&, const MaskPolicy&) = default;
};

}  // namespace tarnwick::core::sensitivity
