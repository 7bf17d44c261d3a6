// A vault whose files were damaged: every case is reported or opens with all its records, and no
// case writes to the vault's files or makes a new database in place of a lost one.
#include <algorithm>
#include <map>
#include <random>

#include "vault_runtime/tests/support/harness.h"

namespace tarnwick::vault_runtime::test {
namespace {

using adapters_testing::read_file;
using adapters_testing::write_file;

// Builds a good vault for each test, keeps its files as a map of names to bytes, and writes them
// back with one file deleted or changed before a runtime opens them. A runtime then either reports
// the vault as unavailable or unlocks it, and afterwards the directory is compared with what was
// put there. Two further tests follow a lost database, once before opening and once under an open
// runtime. Each runtime is gone before restore replaces the files for the next case.
constexpr std::size_t kRecords = 12;

// Every file of the vault directory with its bytes.
std::map<std::string, std::string> files_of(const std::filesystem::path& dir) {
  // Sorted by name, so two snapshots compare equal whatever order the directory is read in. An
  // added or missing file shows up as well as a changed byte.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files.emplace(entry.path().filename().string(), read_file(entry.path()));
  return files;
}

void restore(const std::filesystem::path& dir, const std::map<std::string, std::string>& files) {
  // Clears the directory first; otherwise a file deleted by this case, or one added by the
  // previous run, would still be there.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const auto& [name, bytes] : files) write_file(dir / name, bytes);
}

// apply takes the bytes by value, so the pristine copy stays intact. An empty string and no value
// are different results: an empty file and no file.
struct Damage {
  const char* name;
  // The file's new bytes; none to delete it.
  std::function<std::optional<std::string>(std::string)> apply;
};

std::string flipped(std::string bytes, std::size_t at) {
  // The index is clamped to the last byte: for 10 bytes, 10 becomes 9. XOR with 0xFF inverts every
  // bit, so the byte is sure to change. An empty file stays empty.
  if (!bytes.empty()) bytes[std::min(at, bytes.size() - 1)] ^= 0xFF;
  return bytes;
}

const Damage kDamages[] = {
    {"deleted", [](std::string) -> std::optional<std::string> { return std::nullopt; }},
    {"emptied", [](std::string) -> std::optional<std::string> { return std::string(); }},
    {"cut in half", [](std::string b) -> std::optional<std::string> { return b.substr(0, b.size() / 2); }},
    {"cut by one byte",
     [](std::string b) -> std::optional<std::string> { return b.substr(0, b.empty() ? 0 : b.size() - 1); }},
    {"first byte flipped",
     [](std::string b) -> std::optional<std::string> { return flipped(std::move(b), 0); }},
    {"middle byte flipped",
     [](std::string b) -> std::optional<std::string> { return flipped(std::move(b), b.size() / 2); }},
    {"last byte flipped",
     [](std::string b) -> std::optional<std::string> { return flipped(std::move(b), b.size()); }},
    {"random bytes",
     [](std::string b) -> std::optional<std::string> {
       // Seeded with the file's length, so a file of the same length gets the same bytes in every
       // run and a failure can be repeated.
       std::mt19937 random(static_cast<std::uint32_t>(b.size()));
       std::generate(b.begin(), b.end(), [&] { return static_cast<char>(random()); });
       // There is nothing to overwrite in an empty file, so it gets three bytes and the case still
       // changes it.
       if (b.empty()) b = "\x93\x1f\xc4";
       return b;
     }},
};

class DamagedVault : public ::testing::Test {
 protected:
  void SetUp() override {
    auto runtime = h.make_vault();
    // Each text has over 1,500 characters, so the database holds more than 18,000 bytes of text
    // for the damage to land in.
    for (std::size_t i = 0; i < kRecords; ++i)
      h.store(
          record_of({{{"public.utf8-plain-text", "entry " + std::to_string(i) + std::string(1500, 'x')}}}));
    // The runtime is closed before the snapshot, so the bytes are those of a vault at rest.
    runtime.reset();
    pristine = files_of(h.vault_dir());
    // The damage test names the same five files. A sixth would otherwise go untested without
    // notice.
    ASSERT_EQ(pristine.size(), 5u) << "manifest, two policies, database, lock file";
  }

