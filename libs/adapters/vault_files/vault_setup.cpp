/*
 * Builds a vault in a staging directory and makes it visible with one rename. begin() makes the
 * directory, write() fills it and activate() moves it into place, in that order. The destructor
 * calls discard(), which removes the staging directory unless activated_ is set or a move has
 * emptied staging_. The random source and the Syscalls object are held by pointer, so both must
 * outlive the VaultSetup.
 */
#include "adapters/vault_files/vault_setup.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "adapters/storage/sqlite_vault_repository.h"
#include "adapters/vault_files/atomic_file.h"
#include "common/hex.h"

namespace tarnwick::vault_files {
namespace {

using core::fail;
using core::VaultError;
using Kind = core::VaultError::Kind;

bool exists(Syscalls& sys, const std::filesystem::path& path) {
  struct stat info {};
  return sys.stat(path.c_str(), &info) == 0;
}

bool is_directory(Syscalls& sys, const std::filesystem::path& path) {
  struct stat info {};
  return sys.stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir -p: an existing directory anywhere on the way is fine.
core::Result<void> create_directories(Syscalls& sys, const std::filesystem::path& dir) {
  if (is_directory(sys, dir)) return {};
  const std::filesystem::path parent = dir.parent_path();
  // The root is its own parent, so the comparison ends the recursion there; a single relative name
  // has an empty parent.
  if (!parent.empty() && parent != dir) TARNWICK_TRY(create_directories(sys, parent));
  if (sys.mkdir(dir.c_str(), 0777) != 0) {
    const int error = errno;
    // Another process may have made the directory since the check above; a plain file of that name
    // is still an error.
    if (error == EEXIST && is_directory(sys, dir)) return {};
    return fail(io(error));
  }
  return {};
}

}  // namespace

core::Result<VaultSetup> VaultSetup::begin(const std::filesystem::path& target, const core::VaultId& vault_id,
                                           RandomSource& random, Syscalls& sys) {
  // Paths are passed on as C strings, so a zero byte would cut one short and the calls below would
  // act on another path.
  if (holds_zero_byte(target))
    return fail(VaultError::file_operation_failed(core::IoErrorKind::InvalidInput));
  if (exists(sys, target)) return fail(Kind::VaultAlreadyExists);
  const auto parent = parent_directory(target);
  if (!parent) return fail(Kind::InvalidVaultManifest);
  TARNWICK_TRY(create_directories(sys, *parent));

  std::filesystem::path staging = *parent / (std::string(kStagingPrefix) + hex::encode(vault_id));
  if (sys.mkdir(staging.c_str(), 0777) != 0) return fail(io(errno));
  // The umask reduces the mode given to mkdir but not the one given to chmod, so this sets exactly
  // 0700.
  if (sys.chmod(staging.c_str(), 0700) != 0) {
    const int error = errno;
    // Remove the directory just made, so a retry for the same vault id is not refused.
    sys.rmdir(staging.c_str());
    return fail(io(error));
  }
  return VaultSetup(std::move(staging), target, random, sys);
}

core::Result<void> VaultSetup::write(const VaultHeader& header, std::span<const std::uint8_t> policy_key,
                                     CaptureSettings settings) {
  TARNWICK_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> manifest, header.encode());
  TARNWICK_TRY(atomic_write(staging_ / kManifestFile, manifest, *random_, *sys_));
  // settings is this call's own copy; the digest has to be in it before save_policy() stores it.
  TARNWICK_ASSIGN_OR_RETURN(settings.manifest_digest, header.digest());
  TARNWICK_TRY(save_policy(staging_, header.vault, policy_key, settings, *random_, *sys_));
  TARNWICK_TRY(storage::SqliteVaultRepository::open(staging_ / kDatabaseFile));
  return {};
}

core::Result<void> VaultSetup::activate() {
  if (exists(*sys_, target_)) return fail(Kind::VaultAlreadyExists);
  if (sys_->rename_noreplace(staging_.c_str(), target_.c_str()) != 0) {
    // The target appeared after the check: still an existing vault, never replaced.
    if (errno == EEXIST) return fail(Kind::VaultAlreadyExists);
    return fail(io(errno));
  }
  // Set before the steps that can still fail: otherwise activated() would deny a vault already in
  // place, and discard() would go after the old staging name.
  activated_ = true;
  const auto parent = parent_directory(target_);
  if (!parent) return fail(Kind::InvalidVaultManifest);
  return sync_directory(*parent, *sys_);
}

void VaultSetup::discard() noexcept {
  if (activated_ || staging_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(staging_, ignored);
}

// A moved-from path has an unspecified value, so exchange empties it; the source's destructor then
// leaves the directory alone.
VaultSetup::VaultSetup(VaultSetup&& other) noexcept
    : staging_(std::exchange(other.staging_, {})),
      target_(std::move(other.target_)),
      random_(other.random_),
      sys_(other.sys_),
      activated_(other.activated_) {}

VaultSetup& VaultSetup::operator=(VaultSetup&& other) noexcept {
  // Without this test, assigning an object to itself would discard its own staging directory.
  if (this != &other) {
    discard();
    staging_ = std::exchange(other.staging_, {});
    target_ = std::move(other.target_);
    random_ = other.random_;
    sys_ = other.sys_;
    activated_ = other.activated_;
  }
  return *this;
}

VaultSetup::~VaultSetup() { discard(); }

}  // namespace tarnwick::vault_files
