// The records of the desktop shell's commands and events.
#pragma once

#include <optional>
#include <string>

#include "common/json/writer.h"
#include "contracts/enumerations.h"
#include "contracts/json_form.h"
#include "contracts/user_message.h"

namespace tarnwick::contracts {

// The opening-shortcut preferences: the `preferences` argument of set_open_shortcut and
// the `shortcut` member of the desktop preferences file.
struct ShortcutPreferences {
  std::optional<std::string> open_shortcut;  // may be omitted when read; absent is null
  bool enabled = false;

  friend bool operator==(const ShortcutPreferences&, const ShortcutPreferences&) = default;
};

struct DesktopSettings {
  std::optional<std::string> open_shortcut;
  bool shortcut_enabled = false;
  bool shortcut_active = false;
  std::optional<UserMessage> shortcut_error;
  std::string platform;
  bool development_build = false;
  std::string privacy_policy_url;
};

struct AppearanceSettings {
  bool menu_bar_only = false;
  std::optional<bool> dock_visible;  // null when it cannot be read
  bool supported = false;
  std::optional<UserMessage> error;
};

// Also the payload of the language-changed event.
struct LanguageSettings {
  std::string preference;            // "system" or a language code
  std::string locale;                // the resolved locale in use
  std::optional<std::string> error;  // a plain text, not a UserMessage
};

struct StartupSettings {
  StartupState state = StartupState::Unsupported;
};

struct UpdateResult {
  UpdateState state = UpdateState::Unsupported;
  std::optional<std::string> latest_version;
  std::optional<std::string> latest_build;
  std::optional<std::string> minimum_macos;
};

struct AppInfo {
  std::string name;
  std::string version;
  std::optional<std::string> build_number;
  DistributionChannel channel = DistributionChannel::Unknown;
  std::optional<std::string> copyright;
};

void write_json(json::Writer& w, const ShortcutPreferences& preferences);
void write_json(json::Writer& w, const DesktopSettings& settings);
void write_json(json::Writer& w, const AppearanceSettings& settings);
void write_json(json::Writer& w, const LanguageSettings& settings);
void write_json(json::Writer& w, const StartupSettings& settings);
void write_json(json::Writer& w, const UpdateResult& result);
void write_json(json::Writer& w, const AppInfo& info);

}  // namespace tarnwick::contracts
