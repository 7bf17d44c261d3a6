/*
 * Proves that the shared container can be used by putting one random file through create, write,
 * flush, close, read and remove. verify_access prepares the folder and the name, round_trip does
 * the writing and reading, and the removal runs whether or not the round trip worked. Each step
 * reports its own failure text.
 */
#include "diagnostics/shared_storage_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include "common/hex.h"
#include "diagnostics/cleanup_on_unwind.h"
#include "diagnostics/probe_files.h"

namespace tarnwick::shared_storage {

namespace {

using Id = std::array<std::uint8_t, 16>;

// Writes the id to a new file and reads it back: nothing on success, else the failure text.
std::optional<std::string> round_trip(diagnostics::ProbeFile file, vault_files::Syscalls& files,
                                      const std::filesystem::path& path, const Id& id) {
  // The file is flushed and closed before it is opened again by path, so the read goes through a
  // new descriptor. An early return destroys file, which closes it before the caller removes it.
  if (auto written = file.write_all(id); !written.ok()) return diagnostics::os_error_text(written.error());
  if (auto synced = file.sync(); !synced.ok()) return diagnostics::os_error_text(synced.error());
  if (auto closed = file.close(); !closed.ok()) return diagnostics::os_error_text(closed.error());
  auto contents = diagnostics::read_whole_file(files, path);
  if (!contents.ok()) return diagnostics::os_error_text(contents.error());
  // Compares lengths as well, so a truncated or longer file fails.
  if (!std::equal(contents->begin(), contents->end(), id.begin(), id.end())) {
    return "The shared storage round trip failed.";
  }
  return std::nullopt;
}

}  // namespace

diagnostics::CheckResult verify_access(const ContainerResolver& container, RandomSource& random,
                                       vault_files::Syscalls& files) {
  auto root = container();
  if (!root.ok()) return err(std::move(root).error());
  const auto folder = *root / "Tarnwick" / "Diagnostics";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return err(error.message());

  Id id{};
  if (!random.fill(id)) return err(std::string("Could not generate a shared storage probe ID."));
  // The 16 random bytes become 32 hex digits, which keeps names of separate runs apart.
  const auto path = folder / ("access-" + hex::encode(id) + ".probe");
  auto file = diagnostics::ProbeFile::create_new(files, path);
  // Returns before remove exists, so a file that was already there under this name is not deleted.
  if (!file.ok()) return err(diagnostics::os_error_text(file.error()));

  // Captures by reference, so it must not outlive this call. It is both called in the body and
  // handed to cleanup_on_unwind.
  const auto remove = [&]() -> Result<void, std::string> {
    if (auto removed = diagnostics::remove_file(files, path); !removed.ok()) {
      return err(diagnostics::os_error_text(removed.error()));
    }
    return {};
  };
  return diagnostics::cleanup_on_unwind(
      [&]() -> diagnostics::CheckResult {
        const std::optional<std::string> failed = round_trip(std::move(file).value(), files, path, id);
        // Removal comes before the round trip's failure is reported, so that a failed run leaves
        // no file behind. If both fail, the removal's text is the one returned.
        TARNWICK_TRY(remove());
        if (failed) return err(*failed);
        struct stat info {};
        // A successful stat means that the name is still present despite the unlink that reported
        // success.
        if (files.stat(path.c_str(), &info) == 0) {
          return err(std::string("The synthetic shared storage file still exists."));
        }
        return std::vector<std::string>{"Authorized shared container: " + root->string(),
                                        "Synthetic shared file write/read/remove passed."};
      },
      remove);
}

}  // namespace tarnwick::shared_storage
