// Strict readers of command arguments.
//
// The page sends each command one JSON object keyed by argument name. A reader takes the
// JSON text of that object, finds its key and reads the value as the declared type:
//   - records (AutoLockSettings, SensitivitySettings, ShortcutPreferences,
//     CreateVaultRequest) as an object with exactly the record's keys in any order, or as
//     an array of its values in key order; only `openShortcut` may be omitted;
//   - u32 fields accept only integer tokens from 0 to 4294967295 (no -1, 2.5, 1e2, 300.0);
//   - enumerations as the exact name, or as {"<name>": null};
//   - text and boolean arguments as a JSON string or true/false.
// A key repeated anywhere the reader looks (the argument object or a record) is refused.
// Keys of the argument object other than the one asked for are left to their own readers.
//
// A failure is the plain text "invalid args `{key}` for command `{command}`: {reason}";
// a missing key has the reason "command {command} missing required key {key}". Reasons
// never quote string values (they may be secrets), only keys, numbers and enum names.
//
// The text is pushed through the streaming reader, so string values are seen only as
// views into a wiped buffer: the passphrases of CreateVaultRequest go straight into
// wiping strings and never pass through a document tree. The caller keeps the argument
// text of create_vault in wiping memory itself.
#pragma once

#include <string>
#include <string_view>

#include "common/json/reader.h"
#include "common/result.h"
#include "contracts/enumerations.h"
#include "contracts/shell_records.h"
#include "contracts/vault_records.h"

namespace tarnwick::contracts {

struct ArgumentError {
  std::string message;  // the whole plain-text rejection

  friend bool operator==(const ArgumentError&, const ArgumentError&) = default;
};

template <typename T>
using ArgumentResult = Result<T, ArgumentError>;

// T is one of: std::string, bool, CreateVaultRequest, AutoLockSettings,
// SensitivitySettings, ShortcutPreferences, DesktopSurface, SettingsPane,
// AppleUpdateSource.
template <typename T>
ArgumentResult<T> read_argument(std::string_view command, std::string_view args, std::string_view key);

// The key under which each record or enumeration argument is sent.
template <typename T>
inline constexpr std::string_view kArgumentKey = {};
template <> inline constexpr std::string_view kArgumentKey<CreateVaultRequest> = "request";
template <> inline constexpr std::string_view kArgumentKey<AutoLockSettings> = "settings";
template <> inline constexpr std::string_view kArgumentKey<SensitivitySettings> = "settings";
template <> inline constexpr std::string_view kArgumentKey<ShortcutPreferences> = "preferences";
template <> inline constexpr std::string_view kArgumentKey<DesktopSurface> = "surface";
template <> inline constexpr std::string_view kArgumentKey<SettingsPane> = "pane";
template <> inline constexpr std::string_view kArgumentKey<AppleUpdateSource> = "source";

// Reads a record or enumeration argument from its fixed key.
template <typename T>
  requires(!kArgumentKey<T>.empty())
ArgumentResult<T> from_command(std::string_view command, std::string_view args) {
  return read_argument<T>(command, args, kArgumentKey<T>);
}

// Reads a parsed value with the same rules (the `shortcut` member of the desktop
// preferences file); the error is the reason alone. T is any of the types above except
// CreateVaultRequest, whose secrets must not come from a document tree.
template <typename T>
Result<T, std::string> read_value(const json::Value& value);

}  // namespace tarnwick::contracts
