/*
 * Exercises verify_access, which resolves a container, creates a randomly named .probe file under
 * Tarnwick/Diagnostics, writes it, reads it back and removes it. The fixture supplies what the
 * check depends on: a resolver for a temporary container, a scripted random source and a
 * system-call seam that fails on request. Failure tests compare the returned text and often also
 * count what is left in the folder, since a failed run has to clean up after itself. The last test
 * uses the form without arguments, which finds its own container.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/tests/support/temp_dir.h"
#include "diagnostics/shared_storage_check.h"
#include "diagnostics/system_checks.h"
#include "diagnostics/tests/support/failing_syscalls.h"
#include "testing/scripted_random.h"

namespace tarnwick::shared_storage {
namespace {

using adapters_testing::TempDir;

// GoogleTest builds a new fixture for each test, so draws and armed faults do not carry over
// between tests, though they do between runs inside one.
class SharedStorageTest : public ::testing::Test {
 protected:
  ContainerResolver resolver() const {
    // Captures this, so container is read when the check asks and the resolver must not outlive
    // the fixture.
    return [this]() -> Result<std::filesystem::path, std::string> { return container; };
  }
  std::filesystem::path folder() const { return container / "Tarnwick" / "Diagnostics"; }

  TempDir dir;
  // Initialised from dir, so it must stay declared after it. The fixture does not create this
  // directory; the check has to make the path itself.
  std::filesystem::path container = dir.path() / "group.app.tarnwick";
  testing::ScriptedRandom random;
  diagnostics_testing::FailingSyscalls files;
};

TEST_F(SharedStorageTest, ARunLeavesOnlyTheFolderAndNamesTheContainer) {
  for (int run = 0; run < 2; ++run) {
    const auto result = verify_access(resolver(), random, files);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, (std::vector<std::string>{"Authorized shared container: " + container.string(),
                                                 "Synthetic shared file write/read/remove passed."}));
    EXPECT_TRUE(adapters_testing::entries(folder()).empty());
  }
  EXPECT_EQ(random.draws, (std::vector<std::size_t>{16, 16}));  // a new id for every run
}

TEST_F(SharedStorageTest, TheContainersFailureIsTheAnswer) {
  const auto result = verify_access(
      [] { return Result<std::filesystem::path, std::string>(err(std::string("The shared storage group is missing."))); },
      random, files);
  EXPECT_EQ(result.error(), "The shared storage group is missing.");
  // No draw means the check stopped before choosing a file name.
  EXPECT_TRUE(random.draws.empty());
}

// A step that throws after the synthetic file exists: the file goes before the exception goes on.
TEST_F(SharedStorageTest, AStepThatThrowsLeavesNoFileBehind) {
  // The fault fires once and is then spent, so the removal during cleanup goes through. The suffix
  // keeps calls on other paths from using it up.
  files.throw_at("read", ".probe");
  EXPECT_THROW(verify_access(resolver(), random, files).ignore(), std::runtime_error);
  EXPECT_TRUE(adapters_testing::entries(folder()).empty());

  files.throw_at("fsync", ".probe");
  EXPECT_THROW(verify_access(resolver(), random, files).ignore(), std::runtime_error);
  EXPECT_TRUE(adapters_testing::entries(folder()).empty());
}

TEST_F(SharedStorageTest, AnExistingFileOfTheChosenNameIsLeftUntouched) {
  // Each byte becomes two hex digits, so sixteen times 0x5c gives the repeated 5c in the file name
  // below.
  random.script(std::vector<std::uint8_t>(16, 0x5c));
  std::filesystem::create_directories(folder());
  const auto taken = folder() / "access-5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c.probe";
  adapters_testing::write_file(taken, "someone's");
  // Creation has to be exclusive, and cleanup may cover only a file this run created; otherwise
  // the existing one would be overwritten or removed.
  EXPECT_EQ(verify_access(resolver(), random, files).error(), "File exists");
  EXPECT_EQ(adapters_testing::read_file(taken), "someone's");
}

TEST_F(SharedStorageTest, FileFailuresAnswerTheSystemsTextAndTheFileIsStillRemoved) {
  struct Case {
    const char* call;
    int error;
    std::string expected;
  };
  for (const auto& c : {Case{"write", EIO, "Input/output error"}, Case{"fsync", ENOSPC, "No space left on device"},
                        Case{"read", EIO, "Input/output error"}, Case{"unlink", EACCES, "Permission denied"}}) {
    SCOPED_TRACE(c.call);
    files.fail(c.call, c.error, ".probe");
    EXPECT_EQ(verify_access(resolver(), random, files).error(), c.expected);
    // A failed unlink leaves its file, so one entry remains; after the other failures the cleanup
    // has removed it.
    EXPECT_EQ(adapters_testing::entries(folder()).size(), std::string(c.call) == "unlink" ? 1u : 0u);
    std::filesystem::remove_all(folder());
  }
  // The four runs above drew one id each, so size() is 4 and the fifth draw, index 4, fails.
  random.fail_from(random.draws.size());
  EXPECT_EQ(verify_access(resolver(), random, files).error(), "Could not generate a shared storage probe ID.");
}

// Hands back other bytes than were written, or keeps the file it was told to remove.
class TamperingSyscalls final : public vault_files::Syscalls {
 public:
  std::function<void(std::vector<std::uint8_t>&)> tamper;
  bool keep_files = false;

  // Hands over the content in one call and then reports end of file. Reading into its own block
  // first lets tamper lengthen the content as well as shorten it.
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    if (served_) return 0;
    std::vector<std::uint8_t> real(64);
    const ssize_t got = Syscalls::read(fd, real.data(), real.size());
    if (got < 0) return got;
    real.resize(static_cast<std::size_t>(got));
    if (tamper) tamper(real);
    served_ = true;
    std::memcpy(buffer, real.data(), std::min(size, real.size()));
    return static_cast<ssize_t>(real.size());
  }
  int unlink(const char* path) override {
    if (keep_files) return 0;
    return Syscalls::unlink(path);
  }

 private:
  bool served_ = false;
};

TEST_F(SharedStorageTest, ARoundTripOfOtherBytesFailsAndTheFileIsRemoved) {
  using Bytes = std::vector<std::uint8_t>;
  // One byte short, one zero byte too many, and one flipped bit (0x41 would become 0xc1), so both
  // length and content must be compared. Index 7 needs at least eight bytes of content.
  for (const auto& tamper : std::vector<std::function<void(Bytes&)>>{
           [](Bytes& b) { b.pop_back(); }, [](Bytes& b) { b.push_back(0); }, [](Bytes& b) { b[7] ^= 0x80; }}) {
    // served_ is not reset once set, so each run needs its own object.
    TamperingSyscalls tampering;
    tampering.tamper = tamper;
    EXPECT_EQ(verify_access(resolver(), random, tampering).error(), "The shared storage round trip failed.");
    EXPECT_TRUE(adapters_testing::entries(folder()).empty());
  }
}

TEST_F(SharedStorageTest, ARemovalThatLeavesTheFileIsCaught) {
  TamperingSyscalls keeping;
  keeping.keep_files = true;
  // unlink answered 0, so the check has to look for the file itself instead of relying on the
  // return value.
  EXPECT_EQ(verify_access(resolver(), random, keeping).error(), "The synthetic shared storage file still exists.");
  EXPECT_EQ(adapters_testing::entries(folder()).size(), 1u);
}

TEST_F(SharedStorageTest, WhenWriteAndRemovalFailTheRemovalIsReported) {
  struct Both final : vault_files::Syscalls {
    // Both overrides set errno before returning -1, because the reported text comes from it.
    ssize_t write(int, const void*, std::size_t) override {
      errno = EIO;
      return -1;
    }
    int unlink(const char*) override {
      errno = EACCES;
      return -1;
    }
  } seam;
  // The write fails first with EIO, then the cleanup with EACCES, and the later error replaces the
  // earlier one.
  EXPECT_EQ(verify_access(resolver(), random, seam).error(), "Permission denied");
}

// The bound check resolves the container as the application does: the release manifest's
// group inside the user's data folder (read once per process, so set before anything asks).
TEST(SharedStorageBinding, ChecksTheApplicationsOwnContainer) {
  TempDir dir;
  // Stops the test if the variable cannot be set, since the check could otherwise work in the
  // user's real data folder.
  ASSERT_EQ(::setenv("XDG_DATA_HOME", dir.path().c_str(), 1), 0);
  const auto result = verify_access();
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 2u);
  // The group's name is read from the disk, not spelled out, so this test does not depend on what
  // the manifest calls it.
  const auto groups = adapters_testing::entries(dir.path());
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(result->front(), "Authorized shared container: " + (dir.path() / groups.front()).string());
  EXPECT_TRUE(adapters_testing::entries(dir.path() / groups.front() / "Tarnwick" / "Diagnostics").empty());
}

}  // namespace
}  // namespace tarnwick::shared_storage
