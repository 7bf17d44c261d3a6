// Creation of a vault directory that comes into existence complete or not at all.
//
// Every file is written into a hidden staging directory ".setup-<vault id in hex>" (mode
// 0700) beside the target, which one rename then moves into place. The rename refuses to
// replace anything (RENAME_NOREPLACE), so an existing vault is never overwritten, even by
// one that appears between the check and the rename.
//
//   auto setup = VaultSetup::begin(target, vault_id);   // empty staging directory
//   setup->write(header, policy_key, settings);          // manifest, capture policy, database
//   ... the caller adds its own files to staging_path() ...
//   setup->activate();                                   // visible under `target`
//
// Destroying a VaultSetup that was not activated removes the staging directory with
// everything in it, so a failed creation leaves nothing behind.
#pragma once

#include <filesystem>
#include <span>

#include "adapters/vault_files/manifest.h"
#include "adapters/vault_files/policy.h"
#include "adapters/vault_files/syscalls.h"
#include "common/random.h"
#include "core/domain/identifiers.h"
#include "core/domain/vault_error.h"

namespace tarnwick::vault_files {

inline constexpr std::string_view kStagingPrefix = ".setup-";

class VaultSetup {
 public:
  // Anything at `target` (a failing query counts as absent): VaultAlreadyExists; no parent:
  // InvalidVaultManifest. Creates the parent and its missing ancestors, then the staging
  // directory (AlreadyExists when one of the same vault id was left behind).
  static core::Result<VaultSetup> begin(const std::filesystem::path& target, const core::VaultId& vault_id,
                                        RandomSource& random = system_random(),
                                        Syscalls& sys = system_syscalls());

  // Writes manifest.json, capture-policy.bin (its manifest_digest replaced by the header's
  // digest) and an initialized vault.db into the staging directory. The first failure is
  // returned; what was written before it stays until the setup is destroyed.
  core::Result<void> write(const VaultHeader& header, std::span<const std::uint8_t> policy_key,
                           CaptureSettings settings);

  // Moves the staging directory to the target (VaultAlreadyExists when something is there),
  // then flushes the parent directory. A failed flush is reported although the vault is
  // already in place: activated() tells the two apart.
  core::Result<void> activate();
  // The staging directory has become the target.
  bool activated() const noexcept { return activated_; }

  const std::filesystem::path& staging_path() const noexcept { return staging_; }
  const std::filesystem::path& target_path() const noexcept { return target_; }

  VaultSetup(VaultSetup&& other) noexcept;
  VaultSetup& operator=(VaultSetup&& other) noexcept;
  VaultSetup(const VaultSetup&) = delete;
  VaultSetup& operator=(const VaultSetup&) = delete;
  ~VaultSetup();

 private:
  VaultSetup(std::filesystem::path staging, std::filesystem::path target, RandomSource& random, Syscalls& sys)
      : staging_(std::move(staging)), target_(std::move(target)), random_(&random), sys_(&sys) {}
  void discard() noexcept;

  std::filesystem::path staging_;
  std::filesystem::path target_;
  RandomSource* random_;
  Syscalls* sys_;
  bool activated_ = false;
};

}  // namespace tarnwick::vault_files
