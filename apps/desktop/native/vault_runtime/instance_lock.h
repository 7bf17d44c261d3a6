// The exclusive lock that an open vault holds on its ".instance.lock" file, so that a second
// runtime on the same vault, in this process or another, is refused.
#pragma once

#include <filesystem>

#include "core/domain/vault_error.h"

namespace tarnwick::vault_runtime {

class InstanceLock {
 public:
  // Opens (creating, mode 0666 before the umask) and locks `path` without waiting. An open that
  // fails is FileOperationFailed with its error kind; a lock held elsewhere, or a failing lock
  // call, is VaultInUse.
  static core::Result<InstanceLock> acquire(const std::filesystem::path& path);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // Closing the file releases the lock.
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tarnwick::vault_runtime
