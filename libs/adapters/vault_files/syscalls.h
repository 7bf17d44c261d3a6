// The one seam between the vault's file code and the operating system.
//
// Every file-system call of atomic writes, bounded reads and staged vault creation goes
// through a Syscalls object, so a test can make any single call fail (CI runs as root,
// where permissions cannot simulate failures). Each method has the POSIX contract of the
// call it names: -1 (or a negative count) with errno set on failure. The base class makes
// the real calls; a test overrides only what it needs.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace tarnwick::vault_files {

class Syscalls {
 public:
  virtual ~Syscalls() = default;

  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* buffer, std::size_t size);
  virtual ssize_t write(int fd, const void* buffer, std::size_t size);
  virtual int fstat(int fd, struct stat* out);
  // Flushes a file or directory to stable storage.
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int stat(const char* path, struct stat* out);
  virtual int rename(const char* from, const char* to);
  // Renames only when `to` does not exist (renameat2 with RENAME_NOREPLACE).
  virtual int rename_noreplace(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int mkdir(const char* path, mode_t mode);
  virtual int rmdir(const char* path);
  virtual int chmod(const char* path, mode_t mode);
};

// The real calls.
Syscalls& system_syscalls() noexcept;

}  // namespace tarnwick::vault_files
