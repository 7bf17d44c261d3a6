#include "vault_runtime/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "adapters/vault_files/atomic_file.h"

namespace tarnwick::vault_runtime {

core::Result<InstanceLock> InstanceLock::acquire(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return core::fail(vault_files::io(errno));
  InstanceLock lock(fd);
  // flock locks belong to the open file description, so a second open of the same file in
  // this process is refused as well.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return core::fail(core::VaultError::Kind::VaultInUse);
  return lock;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tarnwick::vault_runtime
