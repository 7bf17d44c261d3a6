// The vault's two encrypted policy files.
//
// capture-policy.bin holds the CaptureSettings, sensitivity-policy.bin the MaskPolicy. Each
// file is nonce (12) || AES-256-GCM ciphertext || tag (16) under the vault's 32-byte policy
// key, with the associated data label || 0x00 || vault id: a file copied from another vault,
// or one policy file put in place of the other, fails to decrypt (IntegrityFailed).
// Plaintexts live only in wiping buffers.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "adapters/vault_files/syscalls.h"
#include "common/random.h"
#include "common/secret.h"
#include "core/domain/vault_error.h"
#include "core/sensitivity/mask_policy.h"

namespace tarnwick::vault_files {

inline constexpr std::string_view kCapturePolicyFile = "capture-policy.bin";
inline constexpr std::string_view kSensitivityPolicyFile = "sensitivity-policy.bin";
inline constexpr std::string_view kCapturePolicyLabel = "TarnwickCapturePolicy";
inline constexpr std::string_view kSensitivityPolicyLabel = "TarnwickSensitivityPolicy";
inline constexpr std::size_t kPolicyKeySize = 32;

// Bounds of the capture and auto-lock settings, and the settings of a new vault.
inline constexpr std::uint32_t kMaxEntriesLimit = 5'000;
inline constexpr std::uint32_t kMinFocusLossSeconds = 15;
inline constexpr std::uint32_t kMinInactivitySeconds = 30;
inline constexpr std::uint32_t kMaxLockSeconds = 3'600;
inline constexpr std::uint32_t kDefaultMaxEntries = 5'000;
inline constexpr std::uint64_t kDefaultMaxBytes = 512ull * 1024 * 1024;
inline constexpr std::uint32_t kDefaultFocusLossSeconds = 60;
inline constexpr std::uint32_t kDefaultInactivitySeconds = 300;

struct CaptureSettings {
  bool enabled = false;
  std::uint32_t max_entries = kDefaultMaxEntries;  // 1 to 5,000
  std::uint64_t max_bytes = kDefaultMaxBytes;      // at least 1
  std::array<std::uint8_t, 32> manifest_digest{};
  std::uint32_t focus_loss_seconds = kDefaultFocusLossSeconds;   // 0 (off), or 15 to 3,600
  std::uint32_t inactivity_seconds = kDefaultInactivitySeconds;  // 30 to 3,600

  // The first broken bound: the quotas give InvalidVaultManifest, the timeouts
  // InvalidAutoLockSettings.
  core::Result<void> validate() const;

  // The compact JSON plaintext of the capture policy, keys in field order.
  SecretBytes to_json() const;
  // The strict reader of that plaintext (object in any key order, or the positional array);
  // nullopt for anything else. Bounds are not checked here: see validate.
  static std::optional<CaptureSettings> from_json(std::span<const std::uint8_t> json);

  friend bool operator==(const CaptureSettings&, const CaptureSettings&) = default;
};

// Reads and decrypts capture-policy.bin and validates what it holds. The manifest digest is
// not compared with anything here.
core::Result<CaptureSettings> load_policy(const std::filesystem::path& vault_dir,
                                          std::span<const std::uint8_t, 16> vault_id,
                                          std::span<const std::uint8_t> policy_key,
                                          Syscalls& sys = system_syscalls());

// Validates and writes capture-policy.bin with a fresh nonce; nothing is written unless every
// step before the write succeeds.
core::Result<void> save_policy(const std::filesystem::path& vault_dir,
                               std::span<const std::uint8_t, 16> vault_id,
                               std::span<const std::uint8_t> policy_key, const CaptureSettings& settings,
                               RandomSource& random = system_random(), Syscalls& sys = system_syscalls());

// The stored switches, or both on when sensitivity-policy.bin does not exist.
core::Result<core::sensitivity::MaskPolicy> load_mask_policy(const std::filesystem::path& vault_dir,
                                                             std::span<const std::uint8_t, 16> vault_id,
                                                             std::span<const std::uint8_t> policy_key,
                                                             Syscalls& sys = system_syscalls());

core::Result<void> save_mask_policy(const std::filesystem::path& vault_dir,
                                    std::span<const std::uint8_t, 16> vault_id,
                                    std::span<const std::uint8_t> policy_key,
                                    const core::sensitivity::MaskPolicy& policy,
                                    RandomSource& random = system_random(),
                                    Syscalls& sys = system_syscalls());

}  // namespace tarnwick::vault_files
