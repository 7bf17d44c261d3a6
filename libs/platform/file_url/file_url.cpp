/*
 * Checks URLs, paths and names before they reach GIO or the file system, and reports bundle values
 * and the kernel version. In the opening functions the Launcher is called last, so a refusal sends
 * nothing. local_file_path only turns a file URL into a path and asks a VolumeProbe about it,
 * while open_local_document inspects the file itself and asks no probe; a caller that needs both
 * checks runs them in that order. Failures come back as false or an empty optional, without a
 * reason.
 */
#include "platform/file_url/file_url.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/utf8.h"
#include "platform/bundle_info.h"

namespace tarnwick::file_url {
namespace {

constexpr std::size_t kMaxFileUrlBytes = 16384;

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFreeDeleter>;
struct GUriDeleter {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, GUriDeleter>;

class GioLauncher final : public Launcher {
 public:
  bool open_uri(const std::string& uri) override {
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return ok != FALSE;
  }
};

// Network file systems by their statfs magic numbers.
constexpr std::array<std::uint32_t, 11> kRemoteFilesystems = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x5346414F,  // AFS
    0x73757245,  // Coda
    0x564C,      // NCP
    0x01021997,  // 9P
    0x00C36400,  // Ceph
    0x013111A8,  // IBRIX
    0x6B414653,  // kAFS
};

class StatfsVolumeProbe final : public VolumeProbe {
 public:
  // A failed statfs, for example on a path that does not exist, gives nullopt rather than a guess.
  // A type missing from the table counts as local, so a further network file system needs an entry
  // there.
  std::optional<bool> is_local(const std::string& path) override {
    struct statfs fs {};
    if (statfs(path.c_str(), &fs) != 0) return std::nullopt;
    // f_type is a signed type whose width depends on the platform; in 32 unsigned bits a magic
    // number with its top bit set, such as 0xFF534D42, still compares equal.
    const auto type = static_cast<std::uint32_t>(fs.f_type);
    for (const auto remote : kRemoteFilesystems)
      if (type == remote) return false;
    return true;
  }
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Only characters a URI may contain as written (RFC 3986); spaces, controls and non-ASCII
// bytes make the text unparsable, as a strict URL parser treats them.
bool uri_characters_only(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) return false;
    if (std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// The scheme as written: the text before the first ':'.
std::string_view written_scheme(std::string_view url) {
  const auto colon = url.find(':');
  return colon == std::string_view::npos ? std::string_view{} : url.substr(0, colon);
}

}  // namespace

Launcher& desktop_launcher() {
  static GioLauncher launcher;
  return launcher;
}

VolumeProbe& statfs_volume_probe() {
  static StatfsVolumeProbe probe;
  return probe;
}

bool open_https_url(std::string_view url, Launcher& launcher) {
  if (!uri_characters_only(url) || written_scheme(url) != "https") return false;
  const std::string text(url);
  UriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return false;
  const char* host = g_uri_get_host(uri.get());
  if (host == nullptr || *host == '\0') return false;
  return launcher.open_uri(text);
}

std::optional<std::string> local_file_path(std::string_view url, VolumeProbe& volumes) {
  if (url.size() > kMaxFileUrlBytes || has_nul(url)) return std::nullopt;
  if (!uri_characters_only(url)) return std::nullopt;
  const std::string text(url);
  // Parse without decoding so that the decoded path can be checked for NUL bytes here.
  UriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri || g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), "file") != 0) return std::nullopt;
  const char* host = g_uri_get_host(uri.get());
  if (host != nullptr && *host != '\0' && std::strcmp(host, "localhost") != 0) return std::nullopt;
  // A file name that contains ? or # must arrive as %3F or %23; written plainly, the rest of the
  // name would be split off and the path would point to another file.
  if (g_uri_get_query(uri.get()) != nullptr || g_uri_get_fragment(uri.get()) != nullptr) return std::nullopt;

