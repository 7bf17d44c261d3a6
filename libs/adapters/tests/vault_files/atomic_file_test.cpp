/*
 * Tests atomic_write and read_bounded on real files, each test in its own TempDir. Failures are
 * brought about by passing in a FixedRandom or a subclass of Syscalls that forwards to the real
 * calls except where it injects an error, a short count or a false size. The write tests look at
 * the result and then at the target's contents, and several also list the directory, which shows
 * whether a temporary file stayed behind. One test kills a writing child process instead of
 * injecting errors.
 */
#include "adapters/vault_files/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <atomic>
#include <chrono>
#include <random>
#include <string>

#include "adapters/tests/support/faulty_syscalls.h"
#include "adapters/tests/support/fixed_random.h"
#include "adapters/tests/support/temp_dir.h"
#include "testing/matchers.h"

namespace tarnwick::vault_files {
namespace {

using adapters_testing::bytes_of;
using adapters_testing::entries;
using adapters_testing::FaultySyscalls;
using adapters_testing::FixedRandom;
using adapters_testing::permissions;
using adapters_testing::read_file;
using adapters_testing::TempDir;
using adapters_testing::write_file;
using core::IoErrorKind;
using core::VaultError;
using testing::IsVaultError;
using Kind = VaultError::Kind;

TEST(AtomicWrite, ReplacesContentsOwnerOnlyAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir / "settings.json";
  // The old contents are longer, so a write over them without truncation would leave a tail, and
  // the mode set below differs from 0600, so a mode carried over from the old file would show.
  write_file(target, "old contents that are longer");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);

