/*
 * Reads and writes the text of the language settings file. load_preference goes from stat to a
 * bounded read, then through parse_preferences, and last to the version and language checks; the
 * first step that fails decides the answer, which is then "system" with or without a reason.
 * serialize_preferences builds text in the form that parse_preferences accepts.
 */
#include "localization/preferences.h"

#include <sys/stat.h>

#include <limits>

#include "adapters/vault_files/atomic_file.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "localization/languages.h"

namespace tarnwick::localization {

std::string serialize_preferences(std::string_view language) {
  json::Writer w;
  w.begin_object();
  w.key("version").uint(kSettingsVersion);
  w.key("language").string(language);
  w.end_object();
  return std::move(w).str();
}

std::optional<PreferencesFile> parse_preferences(std::string_view text) {
  auto parsed = json::parse(text, json::Limits{vault_files::kPreferenceFileLimit, 2});
  if (!parsed.ok() || !parsed.value().is(json::Kind::Object)) return std::nullopt;
  const auto& object = parsed.value();
  // With exactly two members, finding both names below also rules out any unknown one.
  if (object.members.size() != 2) return std::nullopt;  // keys are unique after parse
  const json::Value* version = object.find("version");
  const json::Value* language = object.find("language");
  if (version == nullptr || language == nullptr) return std::nullopt;
  // The range is checked before the narrowing cast: 65537 would otherwise become 1 and pass as the
  // current version.
  if (!version->is(json::Kind::Integer) || !version->u64 ||
      *version->u64 > std::numeric_limits<std::uint16_t>::max())
    return std::nullopt;
  if (!language->is(json::Kind::String)) return std::nullopt;
  return PreferencesFile{static_cast<std::uint16_t>(*version->u64), language->text};
}

LoadedPreference load_preference(const std::filesystem::path& path, vault_files::Syscalls& sys) {
  const std::string system(kSystemPreference);
  struct stat metadata {};
  // Any stat failure counts as no saved file, so a first start reports no error.
  if (sys.stat(path.c_str(), &metadata) != 0) return {system, std::nullopt};

  auto bytes = vault_files::read_bounded(path, vault_files::kPreferenceFileLimit, sys);
  if (!bytes.ok()) return {system, bytes.error().to_string()};
  const std::string_view text(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size());
  const auto file = parse_preferences(text);
  if (!file) return {system, std::string(kSettingsInvalid)};
  // Well-formed text can still fail here: version 2 with "fr" gives kSettingsUnsupported.
  if (file->version != kSettingsVersion ||
      (file->language != kSystemPreference && !supported(file->language)))
    return {system, std::string(kSettingsUnsupported)};
  return {file->language, std::nullopt};
}

}  // namespace tarnwick::localization
