/*
 * Exercises the creation of a vault in steps: begin() makes a staging directory beside the target,
 * write() fills it, and activate() renames it to the target. Until that rename the target doesn't
 * exist, and a setup destroyed before it takes its staging directory along. The tests cover
 * targets that already exist or appear midway, unusual paths and abandoned setups. The last one
 * fails the recorded system calls in turn and expects either a whole vault or none.
 */
#include "adapters/vault_files/vault_setup.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "adapters/storage/sqlite_vault_repository.h"
#include "adapters/tests/support/faulty_syscalls.h"
#include "adapters/tests/support/temp_dir.h"
#include "testing/matchers.h"

namespace tarnwick::vault_files {
namespace {

using adapters_testing::entries;
using adapters_testing::FaultySyscalls;
using adapters_testing::permissions;
using adapters_testing::read_file;
using adapters_testing::TempDir;
using adapters_testing::write_file;
using core::IoErrorKind;
using core::VaultError;
using testing::IsVaultError;
using Kind = VaultError::Kind;

const SecretBytes kPolicyKey(32, 0x42);
// The name is ".setup-" and the vault id in hex. The sample id is sixteen bytes of 1, which gives
// "01" sixteen times.
const std::string kStaging = ".setup-01010101010101010101010101010101";

// Sets just what encode() demands: the profile repeats the vault id and the recovery key, and
// device differs from recovery.
VaultHeader sample_header() {
  VaultHeader h;
  h.vault.fill(1);
  h.device.fill(2);
  h.recovery.fill(3);
  h.protected_recovery.vault_id = h.vault;
  h.protected_recovery.public_key = h.recovery;
  return h;
}

CaptureSettings sample_settings() {
  CaptureSettings s;
  s.enabled = true;
  s.manifest_digest.fill(0xee);  // replaced by write
  return s;
}

// The target holds a whole vault: manifest, capture policy with the manifest's digest and an
// initialized database.
void expect_complete_vault(const std::filesystem::path& target) {
  EXPECT_EQ(VaultHeader::read(target).value(), sample_header());
  auto settings = load_policy(target, sample_header().vault, kPolicyKey.view());
  ASSERT_TRUE(settings.ok()) << settings.error();
  // The samples put 0xee in each digest byte, so a match here proves that write() stored the
  // digest of the real manifest.
  EXPECT_EQ(settings->manifest_digest, sample_header().digest().value());
  EXPECT_TRUE(settings->enabled);
  auto repo = storage::SqliteVaultRepository::open(target / "vault.db");
  ASSERT_TRUE(repo.ok()) << repo.error();
  // Counting entries needs a working schema, so a result of 0 stands for an initialized database
  // and not merely an existing file.
  EXPECT_EQ(repo->count(sample_header().vault).value(), 0u);
}

TEST(VaultSetup, CreatesAWholeVaultUnderTheTarget) {
  TempDir dir;
  const auto target = dir / "data" / "Tarnwick" / "vault";
  {
    // Neither "data" nor "Tarnwick" exists yet, so begin() has to create the missing parents as
    // well.
    auto setup = VaultSetup::begin(target, sample_header().vault);
    ASSERT_TRUE(setup.ok()) << setup.error();
    EXPECT_EQ(setup->staging_path(), dir / "data" / "Tarnwick" / kStaging);
    EXPECT_EQ(permissions(setup->staging_path()), 0700);
    ASSERT_TRUE(setup->write(sample_header(), kPolicyKey.view(), sample_settings()).ok());
    // Anything saved into the staging directory before activate() moves along with the rename,
    // which is how the mask policy reaches the target.
    ASSERT_TRUE(save_mask_policy(setup->staging_path(), sample_header().vault, kPolicyKey.view(), {}).ok());
    EXPECT_FALSE(std::filesystem::exists(target));
    ASSERT_TRUE(setup->activate().ok());
  }
  // Checked after the block so that the setup's destructor has run: once activated, it must leave
  // the vault alone.
  expect_complete_vault(target);
  EXPECT_TRUE(std::filesystem::exists(target / "sensitivity-policy.bin"));
  EXPECT_THAT(entries(dir / "data" / "Tarnwick"), ::testing::ElementsAre("vault"));
}

TEST(VaultSetup, NeverTouchesAnExistingTarget) {
  TempDir dir;
  const auto target = dir / "vault";
  // Even a plain file counts as an existing target, and begin() refuses it without leaving a
  // staging directory behind.
  write_file(target, "a plain file");
  EXPECT_THAT(VaultSetup::begin(target, sample_header().vault), IsVaultError(Kind::VaultAlreadyExists));
  EXPECT_THAT(entries(dir.path()), ::testing::ElementsAre("vault"));

  // A target that appears after begin: refused, and the staging directory goes with the setup.
  std::filesystem::remove(target);
  {
    auto setup = VaultSetup::begin(target, sample_header().vault);
    ASSERT_TRUE(setup.ok());
    ASSERT_TRUE(setup->write(sample_header(), kPolicyKey.view(), sample_settings()).ok());
    std::filesystem::create_directory(target);
    write_file(target / "other", "someone else's");
    EXPECT_THAT(setup->activate(), IsVaultError(Kind::VaultAlreadyExists));
    // A refused activate() doesn't clean up by itself. The staging directory stays until the setup
    // is destroyed at the end of the block.
    EXPECT_TRUE(std::filesystem::exists(setup->staging_path()));
  }
  EXPECT_THAT(entries(dir.path()), ::testing::ElementsAre("vault"));
  EXPECT_THAT(entries(target), ::testing::ElementsAre("other"));
}

// Pretends the target is absent when asked, as when it appears between the check and the rename.
class BlindStat : public Syscalls {
 public:
  int stat(const char* path, struct stat* out) override {
    // Matching on the end of the path hides the target alone. The staging directory and the parent
    // still get their true answers.
    if (std::string_view(path).ends_with("/vault")) {
      errno = ENOENT;
      return -1;
    }
    return Syscalls::stat(path, out);
  }
};

TEST(VaultSetup, RenameRefusesToReplaceATargetThatRacedIn) {
  TempDir dir;
  const auto target = dir / "vault";
  BlindStat blind;
  auto setup = VaultSetup::begin(target, sample_header().vault, system_random(), blind);
  ASSERT_TRUE(setup.ok());
  // The directory is left empty on purpose: a plain POSIX rename() would silently replace an empty
  // directory, so this fails unless the rename itself refuses an existing target.
  std::filesystem::create_directory(target);
  EXPECT_THAT(setup->activate(), IsVaultError(Kind::VaultAlreadyExists));
  EXPECT_TRUE(entries(target).empty());
}

TEST(VaultSetup, LeftoverStagingDirectoryRefusesTheSameVaultId) {
  TempDir dir;
  // The staging name depends on the vault id alone, so a leftover directory collides with a new
  // setup for the same id. begin() reports this and must not delete a directory it didn't create.
  std::filesystem::create_directory(dir / kStaging);
  EXPECT_THAT(VaultSetup::begin(dir / "vault", sample_header().vault),
              IsVaultError(VaultError::file_operation_failed(IoErrorKind::AlreadyExists)));
  EXPECT_TRUE(std::filesystem::exists(dir / kStaging));
}

TEST(VaultSetup, PathsWithoutParentAreRefused) {
  // The root exists, so that check answers first. The empty path doesn't exist and is refused for
  // having no parent.
  EXPECT_THAT(VaultSetup::begin("/", sample_header().vault), IsVaultError(Kind::VaultAlreadyExists));
  EXPECT_THAT(VaultSetup::begin("", sample_header().vault), IsVaultError(Kind::InvalidVaultManifest));
}

TEST(VaultSetup, TargetWithTrailingSlashIsStagedInItsParent) {
  TempDir dir;
  // For "x/vault/" std::filesystem gives "x/vault" as the parent, so without dropping the slash
  // the staging directory would land inside the target and create it too early.
  const std::filesystem::path target = (dir / "vault").string() + "/";
  {
    auto setup = VaultSetup::begin(target, sample_header().vault);
    ASSERT_TRUE(setup.ok()) << setup.error();
    EXPECT_EQ(setup->staging_path(), dir / kStaging);
  }
  EXPECT_TRUE(entries(dir.path()).empty()) << "an abandoned setup must not leave the target behind";

  {
    auto setup = VaultSetup::begin(target, sample_header().vault);
    ASSERT_TRUE(setup.ok()) << setup.error();
    ASSERT_TRUE(setup->write(sample_header(), kPolicyKey.view(), sample_settings()).ok());
    ASSERT_TRUE(setup->activate().ok());
  }
  expect_complete_vault(dir / "vault");
  EXPECT_THAT(entries(dir.path()), ::testing::ElementsAre("vault"));
}

TEST(VaultSetup, DestroyingRemovesStagingAfterBeginOrWrite) {
  TempDir dir;
  const auto target = dir / "vault";
  for (const int stop_after : {0, 1}) {
    SCOPED_TRACE(stop_after);
    {
      auto setup = VaultSetup::begin(target, sample_header().vault);
      ASSERT_TRUE(setup.ok());
      if (stop_after == 1) {
        ASSERT_TRUE(setup->write(sample_header(), kPolicyKey.view(), sample_settings()).ok());
      }
      EXPECT_FALSE(entries(dir.path()).empty());
    }
    EXPECT_TRUE(entries(dir.path()).empty());
  }
}

TEST(VaultSetup, FailingDatabaseStepLeavesNothingBehind) {
  TempDir dir;
  {
    auto setup = VaultSetup::begin(dir / "vault", sample_header().vault);
    ASSERT_TRUE(setup.ok());
    // A directory in the place of the database file makes SQLite fail to open it, so write() fails
    // in its database step. The cleanup then has to remove this directory too.
    std::filesystem::create_directory(setup->staging_path() / "vault.db");
    EXPECT_THAT(setup->write(sample_header(), kPolicyKey.view(), sample_settings()),
                IsVaultError(Kind::StorageFailed));
  }
  EXPECT_TRUE(entries(dir.path()).empty());
}

// begin + write + activate with one system call made to fail; `activated` reports what the
// setup said about itself.
core::Result<void> create(const std::filesystem::path& target, Syscalls& sys, bool* activated = nullptr) {
  TARNWICK_ASSIGN_OR_RETURN(VaultSetup setup,
                            VaultSetup::begin(target, sample_header().vault, system_random(), sys));
  TARNWICK_TRY(setup.write(sample_header(), kPolicyKey.view(), sample_settings()));
  auto result = setup.activate();
  if (activated) *activated = setup.activated();
  return result;
}

TEST(VaultSetup, FailureAtEverySystemCallLeavesNoStagingAndNoPartialVault) {
  // A clean run records the system calls in order, and their positions then serve as the indexes
  // to fail. This relies on each later run making the same calls up to the failing one.
  std::vector<std::string> steps;
  {
    TempDir dir;
    FaultySyscalls recorder;
    ASSERT_TRUE(create(dir / "parent" / "vault", recorder).ok());
    steps = recorder.calls();
  }
  // Guards against a recorder that saw next to nothing, with which the loop below would pass
  // without testing much.
  ASSERT_GT(steps.size(), 20u);
  const auto last_rename = std::find(steps.rbegin(), steps.rend(), "rename_noreplace");
  ASSERT_NE(last_rename, steps.rend());
  // Turns the reverse iterator into a forward index. With 30 calls and the rename at index 27,
  // rend() - last_rename is 28, and one less is 27. The search runs from the back because the
  // final rename is the one that activates the vault.
  const std::size_t activation = static_cast<std::size_t>(steps.rend() - last_rename) - 1;

  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Removing the staging directory itself depends on unlink and rmdir, so the promise that
    // nothing is left can't be tested by failing them.
    if (steps[i] == "close" || steps[i] == "unlink" || steps[i] == "rmdir") continue;
    SCOPED_TRACE("failing call " + std::to_string(i) + " (" + steps[i] + ")");
    TempDir dir;
    const auto target = dir / "parent" / "vault";
    FaultySyscalls faulty;
    faulty.fail_call(i, EIO);
    bool activated = false;
    auto created = create(target, faulty, &activated);

    // A failed existence check counts as "absent", so those runs may succeed.
    if (steps[i] != "stat") {
      EXPECT_FALSE(created.ok());
    }
    // A failed flush after the rename still fails the call, but the setup knows it is active.
    EXPECT_EQ(activated, created.ok() || i > activation);
    if (created.ok() || i > activation) {
      expect_complete_vault(target);
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));
    }
    // The parent may be missing if the failing call came before or during its creation. If it
    // exists, it may hold the vault but no staging directory, since create() has returned and its
    // setup is destroyed.
    if (std::filesystem::exists(dir / "parent")) {
      for (const std::string& name : entries(dir / "parent")) EXPECT_EQ(name, "vault");
    }
  }
}

}  // namespace
}  // namespace tarnwick::vault_files
