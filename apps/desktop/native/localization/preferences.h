// language-settings.json: the saved language preference.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/vault_files/syscalls.h"

namespace tarnwick::localization {

inline constexpr std::string_view kSettingsFileName = "language-settings.json";
inline constexpr std::uint16_t kSettingsVersion = 1;

inline constexpr std::string_view kSettingsInvalid = "Language settings are invalid; the file has been kept.";
inline constexpr std::string_view kSettingsUnsupported =
    "Language settings version or identifier is unsupported; the file has been kept.";

// The file as read: {"version":<u16>,"language":<string>}.
struct PreferencesFile {
  std::uint16_t version = kSettingsVersion;
  std::string language;
};

// The compact file text: {"version":1,"language":"..."}, no spaces, no final newline.
std::string serialize_preferences(std::string_view language);

// Strict reading: one object with exactly "version" (an integer from 0 to 65535) and
// "language" (a string); nothing for any other text.
std::optional<PreferencesFile> parse_preferences(std::string_view text);

// The saved preference as start-up takes it.
struct LoadedPreference {
  std::string preference;            // "system" or a supported code
  std::optional<std::string> error;  // why the file was not taken; the file is then left as it is
};

// Reads the file at `path` (at most 2,048 bytes) without ever changing it. An absent or
// unreachable file is the preference "system" without error; a file that cannot be read,
// does not parse, or holds another version or an unsupported language gives "system" with
// the reason.
LoadedPreference load_preference(const std::filesystem::path& path,
                                 vault_files::Syscalls& sys = vault_files::system_syscalls());

}  // namespace tarnwick::localization
