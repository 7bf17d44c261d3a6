// desktop-settings.json: the saved opening-shortcut preferences,
// {"version":1,"shortcut":{"openShortcut":<text or null>,"enabled":<bool>}}.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/vault_files/syscalls.h"
#include "contracts/shell_records.h"

namespace tarnwick::desktop_shortcut {

inline constexpr std::string_view kSettingsFileName = "desktop-settings.json";
inline constexpr std::uint16_t kSettingsVersion = 1;

struct SettingsFile {
  std::uint16_t version = kSettingsVersion;
  contracts::ShortcutPreferences shortcut;
};

// The compact file text, keys in order, no final newline.
std::string serialize_settings(const contracts::ShortcutPreferences& shortcut);

// Strict reading: one object with exactly "version" (an integer from 0 to 65535) and
// "shortcut" (the preferences record, read by the command-argument rules); no repeated key.
std::optional<SettingsFile> parse_settings(std::string_view text);

// The preferences as start-up reads them; `error` says why the file was not taken (the
// preferences are then none and disabled). The file is never changed here.
struct LoadedSettings {
  contracts::ShortcutPreferences preferences;
  std::optional<std::string> error;
};
LoadedSettings load_settings(const std::filesystem::path& path,
                             vault_files::Syscalls& sys = vault_files::system_syscalls());

}  // namespace tarnwick::desktop_shortcut
