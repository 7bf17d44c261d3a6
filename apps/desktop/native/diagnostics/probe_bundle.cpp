/*
 * Decides from the files beside an executable whether it runs as a startup probe, and builds such
 * probe copies. create_startup_probe_bundle writes the identity file that bundle_of later reads
 * back, and both sides apply is_startup_probe_identifier, so a bundle made here is recognised when
 * its copy runs. An unreadable or oversized identity file leaves the bundle without an identifier,
 * which counts as not a probe.
 */
#include "diagnostics/probe_bundle.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <system_error>

namespace tarnwick::login_item {

namespace {

constexpr std::size_t kUuidLength = 36;
// Offsets in the 8-4-4-4-12 form: 8 digits put the first hyphen at 8, then 8 + 1 + 4 = 13, 18 and
// 23.
constexpr std::array<std::size_t, 4> kHyphens = {8, 13, 18, 23};
// More than any identifier: a larger identity file names no bundle of ours.
constexpr std::size_t kIdentityFileLimit = 256;

std::optional<std::string> read_identifier(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit, so a file of exactly 256 bytes (accepted) differs from a longer
  // one, which fills all 257 and is refused.
  std::string text(kIdentityFileLimit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kIdentityFileLimit) return std::nullopt;
  // Drops a single newline, as an editor may add; a "\r\n" ending keeps its '\r' and so fails the
  // exact length test. An empty file gives an empty identifier, not nullopt.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

RunningBundle bundle_of(const std::filesystem::path& executable) {
  RunningBundle bundle;
  bundle.executable = executable;
  bundle.path = executable.parent_path();
  bundle.identifier = read_identifier(bundle.path / kBundleIdentityFile);
  return bundle;
}

RunningBundle running_bundle() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return bundle_of(executable);
}

bool is_startup_probe_identifier(std::string_view identifier) {
  if (identifier.size() != kProbeIdentifierPrefix.size() + kUuidLength || !identifier.starts_with(kProbeIdentifierPrefix)) {
    return false;
  }
  const std::string_view uuid = identifier.substr(kProbeIdentifierPrefix.size());
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const bool hyphen_place = std::find(kHyphens.begin(), kHyphens.end(), i) != kHyphens.end();
    // The cast matters: isxdigit is undefined for negative char values, which bytes above 0x7f can
    // be.
    const bool ok = hyphen_place ? uuid[i] == '-' : std::isxdigit(static_cast<unsigned char>(uuid[i])) != 0;
    if (!ok) return false;
  }
  return true;
}

bool is_startup_probe_bundle(const RunningBundle& bundle) {
  return bundle.identifier && is_startup_probe_identifier(*bundle.identifier);
}

Result<std::filesystem::path, std::string> probe_bundle_directory(const RunningBundle& bundle) {
  if (!is_startup_probe_bundle(bundle)) return err(std::string("Only an isolated probe bundle may use a probe directory."));
  // An empty path or the bare root has no directory above it to answer with.
  if (!bundle.path.has_relative_path()) return err(std::string("The probe bundle directory is invalid."));
  return bundle.path.parent_path();
}

Result<std::filesystem::path, std::string> create_startup_probe_bundle(const std::filesystem::path& parent,
                                                                       const std::filesystem::path& executable,
                                                                       std::string_view uuid) {
  const std::string identifier = std::string(kProbeIdentifierPrefix) + std::string(uuid);
  // Checked before the disk is touched; as a valid UUID has only hex digits and hyphens, the
  // folder name cannot lead out of parent.
  if (!is_startup_probe_identifier(identifier)) return err(std::string("The probe bundle identifier is invalid."));
  const auto bundle = parent / identifier;
  std::error_code error;
  std::filesystem::create_directories(bundle, error);
  const auto copy = bundle / executable.filename();
  if (!error) std::filesystem::copy_file(executable, copy, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return err(error.message());
  // Written last, after the copy has succeeded. The stream is tested after close, because buffered
  // bytes may fail to reach the file only then.
  std::ofstream identity(bundle / kBundleIdentityFile, std::ios::binary | std::ios::trunc);
  identity << identifier;
  identity.close();
  if (!identity) return err(std::string("The probe bundle identity could not be written."));
  return copy;
}

}  // namespace tarnwick::login_item
