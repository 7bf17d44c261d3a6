/*
 * Replaces whole files and reads them up to a limit, with each system call made through the
 * Syscalls object the caller passes. atomic_write fills a temporary file beside the target,
 * renames it over the target and hands the directory to sync_directory; the contents must be
 * flushed before the rename, or a crash could leave the target's name on incomplete data. The
 * helpers return error numbers as plain values, which io turns into a VaultError, so a later close
 * cannot overwrite errno first.
 */
#include "adapters/vault_files/atomic_file.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <string>

#include "common/hex.h"

namespace tarnwick::vault_files {
namespace {

using core::VaultError;
using Kind = core::VaultError::Kind;

constexpr std::string_view kTempPrefix = ".write-";

int retry_fsync(Syscalls& sys, int fd) {
  for (;;) {
    if (sys.fsync(fd) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// 0, or the error number of the failed write (ENOSPC, ...); -1 for a write of 0 bytes.
constexpr int kWriteZero = -1;
int write_all(Syscalls& sys, int fd, std::span<const std::uint8_t> bytes) {
  // A write may take fewer bytes than offered: if 4 of 10 are taken, the span shrinks to the last
  // 6 and the loop goes on. Empty input returns 0 without a write.
  while (!bytes.empty()) {
    const ssize_t n = sys.write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return kWriteZero;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

// Closes the temporary file and removes it after a failed step.
VaultError abandon(Syscalls& sys, int fd, const std::string& temp, VaultError error) {
  // Both results are dropped, so the caller gets the error of the step that failed.
  sys.close(fd);
  sys.unlink(temp.c_str());
  return error;
}

}  // namespace

bool holds_zero_byte(const std::filesystem::path& path) {
  // A system call stops at the first zero byte of c_str(), so without this check it would act on a
  // shorter path.
  return path.native().find('\0') != std::string::npos;
}

std::optional<std::filesystem::path> parent_directory(const std::filesystem::path& path) {
  if (path.empty() || !path.has_relative_path()) return std::nullopt;
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  return parent;
}

VaultError io(int error_number) {
  return VaultError::file_operation_failed(core::io_error_kind_from_errno(error_number));
}

core::Result<void> sync_directory(const std::filesystem::path& directory, Syscalls& sys) {
  if (holds_zero_byte(directory))
    return core::fail(VaultError::file_operation_failed(core::IoErrorKind::InvalidInput));
  const int fd = sys.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return core::fail(io(errno));
  const int rc = retry_fsync(sys, fd);
  sys.close(fd);
  if (rc != 0) return core::fail(io(rc));
  return {};
}

core::Result<void> atomic_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                RandomSource& random, Syscalls& sys) {
  const auto parent = parent_directory(target);
  if (!parent) return core::fail(VaultError(Kind::InvalidVaultManifest));

  std::array<std::uint8_t, 16> name{};
  if (!random.fill(name)) return core::fail(VaultError(Kind::RandomUnavailable));
  // The name is in the target's own directory because rename cannot move a file across file
  // systems.
  const std::string temp = (*parent / (std::string(kTempPrefix) + hex::encode(name))).native();

  if (holds_zero_byte(target) || holds_zero_byte(*parent)) {
    return core::fail(VaultError::file_operation_failed(core::IoErrorKind::InvalidInput));
  }
  const int fd = sys.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // With O_EXCL a name already in use fails here, and nothing is unlinked because this call
  // created no file.
  if (fd < 0) return core::fail(io(errno));

  if (const int rc = write_all(sys, fd, bytes); rc != 0) {
    const VaultError error =
        rc == kWriteZero ? VaultError::file_operation_failed(core::IoErrorKind::WriteZero) : io(rc);
    return core::fail(abandon(sys, fd, temp, error));
  }
  if (const int rc = retry_fsync(sys, fd); rc != 0) return core::fail(abandon(sys, fd, temp, io(rc)));
  if (sys.rename(temp.c_str(), target.c_str()) != 0) return core::fail(abandon(sys, fd, temp, io(errno)));
  // The temporary name is gone after the rename, so abandon's unlink does not touch the target.
  if (auto synced = sync_directory(*parent, sys); !synced.ok()) {
    return core::fail(abandon(sys, fd, temp, std::move(synced).error()));
  }
  sys.close(fd);
  return {};
}

core::Result<std::vector<std::uint8_t>> read_bounded(const std::filesystem::path& path, std::size_t limit,
                                                     Syscalls& sys) {
  if (holds_zero_byte(path))
    return core::fail(VaultError::file_operation_failed(core::IoErrorKind::InvalidInput));
  const int fd = sys.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return core::fail(io(errno));
  // Closes the descriptor on each return below, and also if growing the vector throws.
  struct Closer {
    Syscalls& sys;
    int fd;
    ~Closer() { sys.close(fd); }
  } closer{sys, fd};

  struct stat info {};
  if (sys.fstat(fd, &info) != 0) return core::fail(io(errno));
  if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > limit) {
    return core::fail(VaultError(Kind::RecordTooLarge));
  }

  // One byte past the limit tells a full file from one too large: with limit 4096, cap is 4097,
  // and reaching it means refusal. SIZE_MAX is kept as it is, since adding 1 would wrap to 0 and
  // nothing would be read.
  const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  std::vector<std::uint8_t> out;
  out.reserve(std::min<std::size_t>(cap, static_cast<std::size_t>(info.st_size) + 1));
  std::array<std::uint8_t, 4096> chunk{};
  while (out.size() < cap) {
    const std::size_t want = std::min(chunk.size(), cap - out.size());
    const ssize_t n = sys.read(fd, chunk.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(io(errno));
    }
    if (n == 0) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
  }
  if (out.size() > limit) return core::fail(VaultError(Kind::RecordTooLarge));
  return out;
}

}  // namespace tarnwick::vault_files
