/*
 * Converts the menu-bar-only flag to and from a small versioned JSON file. Loading checks the
 * file's presence, reads a bounded number of bytes, parses them strictly and only then compares
 * the version. Saving prepares the folder, serializes and hands the bytes to an atomic write. Both
 * directions share kSettingsVersion, so text written here passes the checks made on loading.
 */
#include "shell/appearance/preferences.h"

#include <sys/stat.h>

#include <limits>
#include <span>
#include <system_error>

#include "adapters/vault_files/atomic_file.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "core/domain/io_error_kind.h"

namespace tarnwick::appearance {

std::string serialize_preferences(bool menu_bar_only) {
  json::Writer w;
  w.begin_object();
  w.key("version").uint(kSettingsVersion);
  w.key("menu_bar_only").boolean(menu_bar_only);
  w.end_object();
  return std::move(w).str();
}

std::optional<PreferencesFile> parse_preferences(std::string_view text) {
  auto parsed = json::parse(text, json::Limits{vault_files::kPreferenceFileLimit, 2});
  if (!parsed.ok() || !parsed.value().is(json::Kind::Object)) return std::nullopt;
  const auto& object = parsed.value();
  // Together with the two lookups below, a count of exactly two rules out any extra key; the order
  // of the keys does not matter.
  if (object.members.size() != 2) return std::nullopt;  // keys are unique after parse
  const json::Value* version = object.find("version");
  const json::Value* flag = object.find("menu_bar_only");
  if (version == nullptr || flag == nullptr) return std::nullopt;
  // The range is checked before the cast below: 65537 would otherwise wrap to 1 and pass as the
  // current version.
  if (!version->is(json::Kind::Integer) || !version->u64 ||
      *version->u64 > std::numeric_limits<std::uint16_t>::max())
    return std::nullopt;
  if (!flag->is(json::Kind::Boolean)) return std::nullopt;
  return PreferencesFile{static_cast<std::uint16_t>(*version->u64), flag->boolean};
}

Result<bool, std::string> load_preferences(const std::filesystem::path& path, vault_files::Syscalls& sys) {
  struct stat metadata {};
  // Any stat failure counts as no saved choice, so a first start gives true rather than an error.
  if (sys.stat(path.c_str(), &metadata) != 0) return true;
  auto bytes = vault_files::read_bounded(path, vault_files::kPreferenceFileLimit, sys);
  if (!bytes.ok()) return err(bytes.error().to_string());
  // Only a view into bytes, which must stay alive until parsing is done.
  const std::string_view text(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size());
  const auto file = parse_preferences(text);
  if (!file) return err(std::string(kSettingsInvalid));
  // Kept apart from parsing so that a well-formed file with version 2 is reported as unsupported,
  // not as invalid.
  if (file->version != kSettingsVersion) return err(std::string(kSettingsUnsupported));
  return file->menu_bar_only;
}

Result<void, std::string> NativeBackend::save(const std::filesystem::path& path, bool menu_bar_only) {
  if (!path.has_filename()) return err(std::string("Appearance settings location is invalid."));
  const std::filesystem::path directory = path.parent_path();  // empty: the current directory
  std::error_code ec;
  if (!directory.empty()) std::filesystem::create_directories(directory, ec);
  // ec stays clear when there is no parent folder to create or the folder already exists.
  if (ec) {
    return err("Could not prepare appearance settings: " +
               std::string(core::to_string(core::io_error_kind_from_errno(ec.value()))));
  }
  const std::string contents = serialize_preferences(menu_bar_only);
  // Points into contents, which therefore has to outlive the write.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(contents.data());
  auto written = vault_files::atomic_write(path, std::span(bytes, contents.size()), random_, sys_);
  if (!written.ok()) return err(written.error().to_string());
  return {};
}

}  // namespace tarnwick::appearance