  const char* encoded = g_uri_get_path(uri.get());
  if (encoded == nullptr || encoded[0] != '/') return std::nullopt;
  // Decoding to bytes keeps the length, so a %00 does not shorten the result. A malformed escape
  // gives null.
  GBytes* decoded = g_uri_unescape_bytes(encoded, -1, nullptr, nullptr);
  if (decoded == nullptr) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(decoded, &size));
  // Copied with its explicit size, and before the unref gives up the bytes that data points to.
  std::string path(data == nullptr ? "" : data, size);
  g_bytes_unref(decoded);
  if (has_nul(path) || !utf8::is_valid(path)) return std::nullopt;

  // Dot segments are resolved the way a file URL's path is normalised.
  GString canonical(g_canonicalize_filename(path.c_str(), "/"));
  path = canonical.get();
  // Only a definite yes passes: nullopt, when the probe cannot tell, is refused like a remote
  // volume.
  if (volumes.is_local(path) != std::optional<bool>(true)) return std::nullopt;
  return path;
}

bool open_local_document(const std::string& path, Launcher& launcher) {
  // c_str() would end at an embedded NUL, so the system calls would look at a shorter path than
  // the one passed in.
  if (has_nul(path) || !utf8::is_valid(path)) return false;
  struct stat link_info {};
  struct stat target_info {};
  // lstat looks at the last path component itself and so finds a link there; links among the
  // parent directories are followed.
  if (lstat(path.c_str(), &link_info) != 0 || S_ISLNK(link_info.st_mode)) return false;
  // Directories, pipes, sockets and devices are refused.
  if (stat(path.c_str(), &target_info) != 0 || !S_ISREG(target_info.st_mode)) return false;
  GError* error = nullptr;
  // g_filename_to_uri accepts absolute paths only, so a relative path ends in the false below. It
  // also escapes characters such as spaces and #.
  GString uri(g_filename_to_uri(path.c_str(), nullptr, &error));
  if (!uri) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  return launcher.open_uri(uri.get());
}

std::optional<std::string> application_group_path(std::string_view identifier,
                                                  const std::filesystem::path& data_root) {
  // The explicit length 3 keeps the NUL in the set; without it the view would end before that
  // character. Refusing the slash also matters for the join below, where an absolute right-hand
  // side would replace data_root.
  if (identifier.empty() || identifier.find_first_of(std::string_view("*/\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  if (data_root.empty() || !data_root.is_absolute()) return std::nullopt;
  return (data_root / std::string(identifier)).string();
}

std::optional<std::string> application_group_path(std::string_view identifier) {
  return application_group_path(identifier, g_get_user_data_dir());
}

std::optional<std::string> installed_bundle_value(std::string_view key) {
  std::string_view value;
  if (key == "CFBundleVersion") {
    value = bundle_info::kBundleVersion;
  } else if (key == "CFBundleShortVersionString") {
    value = bundle_info::kShortVersion;
  } else if (key == "NSHumanReadableCopyright") {
    value = bundle_info::kCopyright;
  } else {
    return std::nullopt;
  }
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// Reads up to three numbers and stops at the first character that does not fit, leaving the
// remaining parts 0: "5.15-rc3" stores 5 and 15, stops at the hyphen and gives "5.15.0".
std::string version_from_release(std::string_view release) {
  unsigned long parts[3] = {0, 0, 0};
  std::size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    if (i >= release.size() || release[i] < '0' || release[i] > '9') break;
    unsigned long v = 0;
    // The bound on v stops a long run of digits before the multiplication can overflow: v is at
    // most 99999999 on entry and so at most 999999999 after the step.
    while (i < release.size() && release[i] >= '0' && release[i] <= '9' && v < 100000000) {
      v = v * 10 + static_cast<unsigned long>(release[i] - '0');
      ++i;
    }
    parts[k] = v;
    if (i >= release.size() || release[i] != '.') break;
    ++i;
  }
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string operating_system_version() {
  struct utsname info {};
  if (uname(&info) != 0) return "0.0.0";
  return version_from_release(info.release);
}

bool open_apple_update_application(std::string_view) { return false; }

}  // namespace tarnwick::file_url
