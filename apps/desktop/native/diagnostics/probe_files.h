// The few file operations of the checks, all through the vault files' system-call seam so
// that a test can fail any single step. Failures carry the operating-system error number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "adapters/vault_files/syscalls.h"
#include "common/result.h"

namespace tarnwick::diagnostics {

// The operating system's text of an error number ("No such file or directory").
std::string os_error_text(int error_number);

// An open descriptor, closed when it goes away.
class ProbeFile {
 public:
  // Creates `path` exclusively for writing, with the default mode (0666 before the umask).
  static Result<ProbeFile, int> create_new(vault_files::Syscalls& files, const std::filesystem::path& path);
  ProbeFile(ProbeFile&& other) noexcept : files_(other.files_), fd_(std::exchange(other.fd_, -1)) {}
  ProbeFile& operator=(ProbeFile&&) = delete;
  ~ProbeFile();

  // Writes all of `bytes`, resuming after short or interrupted writes.
  Result<void, int> write_all(std::span<const std::uint8_t> bytes);
  // Flushes data and metadata to storage.
  Result<void, int> sync();
  // Closes now; a failure of the close is reported.
  Result<void, int> close();

 private:
  ProbeFile(vault_files::Syscalls& files, int fd) : files_(&files), fd_(fd) {}
  vault_files::Syscalls* files_;
  int fd_;
};

// The whole contents of a file.
Result<std::vector<std::uint8_t>, int> read_whole_file(vault_files::Syscalls& files, const std::filesystem::path& path);

// Removes a file.
Result<void, int> remove_file(vault_files::Syscalls& files, const std::filesystem::path& path);

}  // namespace tarnwick::diagnostics
