// The kind of a failed file-system operation, as carried by VaultError::FileOperationFailed.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick::core {

// The order is fixed: it is part of the error's identity.
enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  QuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  InProgress,
  TooManyOpenFiles,
  InputOutputError,
  Other,
  Uncategorized,
};

inline constexpr std::size_t kIoErrorKindCount = 44;

// The UpperCamelCase name, e.g. "PermissionDenied"; this is the printed form.
std::string_view to_string(IoErrorKind kind) noexcept;

// The kind of an operating-system error number; numbers without a kind of their own
// give Uncategorized.
IoErrorKind io_error_kind_from_errno(int error_number) noexcept;

}  // namespace tarnwick::core
