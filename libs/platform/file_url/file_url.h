// Narrow, validating wrappers around opening pages and documents, file URLs, the
// application-group container, bundle values and the system version. Refused input never
// reaches the system; results are plain flags or optional texts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::file_url {

// Hands a URI to the desktop's default handler; tests record instead.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual bool open_uri(const std::string& uri) = 0;
};
// GIO's default handler for the URI's scheme or the file's content type.
Launcher& desktop_launcher();

// Whether the file system holding a path is on this machine; nullopt when unknown.
class VolumeProbe {
 public:
  virtual ~VolumeProbe() = default;
  virtual std::optional<bool> is_local(const std::string& path) = 0;
};
// statfs, with network file systems counted as remote.
VolumeProbe& statfs_volume_probe();

// Opens a web page; only the scheme "https", as written, is accepted.
bool open_https_url(std::string_view url, Launcher& launcher = desktop_launcher());

// The local path of a file URL on a local volume (host absent, empty or "localhost").
std::optional<std::string> local_file_path(std::string_view url, VolumeProbe& volumes = statfs_volume_probe());

// Opens a regular file (not a symbolic link) with its default application.
bool open_local_document(const std::string& path, Launcher& launcher = desktop_launcher());

// The application-group container: <XDG data directory>/<identifier>. Not created here.
std::optional<std::string> application_group_path(std::string_view identifier);
std::optional<std::string> application_group_path(std::string_view identifier,
                                                  const std::filesystem::path& data_root);

// Build-time bundle values for "CFBundleVersion", "CFBundleShortVersionString" and
// "NSHumanReadableCopyright"; nothing for any other key or an unset value.
std::optional<std::string> installed_bundle_value(std::string_view key);

// The kernel's version as major.minor.patch.
std::string operating_system_version();
// Parses a kernel release text ("6.1.0-18-amd64" -> "6.1.0"); missing numbers are 0.
std::string version_from_release(std::string_view release);

// The store applications do not exist here: always false, without asking the system.
bool open_apple_update_application(std::string_view bundle_identifier);

}  // namespace tarnwick::file_url
