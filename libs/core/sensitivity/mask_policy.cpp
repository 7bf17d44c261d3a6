/*
 * Writes the two masking switches as compact JSON and reads them back. Both from_json overloads
 * meet in the string_view one, which reduces the object and the array form to the same two
 * pointers and checks them in one place.
 */
#include "core/sensitivity/mask_policy.h"

#include "common/json/reader.h"

namespace tarnwick::core::sensitivity {

SecretBytes MaskPolicy::to_json() const {
  const std::string_view parts[] = {R"({"enabled":)", enabled ? "true" : "false",
                                    R"(,"personal_data":)", personal_data ? "true" : "false", "}"};
  SecretBytes out;
  // The longest result, with both switches false, takes 11 + 5 + 17 + 5 + 1 = 39 bytes, so the
  // buffer does not grow during the appends.
  out.reserve(40);
  for (std::string_view part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::optional<MaskPolicy> MaskPolicy::from_json(std::span<const std::uint8_t> json) {
  return from_json(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
}

std::optional<MaskPolicy> MaskPolicy::from_json(std::string_view json) {
  // The reader already refuses a key given twice.
  auto parsed = json::parse(json, json::Limits{.max_bytes = 4096, .max_depth = 2});
  if (!parsed.ok()) return std::nullopt;
  const json::Value& v = *parsed;

  const json::Value* enabled = nullptr;
  const json::Value* personal = nullptr;
  if (v.is(json::Kind::Object)) {
    // With no key repeated, two members and both lookups succeeding leave no room for an extra
    // key.
    if (v.members.size() != 2) return std::nullopt;
    enabled = v.find("enabled");
    personal = v.find("personal_data");
  } else if (v.is(json::Kind::Array)) {
    if (v.items.size() != 2) return std::nullopt;
    enabled = &v.items[0];
    personal = &v.items[1];
  }
  // Also refuses a top-level value that is neither object nor array, since both pointers are then
  // still null.
  if (enabled == nullptr || personal == nullptr) return std::nullopt;
  if (!enabled->is(json::Kind::Boolean) || !personal->is(json::Kind::Boolean)) return std::nullopt;
  return MaskPolicy{.enabled = enabled->boolean, .personal_data = personal->boolean};
}

}  // namespace tarnwick::core::sensitivity
