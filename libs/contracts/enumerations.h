// The enumerations that cross the command channel, each written and read as one fixed
// JSON string. Enumerators are in the fixed order of their names (numbered from 0).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "common/json/writer.h"
#include "core/application/vault_state.h"

namespace tarnwick::contracts {

// The vault session's state; its names below follow the session's order.
using VaultState = core::VaultState;
enum class StartupState { Disabled, Enabled, RequiresApproval, NotFound, Unsupported };
enum class UpdateState { Available, UpToDate, Ahead, Incompatible, StoreManaged, Unsupported, RegionUnavailable };
enum class DistributionChannel { Development, Web, Store, Unknown };
// A window's label equals its surface's name.
enum class DesktopSurface { Main, Settings, About, Updates };
enum class SettingsPane { General, Security, Shortcuts };
enum class AppleUpdateSource { AppStore, TestFlight };
// The kind and protection word of a history entry (capitalised kinds are the wire form).
enum class EntryKind { Text, Link, Image, Files, Other };
enum class EntryProtection { Clear, Unscanned, Sensitive, Disabled };

template <typename E>
struct EnumNames;

#define TARNWICK_ENUM_NAMES(E, ...)                                                         \
  template <>                                                                               \
  struct EnumNames<E> {                                                                     \
    static constexpr std::string_view type = #E;                                           \
    static constexpr auto values = std::to_array<std::string_view>({__VA_ARGS__});          \
  }

TARNWICK_ENUM_NAMES(VaultState, "uninitialized", "locked", "authenticating", "unlocked", "unavailable");
TARNWICK_ENUM_NAMES(StartupState, "disabled", "enabled", "requires_approval", "not_found", "unsupported");
TARNWICK_ENUM_NAMES(UpdateState, "available", "up_to_date", "ahead", "incompatible", "store_managed",
                    "unsupported", "region_unavailable");
TARNWICK_ENUM_NAMES(DistributionChannel, "development", "web", "store", "unknown");
TARNWICK_ENUM_NAMES(DesktopSurface, "main", "settings", "about", "updates");
TARNWICK_ENUM_NAMES(SettingsPane, "general", "security", "shortcuts");
TARNWICK_ENUM_NAMES(AppleUpdateSource, "app_store", "test_flight");
TARNWICK_ENUM_NAMES(EntryKind, "Text", "Link", "Image", "Files", "Other");
TARNWICK_ENUM_NAMES(EntryProtection, "clear", "unscanned", "sensitive", "disabled");

#undef TARNWICK_ENUM_NAMES

template <typename E>
concept IpcEnum = requires { EnumNames<E>::values; };

template <IpcEnum E>
constexpr std::string_view to_string(E value) {
  const auto i = static_cast<std::size_t>(value);
  return i < EnumNames<E>::values.size() ? EnumNames<E>::values[i] : std::string_view{};
}

// Exact, case-sensitive match of one of the names.
template <IpcEnum E>
constexpr std::optional<E> enum_from_string(std::string_view name) {
  for (std::size_t i = 0; i < EnumNames<E>::values.size(); ++i) {
    if (EnumNames<E>::values[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <IpcEnum E>
void write_json(json::Writer& w, E value) {
  w.string(to_string(value));
}

}  // namespace tarnwick::contracts
