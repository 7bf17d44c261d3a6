// Whole-file writes that leave either the old or the new contents, and reads that never
// take more than the caller's limit into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "adapters/vault_files/syscalls.h"
#include "common/random.h"
#include "core/domain/vault_error.h"

namespace tarnwick::vault_files {

// Reading limits of the small files the program owns.
inline constexpr std::size_t kVaultFileLimit = 4096;
inline constexpr std::size_t kPreferenceFileLimit = 2048;

// FileOperationFailed carrying the kind of an operating-system error number.
core::VaultError io(int error_number);

// The directory a file at `path` lives in ("." for a bare file name); nullopt when the path
// names nothing inside a directory (empty, or the root).
std::optional<std::filesystem::path> parent_directory(const std::filesystem::path& path);

// True when `path` holds a zero byte, which no system call can take.
bool holds_zero_byte(const std::filesystem::path& path);

// Replaces the contents of `target` with `bytes`: writes a hidden ".write-<32 hex>" file
// (exclusive, mode 0600) beside it, flushes it, renames it over the target and flushes the
// directory. A path without a directory part is taken in the current directory; a path
// with no parent at all (empty, or the root) gives InvalidVaultManifest. Random names come
// from `random` (RandomUnavailable on its failure).
//
// On failure the target keeps its old contents and the temporary file is removed, except
// when flushing the directory fails: the rename has then already happened, so the target
// holds the new contents although the call reports the error.
core::Result<void> atomic_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                RandomSource& random = system_random(), Syscalls& sys = system_syscalls());

// The whole file, or RecordTooLarge when it holds more than `limit` bytes (judged from its
// size before reading, and again from what was read, so a file that grows meanwhile is
// still refused). At most limit + 1 bytes are ever read.
core::Result<std::vector<std::uint8_t>> read_bounded(const std::filesystem::path& path, std::size_t limit,
                                                     Syscalls& sys = system_syscalls());

// Opens `directory` read-only, flushes it so that renames in it are durable, closes it.
core::Result<void> sync_directory(const std::filesystem::path& directory, Syscalls& sys = system_syscalls());

}  // namespace tarnwick::vault_files
