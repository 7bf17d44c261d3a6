// The vault's public identity, stored as manifest.json.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "adapters/vault_files/syscalls.h"
#include "core/domain/identifiers.h"
#include "core/domain/recovery_profile.h"
#include "core/domain/vault_error.h"

namespace tarnwick::vault_files {

inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr std::string_view kDatabaseFile = "vault.db";

using ManifestDigest = std::array<std::uint8_t, 32>;

// Fields are named after their manifest keys. Invariants, checked by encode: device differs
// from recovery; the profile names this vault and the recovery key.
struct VaultHeader {
  core::VaultId vault{};
  core::PublicKey device{};
  core::PublicKey recovery{};
  core::RecoveryProfile protected_recovery;

  // The canonical manifest: compact JSON {"version":0,"vault":[..],"device":[..],
  // "recovery":[..],"protected_recovery":[..]}, every byte a decimal number.
  // device == recovery: InvalidRecord; profile of another vault or key: InvalidVaultManifest;
  // a profile that does not encode: its error.
  core::Result<std::vector<std::uint8_t>> encode() const;
  // SHA-256 of encode(): the same for any manifest text that reads as this header.
  core::Result<ManifestDigest> digest() const;

  // The header in a manifest text. The reader is strict (exactly the five keys once each, in
  // any order, or the positional array; any other shape is InvalidVaultManifest); a version
  // other than 0 is UnsupportedVersion; the profile must decode; the invariants must hold.
  static core::Result<VaultHeader> parse(std::span<const std::uint8_t> manifest);
  // parse of the directory's manifest.json, read with the 4,096-byte limit.
  static core::Result<VaultHeader> read(const std::filesystem::path& vault_dir,
                                        Syscalls& sys = system_syscalls());

  friend bool operator==(const VaultHeader&, const VaultHeader&) = default;
};

}  // namespace tarnwick::vault_files
