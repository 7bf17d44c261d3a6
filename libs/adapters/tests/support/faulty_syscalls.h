// A Syscalls double that records every call and makes the n-th one fail with a chosen error.
#pragma once

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "adapters/vault_files/syscalls.h"

namespace tarnwick::adapters_testing {

class FaultySyscalls : public vault_files::Syscalls {
 public:
  // Fails call number `index` (counted from 0 over every call) with `error`.
  void fail_call(std::size_t index, int error) {
    fail_at_ = index;
    error_ = error;
  }
  // The names of the calls made so far, in order.
  const std::vector<std::string>& calls() const { return calls_; }

  int open(const char* path, int flags, mode_t mode) override {
    return enter("open") ? Syscalls::open(path, flags, mode) : -1;
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    return enter("read") ? Syscalls::read(fd, buffer, size) : -1;
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    return enter("write") ? Syscalls::write(fd, buffer, size) : -1;
  }
  int fstat(int fd, struct stat* out) override { return enter("fstat") ? Syscalls::fstat(fd, out) : -1; }
  int fsync(int fd) override { return enter("fsync") ? Syscalls::fsync(fd) : -1; }
  // close and unlink only record: cleanup must run even where the test fails other calls.
  int close(int fd) override {
    calls_.push_back("close");
    return Syscalls::close(fd);
  }
  int unlink(const char* path) override {
    calls_.push_back("unlink");
    return Syscalls::unlink(path);
  }
  int rmdir(const char* path) override {
    calls_.push_back("rmdir");
    return Syscalls::rmdir(path);
  }
  int stat(const char* path, struct stat* out) override {
    return enter("stat") ? Syscalls::stat(path, out) : -1;
  }
  int rename(const char* from, const char* to) override {
    return enter("rename") ? Syscalls::rename(from, to) : -1;
  }
  int rename_noreplace(const char* from, const char* to) override {
    return enter("rename_noreplace") ? Syscalls::rename_noreplace(from, to) : -1;
  }
  int mkdir(const char* path, mode_t mode) override {
    return enter("mkdir") ? Syscalls::mkdir(path, mode) : -1;
  }
  int chmod(const char* path, mode_t mode) override {
    return enter("chmod") ? Syscalls::chmod(path, mode) : -1;
  }

 private:
  // Records the call; false (with errno set) when this is the one to fail.
  bool enter(const char* name) {
    const std::size_t index = calls_.size();
    calls_.push_back(name);
    if (fail_at_ && *fail_at_ == index) {
      errno = error_;
      return false;
    }
    return true;
  }

  std::vector<std::string> calls_;
  std::optional<std::size_t> fail_at_;
  int error_ = EIO;
};

}  // namespace tarnwick::adapters_testing
