#include "core/domain/io_error_kind.h"

#include <array>
#include <cerrno>

namespace tarnwick::core {

namespace {

constexpr std::array<std::string_view, kIoErrorKindCount> kNames = {
    "NotFound",
    "PermissionDenied",
    "ConnectionRefused",
    "ConnectionReset",
    "HostUnreachable",
    "NetworkUnreachable",
    "ConnectionAborted",
    "NotConnected",
    "AddrInUse",
    "AddrNotAvailable",
    "NetworkDown",
    "BrokenPipe",
    "AlreadyExists",
    "WouldBlock",
    "NotADirectory",
    "IsADirectory",
    "DirectoryNotEmpty",
    "ReadOnlyFilesystem",
    "FilesystemLoop",
    "StaleNetworkFileHandle",
    "InvalidInput",
    "InvalidData",
    "TimedOut",
    "WriteZero",
    "StorageFull",
    "NotSeekable",
    "QuotaExceeded",
    "FileTooLarge",
    "ResourceBusy",
    "ExecutableFileBusy",
    "Deadlock",
    "CrossesDevices",
    "TooManyLinks",
    "InvalidFilename",
    "ArgumentListTooLong",
    "Interrupted",
    "Unsupported",
    "UnexpectedEof",
    "OutOfMemory",
    "InProgress",
    "TooManyOpenFiles",
    "InputOutputError",
    "Other",
    "Uncategorized",
};

static_assert(static_cast<std::size_t>(IoErrorKind::Uncategorized) + 1 == kIoErrorKindCount);

}  // namespace

std::string_view to_string(IoErrorKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  return index < kNames.size() ? kNames[index] : kNames.back();
}

IoErrorKind io_error_kind_from_errno(int error_number) noexcept {
  // Only the symbolic names are used: EAGAIN and EWOULDBLOCK (and ENOTSUP and EOPNOTSUPP) are one
  // number on Linux.
  switch (error_number) {
    case ENOENT:
      return IoErrorKind::NotFound;
    case EPERM:
    case EACCES:
      return IoErrorKind::PermissionDenied;
    case EINTR:
      return IoErrorKind::Interrupted;
    case EIO:
      return IoErrorKind::InputOutputError;
    case E2BIG:
      return IoErrorKind::ArgumentListTooLong;
    case EDEADLK:
      return IoErrorKind::Deadlock;
    case ENOMEM:
      return IoErrorKind::OutOfMemory;
    case EBUSY:
      return IoErrorKind::ResourceBusy;
    case EEXIST:
      return IoErrorKind::AlreadyExists;
    case EXDEV:
      return IoErrorKind::CrossesDevices;
    case ENOTDIR:
      return IoErrorKind::NotADirectory;
    case EISDIR:
      return IoErrorKind::IsADirectory;
    case EINVAL:
      return IoErrorKind::InvalidInput;
    case ENFILE:
    case EMFILE:
      return IoErrorKind::TooManyOpenFiles;
    case ETXTBSY:
      return IoErrorKind::ExecutableFileBusy;
    case EFBIG:
      return IoErrorKind::FileTooLarge;
    case ENOSPC:
      return IoErrorKind::StorageFull;
    case ESPIPE:
      return IoErrorKind::NotSeekable;
    case EROFS:
      return IoErrorKind::ReadOnlyFilesystem;
    case EMLINK:
      return IoErrorKind::TooManyLinks;
    case EPIPE:
      return IoErrorKind::BrokenPipe;
    case EAGAIN:
      return IoErrorKind::WouldBlock;
    case EINPROGRESS:
      return IoErrorKind::InProgress;
    case EADDRINUSE:
      return IoErrorKind::AddrInUse;
    case EADDRNOTAVAIL:
      return IoErrorKind::AddrNotAvailable;
    case ENETDOWN:
      return IoErrorKind::NetworkDown;
    case ENETUNREACH:
      return IoErrorKind::NetworkUnreachable;
    case ECONNABORTED:
      return IoErrorKind::ConnectionAborted;
    case ECONNRESET:
      return IoErrorKind::ConnectionReset;
    case ENOTCONN:
      return IoErrorKind::NotConnected;
    case ETIMEDOUT:
      return IoErrorKind::TimedOut;
    case ECONNREFUSED:
      return IoErrorKind::ConnectionRefused;
    case ELOOP:
      return IoErrorKind::FilesystemLoop;
    case ENAMETOOLONG:
      return IoErrorKind::InvalidFilename;
    case EHOSTUNREACH:
      return IoErrorKind::HostUnreachable;
    case ENOTEMPTY:
      return IoErrorKind::DirectoryNotEmpty;
    case EDQUOT:
      return IoErrorKind::QuotaExceeded;
    case ESTALE:
      return IoErrorKind::StaleNetworkFileHandle;
    case ENOSYS:
    case EOPNOTSUPP:
      return IoErrorKind::Unsupported;
    default:
      return IoErrorKind::Uncategorized;
  }
}

}  // namespace tarnwick::core