  ASSERT_TRUE(atomic_write(target, bytes_of("new")).ok());

  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(permissions(target), 0600);
  EXPECT_THAT(entries(dir.path()), ::testing::ElementsAre("settings.json"));
}

TEST(AtomicWrite, CreatesAbsentTargetAndWritesEmptyContents) {
  TempDir dir;
  ASSERT_TRUE(atomic_write(dir / "a", {}).ok());
  EXPECT_EQ(read_file(dir / "a"), "");
  EXPECT_EQ(permissions(dir / "a"), 0600);
}

TEST(AtomicWrite, BareFileNameIsWrittenInTheCurrentDirectory) {
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto written = atomic_write("bare.json", bytes_of("{}"));
  // The current directory belongs to the whole process, so it is restored before the assertion,
  // which can leave the test early, and before TempDir deletes it.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(read_file(dir / "bare.json"), "{}");
}

TEST(AtomicWrite, RefusesPathsWithoutParentOrWithZeroByte) {
  EXPECT_THAT(atomic_write("", bytes_of("x")), IsVaultError(Kind::InvalidVaultManifest));
  EXPECT_THAT(atomic_write("/", bytes_of("x")), IsVaultError(Kind::InvalidVaultManifest));
  TempDir dir;
  // The explicit length of 4 keeps the zero byte and the "b" after it; built from the bare
  // literal, the string would end at "/a".
  const std::filesystem::path with_nul = dir.path().string() + std::string("/a\0b", 4);
  EXPECT_THAT(atomic_write(with_nul, bytes_of("x")),
              IsVaultError(VaultError::file_operation_failed(IoErrorKind::InvalidInput)));
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(AtomicWrite, MissingDirectoryGivesNotFoundAndCreatesNothing) {
  TempDir dir;
  EXPECT_THAT(atomic_write(dir / "absent" / "file", bytes_of("x")),
              IsVaultError(VaultError::file_operation_failed(IoErrorKind::NotFound)));
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(AtomicWrite, RandomFailureWritesNothing) {
  TempDir dir;
  FixedRandom broken(0, /*fails=*/true);
  EXPECT_THAT(atomic_write(dir / "a", bytes_of("x"), broken), IsVaultError(Kind::RandomUnavailable));
  // The listing would also show a temporary file, so the failure has to leave nothing at all
  // behind.
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(AtomicWrite, NeverReusesALeftoverTemporaryFile) {
  TempDir dir;
  FixedRandom same(0xab);
  // Each byte 0xab from the fixed source appears as the hex digits "ab", so this is the very name
  // that atomic_write will try.
  const std::string leftover = ".write-abababababababababababababababab";
  write_file(dir / leftover, "left by a killed writer");
  write_file(dir / "target", "old");

  EXPECT_THAT(atomic_write(dir / "target", bytes_of("new"), same),
              IsVaultError(VaultError::file_operation_failed(IoErrorKind::AlreadyExists)));
  EXPECT_EQ(read_file(dir / leftover), "left by a killed writer");
  EXPECT_EQ(read_file(dir / "target"), "old");
}

TEST(AtomicWrite, FailureAtEveryStepKeepsOldContentsAndRemovesTemporaryFile) {
  TempDir dir;
  const auto target = dir / "manifest.json";
  write_file(target, "old");

  // A run without faults records the order of calls, which gives the loop below its indices. When
  // atomic_write gains, loses or moves a call, the expected list and last_before_rename have to
  // follow.
  FaultySyscalls recorder;
  ASSERT_TRUE(atomic_write(target, bytes_of("new"), system_random(), recorder).ok());
  const std::vector<std::string> steps = recorder.calls();
  ASSERT_THAT(steps,
              ::testing::ElementsAre("open", "write", "fsync", "rename", "open", "fsync", "close", "close"));

  // Failing the directory flush (after the rename) is the one case where the new contents
  // are already in place; every earlier failure must leave the old ones.
  const std::size_t last_before_rename = 3;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // FaultySyscalls records close but never fails it, so an injected error at these indices would
    // have no effect.
    if (steps[i] == "close") continue;
    SCOPED_TRACE("failing call " + std::to_string(i) + " (" + steps[i] + ")");
    // A pass that fails after the rename leaves "new" in the target, so the old contents are put
    // back before each pass.
    write_file(target, "old");
    FaultySyscalls faulty;
    faulty.fail_call(i, ENOSPC);
    EXPECT_THAT(atomic_write(target, bytes_of("new"), system_random(), faulty),
                IsVaultError(VaultError::file_operation_failed(IoErrorKind::StorageFull)));
    // Indices 0 to 3 are open, write, fsync and rename; the open and fsync at 4 and 5 come after
    // the rename, so the new contents stay although an error is returned.
    EXPECT_EQ(read_file(target), i <= last_before_rename ? "old" : "new");
    EXPECT_THAT(entries(dir.path()), ::testing::ElementsAre("manifest.json"));
  }
}

// Writes at most one byte per call, interrupted before every other call, or accepts nothing.
class StingySyscalls : public Syscalls {
 public:
  explicit StingySyscalls(bool accept_nothing) : accept_nothing_(accept_nothing) {}
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    if (accept_nothing_) return 0;
    // The flag starts false and flips on each call, so calls 1, 3 and 5 are interrupted and calls
    // 2, 4 and 6 write a byte: the ten bytes of the test below take 20 calls.
    if (interrupt_ = !interrupt_; interrupt_) {
      errno = EINTR;
      return -1;
    }
    return Syscalls::write(fd, buffer, size == 0 ? 0 : 1);
  }
  int fsync(int fd) override {
    // Only the first flush is interrupted, so the write succeeds only if the caller tries fsync
    // again after EINTR.
    if (++fsyncs_ == 1) {
      errno = EINTR;
      return -1;
    }
    return Syscalls::fsync(fd);
  }

 private:
  bool accept_nothing_;
  bool interrupt_ = false;
  int fsyncs_ = 0;
};

TEST(AtomicWrite, CompletesShortAndInterruptedWritesAndRefusesZeroLengthOnes) {
  TempDir dir;
  StingySyscalls stingy(false);
  ASSERT_TRUE(atomic_write(dir / "a", bytes_of("0123456789"), system_random(), stingy).ok());
  EXPECT_EQ(read_file(dir / "a"), "0123456789");

  write_file(dir / "b", "old");
  // A write that keeps returning 0 would hold a plain retry loop for ever; it has to end in
  // WriteZero with the old file untouched.
  StingySyscalls zero(true);
  EXPECT_THAT(atomic_write(dir / "b", bytes_of("new"), system_random(), zero),
              IsVaultError(VaultError::file_operation_failed(IoErrorKind::WriteZero)));
  EXPECT_EQ(read_file(dir / "b"), "old");
  EXPECT_THAT(entries(dir.path()), ::testing::ElementsAre("a", "b"));
}

// A child process rewrites one file between two versions of different lengths and is killed
// at random moments; after each kill the file must be one whole version.
TEST(AtomicWrite, SurvivesSigkillAtRandomMoments) {
  TempDir dir;
  const auto target = dir / "state.json";
  const std::string a(3000, 'a');
  const std::string b(700, 'b');
  write_file(target, a);

  // Completed writes of the child, so the test knows the kills landed among writes.
  auto* progress = static_cast<std::atomic<std::uint64_t>*>(mmap(nullptr, sizeof(std::atomic<std::uint64_t>),
                                                                 PROT_READ | PROT_WRITE,
                                                                 MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(progress, MAP_FAILED);
  // The counter lives in a shared mapping so that the parent sees the child's increments; an
  // ordinary variable would be copied by fork.
  new (progress) std::atomic<std::uint64_t>(0);

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 3000);
  // Bounded in count and in time, so a loaded machine makes the test shorter, not stuck.
  constexpr int kKills = 200;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  int kills = 0;
  for (; kills < kKills && std::chrono::steady_clock::now() < deadline; ++kills) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      const char go = 1;
      // The child leaves only through _exit or the kill. Returning from here would run the rest of
      // the test, and the TempDir cleanup, a second time in the copied process.
      if (::write(ready[1], &go, 1) != 1) _exit(2);
      for (std::uint64_t i = 0;; ++i) {
        const std::string& next = i % 2 == 0 ? b : a;
        // Exiting with a code makes the WIFSIGNALED check in the parent fail, so an error in
        // atomic_write is not mistaken for a kill.
        if (!atomic_write(target, bytes_of(next)).ok()) _exit(3);
        progress->fetch_add(1);
      }
    }
    ::close(ready[1]);
    char go = 0;
    // Blocks until the child runs. The parent has closed its own write end, so if the child dies
    // first, read returns 0 instead of waiting for ever.
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    // Let the child finish one write first, so the kill lands inside its write cycle
    // rather than during process start-up, however slow the machine is.
    const std::uint64_t before = progress->load();
    // Whichever limit comes first ends the wait, and the kill then goes ahead even if no write was
    // seen.
    const auto give_up = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    while (progress->load() == before && std::chrono::steady_clock::now() < give_up) sched_yield();
    // A further 0 to 3 ms moves the kill to a different point of the write cycle each time.
    usleep(static_cast<useconds_t>(delay_us(rng)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own, status " << status;

    // Only the target is checked, not the directory listing, since a killed writer has no chance
    // to remove its temporary file.
    const std::string found = read_file(target);
    ASSERT_TRUE(found == a || found == b) << "torn file of " << found.size() << " bytes after kill " << kills;
  }
  // The loop may stop at the deadline short of 200 kills, but fewer than 50 are taken as too few
  // to show anything.
  EXPECT_GE(kills, 50) << "too few kills before the deadline";
  EXPECT_GT(progress->load(), 0u) << "the writer never completed a write";
  munmap(progress, sizeof(std::atomic<std::uint64_t>));
}

TEST(ReadBounded, HonoursTheLimitExactly) {
  TempDir dir;
  // These sizes rest on kVaultFileLimit being 4096: a file of exactly the limit is read, and one
  // byte more is refused.
  write_file(dir / "exact", std::string(4096, 'x'));
  write_file(dir / "over", std::string(4097, 'x'));
  write_file(dir / "empty", "");

  auto exact = read_bounded(dir / "exact", kVaultFileLimit);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->size(), 4096u);
  EXPECT_THAT(read_bounded(dir / "over", kVaultFileLimit), IsVaultError(Kind::RecordTooLarge));
  auto empty = read_bounded(dir / "empty", kVaultFileLimit);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(ReadBounded, AbsentFileGivesNotFoundInItsMessage) {
  TempDir dir;
  auto absent = read_bounded(dir / "absent", kPreferenceFileLimit);
  ASSERT_THAT(absent, IsVaultError(VaultError::file_operation_failed(IoErrorKind::NotFound)));
  EXPECT_EQ(absent.error().to_string(), "The local filesystem operation failed (NotFound).");
}

// Reports a size of 0, as for a file that grows after its size was taken.
class ShrinkingStat : public Syscalls {
 public:
  int fstat(int fd, struct stat* out) override {
    const int rc = Syscalls::fstat(fd, out);
    // The real call has already filled in the other fields, so only the size is false.
    out->st_size = 0;
    return rc;
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    bytes_asked += size;
    return Syscalls::read(fd, buffer, size);
  }
  std::size_t bytes_asked = 0;
};

TEST(ReadBounded, RefusesAFileThatGrewAfterItsSizeWasTakenWithoutReadingPastTheLimit) {
  TempDir dir;
  write_file(dir / "grown", std::string(100'000, 'x'));
  ShrinkingStat calls;
  EXPECT_THAT(read_bounded(dir / "grown", 10, calls), IsVaultError(Kind::RecordTooLarge));
  // That is the limit of 10 plus one byte, which is enough to tell that the file is too large
  // without asking for the rest of its 100,000 bytes.
  EXPECT_EQ(calls.bytes_asked, 11u);
}

TEST(ReadBounded, ReportsFailedReads) {
  TempDir dir;
  write_file(dir / "f", "abc");
  for (const std::size_t call : {0u, 1u, 2u}) {  // open, fstat, read
    SCOPED_TRACE(call);
    FaultySyscalls faulty;
    faulty.fail_call(call, EIO);
    EXPECT_THAT(read_bounded(dir / "f", 10, faulty),
                IsVaultError(VaultError::file_operation_failed(IoErrorKind::InputOutputError)));
    // When open fails there is no descriptor to close; after a later failure it must be closed
    // exactly once, or it would leak.
    EXPECT_EQ(std::count(faulty.calls().begin(), faulty.calls().end(), "close"), call == 0 ? 0 : 1);
  }
}

}  // namespace
}  // namespace tarnwick::vault_files
