/*
 * Converts the shortcut preferences to and from their JSON file. Loading goes from a bounded read
 * through strict parsing to the version check, and each refusal becomes an error text beside
 * default preferences. Whether the shortcut text names a usable hot key is not checked here.
 */
#include "shell/desktop_shortcut/settings_file.h"

#include <sys/stat.h>

#include <limits>

#include "adapters/vault_files/atomic_file.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "contracts/arguments.h"

namespace tarnwick::desktop_shortcut {

std::string serialize_settings(const contracts::ShortcutPreferences& shortcut) {
  json::Writer w;
  w.begin_object();
  w.key("version").uint(kSettingsVersion);
  w.key("shortcut");
  contracts::write_json(w, shortcut);
  w.end_object();
  return std::move(w).str();
}

std::optional<SettingsFile> parse_settings(std::string_view text) {
  auto parsed = json::parse(text, json::Limits{vault_files::kPreferenceFileLimit, 3});
  if (!parsed.ok() || !parsed.value().is(json::Kind::Object)) return std::nullopt;
  const json::Value& object = parsed.value();
  // Two members plus both lookups below mean exactly these keys, so an unknown extra key refuses
  // the file.
  if (object.members.size() != 2) return std::nullopt;  // keys are unique after parse
  const json::Value* version = object.find("version");
  const json::Value* shortcut = object.find("shortcut");
  if (version == nullptr || shortcut == nullptr) return std::nullopt;
  // The range is checked before the cast below; otherwise 65537 would wrap to 1 and pass as the
  // current version.
  if (!version->is(json::Kind::Integer) || !version->u64 ||
      *version->u64 > std::numeric_limits<std::uint16_t>::max())
    return std::nullopt;
  auto preferences = contracts::read_value<contracts::ShortcutPreferences>(*shortcut);
  if (!preferences.ok()) return std::nullopt;
  return SettingsFile{static_cast<std::uint16_t>(*version->u64), std::move(preferences).value()};
}

LoadedSettings load_settings(const std::filesystem::path& path, vault_files::Syscalls& sys) {
  struct stat metadata {};
  // A failed stat gives default preferences without an error, so a first start with no file
  // reports no problem.
  if (sys.stat(path.c_str(), &metadata) != 0) return {};
  auto bytes = vault_files::read_bounded(path, vault_files::kPreferenceFileLimit, sys);
  if (!bytes.ok()) return {{}, bytes.error().to_string()};
  const std::string_view text(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size());
  const auto file = parse_settings(text);
  if (!file) return {{}, std::string("Shortcut settings are invalid; the file has been kept.")};
  // Reached only when the whole file parsed: a version 2 file with the same shape gets this
  // message, one with a different shape the message above.
  if (file->version != kSettingsVersion)
    return {{}, std::string("Shortcut settings version is unsupported.")};
  return {file->shortcut, std::nullopt};
}

}  // namespace tarnwick::desktop_shortcut
