// appearance-settings.json: the saved menu-bar-only mode, and the writer that saves it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/vault_files/syscalls.h"
#include "common/random.h"
#include "common/result.h"

namespace tarnwick::appearance {

inline constexpr std::string_view kSettingsFileName = "appearance-settings.json";
inline constexpr std::uint16_t kSettingsVersion = 1;

inline constexpr std::string_view kSettingsInvalid =
    "Appearance settings are invalid; the file has been kept.";
inline constexpr std::string_view kSettingsUnsupported = "Appearance settings version is unsupported.";

// The compact file text: {"version":1,"menu_bar_only":true}, no spaces, no final newline.
std::string serialize_preferences(bool menu_bar_only);

struct PreferencesFile {
  std::uint16_t version = kSettingsVersion;
  bool menu_bar_only = true;
};

// Strict reading: one object with exactly "version" (an integer from 0 to 65535) and
// "menu_bar_only" (a boolean).
std::optional<PreferencesFile> parse_preferences(std::string_view text);

// The saved flag. An absent (or unreachable) file means menu-bar-only without error; a file
// that is too large, unreadable, invalid or of another version gives its reason. The file is
// never changed here.
Result<bool, std::string> load_preferences(const std::filesystem::path& path,
                                           vault_files::Syscalls& sys = vault_files::system_syscalls());

// Where a confirmed mode is saved.
class AppearanceBackend {
 public:
  virtual ~AppearanceBackend() = default;
  virtual Result<void, std::string> save(const std::filesystem::path& path, bool menu_bar_only) = 0;
};

// The application's writer: creates the missing folders, then replaces the file atomically.
class NativeBackend final : public AppearanceBackend {
 public:
  explicit NativeBackend(vault_files::Syscalls& sys = vault_files::system_syscalls(),
                         RandomSource& random = system_random())
      : sys_(sys), random_(random) {}
  Result<void, std::string> save(const std::filesystem::path& path, bool menu_bar_only) override;

 private:
  vault_files::Syscalls& sys_;
  RandomSource& random_;
};

}  // namespace tarnwick::appearance
