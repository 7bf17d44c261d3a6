// A system-call seam that fails (or throws at) the n-th call of one kind, optionally only on
// files whose path ends with a given text (calls on a descriptor count for the path it was
// opened on).
#pragma once

#include <cerrno>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "adapters/vault_files/syscalls.h"

namespace tarnwick::diagnostics_testing {

class FailingSyscalls final : public vault_files::Syscalls {
 public:
  // Fails the `nth` (from 1) matching call named `call` ("open", "read", "write", "fsync",
  // "close", "unlink", "stat") with `error`, and only that one.
  void fail(std::string call, int error, std::string path_suffix = {}, int nth = 1) {
    call_ = std::move(call);
    error_ = error;
    suffix_ = std::move(path_suffix);
    countdown_ = nth;
    throws_ = false;
  }
  // The same call throws instead, as a failing library call might.
  void throw_at(std::string call, std::string path_suffix = {}, int nth = 1) {
    fail(std::move(call), EIO, std::move(path_suffix), nth);
    throws_ = true;
  }

  int open(const char* path, int flags, mode_t mode) override {
    if (fires("open", path)) return -1;
    const int fd = Syscalls::open(path, flags, mode);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    return fires("read", paths_[fd]) ? -1 : Syscalls::read(fd, buffer, size);
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    return fires("write", paths_[fd]) ? -1 : Syscalls::write(fd, buffer, size);
  }
  int fsync(int fd) override { return fires("fsync", paths_[fd]) ? -1 : Syscalls::fsync(fd); }
  int close(int fd) override {
    const std::string path = paths_[fd];
    paths_.erase(fd);
    const int result = Syscalls::close(fd);  // the descriptor is gone either way
    if (fires("close", path)) return -1;
    return result;
  }
  int unlink(const char* path) override { return fires("unlink", path) ? -1 : Syscalls::unlink(path); }
  int stat(const char* path, struct stat* out) override { return fires("stat", path) ? -1 : Syscalls::stat(path, out); }

 private:
  bool fires(std::string_view call, std::string_view path) {
    if (countdown_ == 0 || call != call_ || !path.ends_with(suffix_)) return false;
    if (--countdown_ != 0) return false;
    if (throws_) throw std::runtime_error(std::string(call) + " exploded");
    errno = error_;
    return true;
  }

  std::string call_;
  std::string suffix_;
  int error_ = EIO;
  int countdown_ = 0;
  bool throws_ = false;
  std::map<int, std::string> paths_;
};

}  // namespace tarnwick::diagnostics_testing
