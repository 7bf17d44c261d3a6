/*
 * Wraps single system calls so that each failure comes back as its errno value, read before
 * another call can replace it. ProbeFile owns a descriptor from create_new until close or
 * destruction, with -1 marking one that is already given up or moved away.
 */
#include "diagnostics/probe_files.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace tarnwick::diagnostics {

std::string os_error_text(int error_number) { return std::generic_category().message(error_number); }

Result<ProbeFile, int> ProbeFile::create_new(vault_files::Syscalls& files, const std::filesystem::path& path) {
  // O_EXCL makes an existing path fail with EEXIST, so a check never writes into a file it did not
  // create.
  const int fd = files.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return err(errno);
  return ProbeFile(files, fd);
}

ProbeFile::~ProbeFile() {
  if (fd_ >= 0) files_->close(fd_);
}

Result<void, int> ProbeFile::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // A short write moves the span on: if 10 of 16 bytes are taken, the next call offers the
    // remaining 6. An empty span succeeds without a call.
    const ssize_t written = files_->write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return err(errno);
    }
    // Without this, a write that keeps taking nothing would loop forever.
    if (written == 0) return err(EIO);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void, int> ProbeFile::sync() {
  if (files_->fsync(fd_) != 0) return err(errno);
  return {};
}

Result<void, int> ProbeFile::close() {
  // Given up before the call, so the destructor does not close the number again after a failure,
  // when it may already belong to another file.
  const int fd = std::exchange(fd_, -1);
  if (files_->close(fd) != 0) return err(errno);
  return {};
}

Result<std::vector<std::uint8_t>, int> read_whole_file(vault_files::Syscalls& files,
                                                        const std::filesystem::path& path) {
  const int fd = files.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return err(errno);
  std::vector<std::uint8_t> contents;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t got = files.read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved first, since the close below may overwrite errno.
      const int error_number = errno;
      files.close(fd);
      return err(error_number);
    }
    if (got == 0) break;
    contents.insert(contents.end(), buffer, buffer + got);
  }
  // A failed close discards the contents, although they were read to the end.
  if (files.close(fd) != 0) return err(errno);
  return contents;
}

Result<void, int> remove_file(vault_files::Syscalls& files, const std::filesystem::path& path) {
  if (files.unlink(path.c_str()) != 0) return err(errno);
  return {};
}

}  // namespace tarnwick::diagnostics