  Harness h;
  // Set once in SetUp; tests copy it or write it out, but do not change it.
  std::map<std::string, std::string> pristine;
};

TEST_F(DamagedVault, EveryDamageIsReportedOrOpensWithAllRecordsAndNothingIsWritten) {
  const std::string database(vault_files::kDatabaseFile);
  const std::string files[] = {
      std::string(vault_files::kManifestFile), std::string(vault_files::kCapturePolicyFile),
      std::string(vault_files::kSensitivityPolicyFile), database, std::string(kInstanceLockFile)};
  // Counts the cases reported as unavailable, so the check at the end can show that this branch
  // was reached.
  std::size_t reported = 0;
  for (const std::string& file : files) {
    for (const Damage& damage : kDamages) {
      SCOPED_TRACE(file + " " + damage.name);
      auto damaged = pristine;
      // The optional is tested, not the string, so an emptied file takes this branch and only a
      // deletion takes the other.
      if (auto bytes = damage.apply(pristine.at(file))) {
        damaged[file] = *bytes;
      } else {
        damaged.erase(file);
      }
      restore(h.vault_dir(), damaged);
      // Clears the log, so the message looked for below must come from this case.
      h.log.str("");

      auto runtime = h.make();
      auto status = runtime->status();
      ASSERT_TRUE(status.ok()) << status.error();
      if (status->state == core::VaultState::Locked) {
        // A vault that shows itself as locked has passed the opening checks, and then the unlock
        // has to work too.
        ASSERT_TRUE(runtime->unlock(nullptr).ok());
        // Damage inside a sealed record passes every check of the database; the search that
        // meets it says so, and never answers with part of the history.
        auto page = runtime->history("");
        if (page.ok()) {
          EXPECT_EQ(page->entries.size(), kRecords) << "an open vault shows all its records";
        } else {
          EXPECT_TRUE(page.error().is(Kind::IntegrityFailed) || page.error().database_damaged())
              << page.error();
        }
      } else {
        ++reported;
        EXPECT_EQ(status->state, core::VaultState::Unavailable);
        ASSERT_TRUE(status->error);
        // The user must get a specific message, not the general fallback.
        EXPECT_NE(status->error->key, "error.unknown");
        EXPECT_THAT(h.log_text(), ::testing::HasSubstr("Protected vault startup is unavailable"));
        if (file == database) {
          EXPECT_EQ(status->error->key, "error.database") << status->error->detail.value_or("");
        }
        // The capture thread retries opening on every new clipboard content and stores nothing.
        CaptureWorker worker;
        // New text each time, at 0, 10 and 20 seconds, so each pass has fresh content as a reason
        // to try again, and each must fail.
        for (std::uint64_t ms : {0, 10'000, 20'000}) {
          h.pasteboard->set_text("copied at " + std::to_string(ms));
          EXPECT_FALSE(tick(*runtime, worker, *h.pasteboard, millis(ms)).ok());
        }
        EXPECT_FALSE(runtime->capture_available());
      }
      // Stops the runtime before the files are read back, so nothing can still be at work on them.
      stop_and_wait(*runtime);
      runtime.reset();

      // Only the lock file may come back, and only where it was deleted.
      auto after = files_of(h.vault_dir());
      // If the lock file was the one deleted, a new one is dropped from the comparison. In every
      // other case it must match byte for byte, even when it was damaged.
      if (!damaged.count(std::string(kInstanceLockFile))) after.erase(std::string(kInstanceLockFile));
      EXPECT_EQ(after, damaged) << "a damaged vault is never written to";
    }
  }
  EXPECT_GT(reported, 0u);
}

TEST_F(DamagedVault, ALostDatabaseIsReportedAndNeverReplaced) {
  // A missing and an empty database must give the same error, since an empty file could otherwise
  // pass for a new database without records.
  for (const bool emptied : {false, true}) {
    SCOPED_TRACE(emptied ? "emptied" : "deleted");
    restore(h.vault_dir(), pristine);
    const auto path = h.vault_dir() / vault_files::kDatabaseFile;
    if (emptied) {
      write_file(path, "");
    } else {
      std::filesystem::remove(path);
    }
    h.log.str("");
    auto runtime = h.make();
    auto status = runtime->status();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->state, core::VaultState::Unavailable);
    const auto error = VaultError::storage_failed(14);
    // The exact message is compared, so the error shown to the user carries the same detail as the
    // log line below.
    EXPECT_EQ(status->error, localization::message("error.database", error.to_string()));
    EXPECT_EQ(h.log_text(),
              "Protected vault startup is unavailable; automatic retries will preserve the saved capture "
              "preference: The vault's database is missing, empty or cannot be opened (SQLite code 14).\n");
    EXPECT_THAT(runtime->unlock(nullptr), IsVaultError(Kind::NotInitialized)) << "no empty history to unlock";

    CaptureWorker worker;
    // The first pass fails even without a new copy, because the worker tries to open the vault at
    // once.
    EXPECT_THAT(tick(*runtime, worker, *h.pasteboard, millis(0)), IsVaultError(error));
    h.pasteboard->set_text("copied after the loss");
    EXPECT_THAT(tick(*runtime, worker, *h.pasteboard, millis(10'000)), IsVaultError(error));
    // Once capture has failed, the status changes from the startup error to the message that
    // capture is waiting, with the same cause.
    EXPECT_EQ(runtime->status()->error, localization::message("capture.waiting", error.to_string()));
    // A deleted file stays absent and an emptied one stays at zero bytes; neither the unlock nor
    // the two passes may create a database.
    EXPECT_EQ(std::filesystem::exists(path), emptied);
    if (emptied) {
      EXPECT_EQ(std::filesystem::file_size(path), 0u);
    }
  }
}

TEST_F(DamagedVault, ADatabaseLostWhileTheVaultIsOpenIsNotRemadeByCapture) {
  restore(h.vault_dir(), pristine);
  auto runtime = h.make();
  // The vault opened normally and capture is on, so the loss below hits a runtime that has already
  // passed its startup checks.
  ASSERT_EQ(runtime->status()->state, core::VaultState::Locked);
  ASSERT_TRUE(runtime->capturing());
  const auto path = h.vault_dir() / vault_files::kDatabaseFile;
  std::filesystem::remove(path);

  const auto error = VaultError::storage_failed(14);
  CaptureWorker worker;
  // The worker has to open the database for itself and finds it gone, with the same error as for
  // one lost before startup.
  EXPECT_THAT(tick(*runtime, worker, *h.pasteboard, millis(0)), IsVaultError(error));
  h.pasteboard->set_text("copied after the loss");
  EXPECT_THAT(tick(*runtime, worker, *h.pasteboard, millis(10'000)), IsVaultError(error));
  EXPECT_EQ(runtime->capture_issue(), localization::vault_error(error));
  // The worker must not hold on to a writer after the failure, and opening one must not have
  // created the file again.
  EXPECT_FALSE(worker.has_writer());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tarnwick::vault_runtime::test
