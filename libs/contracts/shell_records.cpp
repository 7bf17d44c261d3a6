/*
 * Turns the shell's settings, update and about records into JSON through a json::Writer. Each
 * overload opens one object, writes its keys in a fixed order and closes it, so a record can stand
 * alone or be the value of a key in a larger one. An absent optional is written as null under its
 * key and is not left out. Enumeration members and user messages are handed to their own
 * write_json overloads, called right after the key.
 */
#include "contracts/shell_records.h"

namespace tarnwick::contracts {
namespace {

// Call this straight after key(), as it writes only the value: the string, or null when there is
// none.
void optional_text(json::Writer& w, const std::optional<std::string>& text) {
  w.optional(text, [](json::Writer& o, const std::string& t) { o.string(t); });
}

// The lambda picks the UserMessage overload, so a present message nests as an object of its own.
void optional_message(json::Writer& w, const std::optional<UserMessage>& message) {
  w.optional(message, [](json::Writer& o, const UserMessage& m) { write_json(o, m); });
}

}  // namespace

void write_json(json::Writer& w, const ShortcutPreferences& preferences) {
  w.begin_object();
  w.key("openShortcut");
  optional_text(w, preferences.open_shortcut);
  w.key("enabled").boolean(preferences.enabled);
  w.end_object();
}

void write_json(json::Writer& w, const DesktopSettings& settings) {
  w.begin_object();
  w.key("openShortcut");
  optional_text(w, settings.open_shortcut);
  w.key("shortcutEnabled").boolean(settings.shortcut_enabled);
  w.key("shortcutActive").boolean(settings.shortcut_active);
  w.key("shortcutError");
  optional_message(w, settings.shortcut_error);
  w.key("platform").string(settings.platform);
  w.key("developmentBuild").boolean(settings.development_build);
  w.key("privacyPolicyUrl").string(settings.privacy_policy_url);
  w.end_object();
}

void write_json(json::Writer& w, const AppearanceSettings& settings) {
  w.begin_object();
  w.key("menuBarOnly").boolean(settings.menu_bar_only);
  // Null and false stay distinct here: null says the state is unknown, false that the Dock icon is
  // hidden.
  w.key("dockVisible").optional(settings.dock_visible, [](json::Writer& o, bool v) { o.boolean(v); });
  w.key("supported").boolean(settings.supported);
  w.key("error");
  optional_message(w, settings.error);
  w.end_object();
}

void write_json(json::Writer& w, const LanguageSettings& settings) {
  w.begin_object();
  w.key("preference").string(settings.preference);
  w.key("locale").string(settings.locale);
  w.key("error");
  // A present error is a bare JSON string, unlike the message object AppearanceSettings writes
  // under the same key.
  optional_text(w, settings.error);
  w.end_object();
}

void write_json(json::Writer& w, const StartupSettings& settings) {
  w.begin_object();
  w.key("state");
  write_json(w, settings.state);
  w.end_object();
}

void write_json(json::Writer& w, const UpdateResult& result) {
  w.begin_object();
  w.key("state");
  write_json(w, result.state);
  w.key("latestVersion");
  optional_text(w, result.latest_version);
  w.key("latestBuild");
  optional_text(w, result.latest_build);
  w.key("minimumMacos");
  optional_text(w, result.minimum_macos);
  w.end_object();
}

void write_json(json::Writer& w, const AppInfo& info) {
  w.begin_object();
  w.key("name").string(info.name);
  w.key("version").string(info.version);
  w.key("buildNumber");
  optional_text(w, info.build_number);
  w.key("channel");
  write_json(w, info.channel);
  w.key("copyright");
  optional_text(w, info.copyright);
  w.end_object();
}

}  // namespace tarnwick::contracts
