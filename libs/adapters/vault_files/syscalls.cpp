/*
 * Hands the calls on to the operating system with result and errno untouched, so a short read or
 * write, or an EINTR, is left to the caller.
 */
#include "adapters/vault_files/syscalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tarnwick::vault_files {

int Syscalls::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t Syscalls::read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
ssize_t Syscalls::write(int fd, const void* buffer, std::size_t size) { return ::write(fd, buffer, size); }
int Syscalls::fstat(int fd, struct stat* out) { return ::fstat(fd, out); }
int Syscalls::fsync(int fd) { return ::fsync(fd); }
int Syscalls::close(int fd) { return ::close(fd); }
int Syscalls::stat(const char* path, struct stat* out) { return ::stat(path, out); }
int Syscalls::rename(const char* from, const char* to) { return ::rename(from, to); }
// The kernel tests for `to` and renames in one step, so nothing can slip in between; an existing
// `to` gives EEXIST. AT_FDCWD resolves relative paths as plain rename does.
int Syscalls::rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int Syscalls::unlink(const char* path) { return ::unlink(path); }
int Syscalls::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int Syscalls::rmdir(const char* path) { return ::rmdir(path); }
int Syscalls::chmod(const char* path, mode_t mode) { return ::chmod(path, mode); }

// Made on the first call and shared by all callers; it holds no data of its own.
Syscalls& system_syscalls() noexcept {
  static Syscalls calls;
  return calls;
}

}  // namespace tarnwick::vault_files
