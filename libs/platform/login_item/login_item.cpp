/*
 * Switches starting at login on and off by writing or deleting one desktop entry file, and works
 * out the state by reading that file afresh on each query. The file path comes from the target
 * alone, so status and change agree when both get the same target. The program path is quoted on
 * writing; reading undoes this in the order of a launcher, first field codes and then shell
 * splitting, before it checks that the program can run. Failures come back as text built from
 * errno or a GLib error.
 */
#include "platform/login_item/login_item.h"

#include <errno.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "platform/bundle_info.h"

namespace tarnwick::login_item {
namespace {

constexpr const char* kGroup = "Desktop Entry";

struct KeyFileDeleter {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

std::filesystem::path entry_path(const LoginItemTarget& target) {
  return target.autostart_directory / (target.application_id + ".desktop");
}

// The system error text, in the form the callers show for login-item failures.
std::string native_error(int code, std::string_view domain) {
  return "Service Management error " + std::to_string(code) + " (" + std::string(domain) + ").";
}

// Takes over the error and frees it, so the caller must not touch it afterwards.
std::string native_error(GError* error) {
  std::string text = native_error(error->code, g_quark_to_string(error->domain));
  g_error_free(error);
  return text;
}

// Quoting of an Exec argument: double quotes, with ", `, $ and \ escaped, and % doubled, since
// launchers expand field codes (%f, %u, ...) anywhere in the line before they split it.
std::string exec_quote(std::string_view argument) {
  // For example, /opt/50% $x becomes "/opt/50%% \$x", with the outer quotes included.
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// An Exec line as a launcher sees it at login, with no files to pass: %% is a percent sign and
// every other field code expands to nothing.
std::string expand_field_codes(std::string_view exec) {
  std::string out;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] != '%') {
      // The increment steps over the character after the percent sign: "app %u 5%%" gives "app
      // 5%", and a lone % at the end is dropped.
      out.push_back(exec[i]);
    } else if (++i < exec.size() && exec[i] == '%') {
      out.push_back('%');
    }
  }
  return out;
}

// The regular-file test is needed because access() with X_OK also succeeds for a directory that
// can be entered.
bool is_executable_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

const char* state_name(LoginItemState state) {
  switch (state) {
    case LoginItemState::NotRegistered:
      return "NotRegistered";
    case LoginItemState::Enabled:
      return "Enabled";
    case LoginItemState::RequiresApproval:
      return "RequiresApproval";
    case LoginItemState::NotFound:
      return "NotFound";
  }
  // Reached only by a value outside the enumerators.
  return "NotFound";
}

LoginItemTarget running_application() {
  LoginItemTarget target;
  target.autostart_directory = std::filesystem::path(g_get_user_config_dir()) / "autostart";
  target.application_id = bundle_info::kApplicationId;
  // With an error code passed, a failed read of the link leaves the path empty instead of
  // throwing.
  std::error_code ec;
  target.executable = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  return target;
}

// Answers NotRegistered for an absent or switched-off entry, NotFound for one that is there but
// cannot start a program, and an error when the file could not be loaded for another reason.
// RequiresApproval is not used here.
Result<std::optional<LoginItemState>, std::string> login_item_status(const LoginItemTarget& target) {
  const auto path = entry_path(target);
  KeyFile file(g_key_file_new());
  GError* error = nullptr;
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, &error)) {
    const bool absent = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    if (absent) {
      g_error_free(error);
      return std::optional(LoginItemState::NotRegistered);
    }
    if (error->domain == G_KEY_FILE_ERROR) {
      // An entry the autostart service cannot read does not start anything.
      g_error_free(error);
      return std::optional(LoginItemState::NotFound);
    }
    return err(native_error(error));
  }
  // Desktop sessions skip hidden and disabled entries.
  if (g_key_file_get_boolean(file.get(), kGroup, "Hidden", nullptr) ||
      (g_key_file_has_key(file.get(), kGroup, "X-GNOME-Autostart-enabled", nullptr) &&
       !g_key_file_get_boolean(file.get(), kGroup, "X-GNOME-Autostart-enabled", nullptr))) {
    return std::optional(LoginItemState::NotRegistered);
  }
  gchar* exec = g_key_file_get_string(file.get(), kGroup, "Exec", nullptr);
  gchar** argv = nullptr;
  // argv stays null when there is no Exec value or it does not parse; the test below then stops
  // before argv[0], and g_strfreev() accepts null.
  const bool parsed =
      exec != nullptr && g_shell_parse_argv(expand_field_codes(exec).c_str(), nullptr, &argv, nullptr);
  g_free(exec);
  const bool runnable = parsed && argv[0] != nullptr && is_executable_file(argv[0]);
  g_strfreev(argv);
  return std::optional(runnable ? LoginItemState::Enabled : LoginItemState::NotFound);
}

Result<void, std::string> set_login_item_enabled(bool enabled, const LoginItemTarget& target) {
  const auto path = entry_path(target);
  if (!enabled) {
    // A file that is already gone counts as success, so switching off twice is fine.
    if (g_unlink(path.c_str()) != 0 && errno != ENOENT) return err(native_error(errno, "POSIX"));
    return {};
  }
  // The mode applies to folders created here; existing ones keep theirs.
  if (g_mkdir_with_parents(target.autostart_directory.c_str(), 0700) != 0) {
    return err(native_error(errno, "POSIX"));
  }
  // Built from scratch and not merged with the old file, so a Hidden key left in an earlier entry
  // does not survive and keep the item off.
  KeyFile file(g_key_file_new());
  g_key_file_set_string(file.get(), kGroup, "Type", "Application");
  g_key_file_set_string(file.get(), kGroup, "Name", "Tarnwick");
  // GKeyFile escapes backslashes once more when it stores a string and undoes that when it reads
  // one, so exec_quote() need not allow for it.
  g_key_file_set_string(file.get(), kGroup, "Exec", exec_quote(target.executable).c_str());
  g_key_file_set_boolean(file.get(), kGroup, "X-GNOME-Autostart-enabled", TRUE);
  gsize size = 0;
  gchar* data = g_key_file_to_data(file.get(), &size, nullptr);
  GError* error = nullptr;
  // Written whole or not at all, flushed before it counts, owner-only.
  const gboolean ok = g_file_set_contents_full(
      path.c_str(), data, static_cast<gssize>(size),
      static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE), 0600,
      &error);
  g_free(data);
  if (!ok) return err(native_error(error));
  return {};
}

Result<void, std::string> open_login_items(const LoginItemTarget& target, file_url::Launcher& launcher) {
  // The folder may not exist when nothing was ever registered, and there would be nothing to show.
  if (g_mkdir_with_parents(target.autostart_directory.c_str(), 0700) != 0) {
    return err(native_error(errno, "POSIX"));
  }
  gchar* uri = g_filename_to_uri(target.autostart_directory.c_str(), nullptr, nullptr);
  const bool opened = uri != nullptr && launcher.open_uri(uri);
  g_free(uri);
  // There is no errno to report here, so the text reads "Service Management error -1 (autostart)."
  if (!opened) return err(native_error(-1, "autostart"));
  return {};
}

}  // namespace tarnwick::login_item
