/*
 * Runs the capture check against an in-memory clipboard and a temporary directory, and breaks one
 * thing at a time to see that the check reports it. The fixture builds a CaptureEnvironment whose
 * pasteboard, random source, directory and system calls are test doubles. Faults enter at two
 * places: a Shape alters items as they are written to the clipboard, and a Syscalls object fails
 * or falsifies file access. The last tests pin the sample data and the refusal of the in-app entry
 * point.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/tests/support/temp_dir.h"
#include "diagnostics/capture_check.h"
#include "diagnostics/capture_sample.h"
#include "diagnostics/tests/support/failing_syscalls.h"
#include "platform/pasteboard/memory/memory_pasteboard.h"
#include "testing/scripted_random.h"

namespace tarnwick::capture_probe {
namespace {

using adapters_testing::TempDir;
using core::VaultError;
using Kind = VaultError::Kind;

// Compared as a whole vector, so wording, order and number of the results are all fixed.
const std::vector<std::string> kNineTexts = {
    "The OS private pasteboard supplied multiple items and original representations.",
    "The capture writer sealed a stable snapshot using only public recipients.",
    "Record access was denied while the read session remained locked.",
    "An unchanged clipboard revision was not captured twice.",
    "The DB, WAL and SHM passed the canary scan with a positive plaintext control.",
    "Reopening SQLite retained ciphertext and byte-exact item representations.",
    "A confidential marker on the second item prevented every payload read.",
    "Replaying 128 original formats retained every byte and the generated marker prevented recapture.",
    "The private test pasteboard was cleared; the general clipboard was never used.",
};

// A private clipboard over an in-memory board that may reshape what is written to it, as a
// platform with fewer abilities would.
class ShapingPasteboard final : public platform::Pasteboard {
 public:
  using Shape = std::function<void(std::vector<platform::PasteboardItem>&)>;
  // Keeps a reference to the board, which must outlive this object. The check owns the wrapper,
  // while the test keeps the board and can inspect it after the run.
  ShapingPasteboard(platform::MemoryPasteboard& board, Shape shape) : board_(board), shape_(std::move(shape)) {}

  std::int64_t change_count() override { return board_.change_count(); }
  platform::PasteboardAccessBehavior access_behavior() override { return board_.access_behavior(); }
  std::vector<std::vector<std::string>> types() override { return board_.types(); }
  std::size_t item_count() override { return board_.item_count(); }
  platform::PasteboardData data(std::size_t item, const std::string& type, std::size_t limit) override {
    return board_.data(item, type, limit);
  }
  bool write(std::vector<platform::PasteboardItem> items) override {
    // Shaping happens before the items are stored, so types, item_count and data all describe the
    // altered clipboard consistently.
    shape_(items);
    return board_.write(std::move(items));
  }
  bool clear() override { return board_.clear(); }

 private:
  platform::MemoryPasteboard& board_;
  Shape shape_;
};

class CaptureCheckTest : public ::testing::Test {
 protected:
  CaptureEnvironment env(std::function<void(std::vector<platform::PasteboardItem>&)> shape = {}) {
    return env_with(files, std::move(shape));
  }
  // Takes the system-call object separately so that a test can use its own in place of the
  // fixture's files. The environment refers to fixture members and must not outlive the test.
  CaptureEnvironment env_with(vault_files::Syscalls& seam,
                              std::function<void(std::vector<platform::PasteboardItem>&)> shape = {}) {
    return {.private_pasteboard =
                [this, shape]() -> Result<std::unique_ptr<platform::Pasteboard>, std::string> {
                  // An empty shape is replaced by one that does nothing, because calling an empty
                  // std::function throws.
                  return std::unique_ptr<platform::Pasteboard>(
                      new ShapingPasteboard(board, shape ? shape : [](std::vector<platform::PasteboardItem>&) {}));
                },
            .random = random,
            .testruns = dir.path() / ".testruns",
            .files = seam};
  }
  std::filesystem::path fixtures() const { return dir.path() / ".testruns" / "p0-capture"; }

  TempDir dir;
  testing::ScriptedRandom random;
  diagnostics_testing::FailingSyscalls files;
  platform::MemoryPasteboard board{"private"};
};

TEST_F(CaptureCheckTest, ACleanRunPassesAndKeepsItsFixture) {
  // The second run reuses the same board and directory, so it also shows that nothing left by the
  // first gets in its way.
  for (int run = 0; run < 2; ++run) {
    const auto result = native::run(env());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, kNineTexts);
    EXPECT_EQ(board.item_count(), 0u);  // cleared at the end
  }
  // Two runs, two fixture folders, each with its database and no control file.
  const auto folders = adapters_testing::entries(fixtures());
  ASSERT_EQ(folders.size(), 2u);
  for (const auto& folder : folders) {
    // A folder name is 16 random bytes in hex, hence 32 characters.
    EXPECT_EQ(folder.size(), 32u);
    // The single entry also shows that the "-wal" and "-shm" files are gone once the run has
    // ended.
    EXPECT_EQ(adapters_testing::entries(fixtures() / folder), std::vector<std::string>{"vault.db"});
  }
}

TEST_F(CaptureCheckTest, AnExistingFixtureFolderFailsBeforeTheDatabase) {
  random.script(std::vector<std::uint8_t>(32, 1));
  random.script(std::vector<std::uint8_t>(32, 2));
  // The third scripted value names the fixture folder: sixteen bytes of 0xab give "ab" sixteen
  // times, the path created below.
  random.script(std::vector<std::uint8_t>(16, 0xab));
  const auto fixture = fixtures() / "abababababababababababababababab";
  std::filesystem::create_directories(fixture);
  const auto result = native::run(env());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "File exists");
  // Still empty, so the run stopped before it put a database into a folder that was not its own.
  EXPECT_TRUE(adapters_testing::entries(fixture).empty());
}

TEST_F(CaptureCheckTest, ADatabaseFileMissingAtTheScanIsAFileError) {
  for (const char* suffix : {"-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    // Fails the open that the scan makes through the environment's system calls; the expected
    // answer is the text of ENOENT.
    files.fail("open", ENOENT, suffix);
    const auto result = native::run(env());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "No such file or directory");
    EXPECT_EQ(board.item_count(), 0u);  // the board is cleared after a failure too
  }
}

// Serves the canary at the start of one database file, as a plaintext leak would put it there.
class LeakingSyscalls final : public vault_files::Syscalls {
 public:
  explicit LeakingSyscalls(std::string suffix) : suffix_(std::move(suffix)) {}
  int open(const char* path, int flags, mode_t mode) override {
    const int fd = Syscalls::open(path, flags, mode);
    // Masking with O_ACCMODE ignores flags such as O_CLOEXEC, and write opens are left alone.
    // Matching the end of the path keeps the cases apart: "vault.db-wal" does not end with
    // "vault.db".
    if (fd >= 0 && std::string_view(path).ends_with(suffix_) && (flags & O_ACCMODE) == O_RDONLY) leaking_ = fd;
    return fd;
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    // A buffer too small for the whole canary gets the real bytes, so the copy below cannot
    // overrun it.
    if (fd != leaking_ || size < native::kCanary.size()) return Syscalls::read(fd, buffer, size);
    // Disarmed after one read. No real byte has been consumed, so the next read starts at the
    // file's true beginning and the reader sees the canary followed by the whole file.
    leaking_ = -1;
    std::memcpy(buffer, native::kCanary.data(), native::kCanary.size());
    return static_cast<ssize_t>(native::kCanary.size());
  }

 private:
  std::string suffix_;
  // Descriptors are never negative, so -1 matches no successful open.
  int leaking_ = -1;
};

TEST_F(CaptureCheckTest, TheScanFindsPlaintextInEachDatabaseFile) {
  for (const char* suffix : {"vault.db", "vault.db-wal", "vault.db-shm"}) {
    SCOPED_TRACE(suffix);
    // A new object for each suffix, so that one file leaks per run and a scan that skipped that
    // file would pass and fail the test.
    LeakingSyscalls leaking(suffix);
    const auto result = native::run(env_with(leaking));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), VaultError(Kind::IntegrityFailed).to_string());
  }
}

TEST_F(CaptureCheckTest, TheControlFileStaysOnlyWhenItsWriteOrRemovalFailed) {
  struct Case {
    const char* call;
    bool control_left;
  };
  // A failed read must still end with the control file removed. After a failed write or unlink the
  // file is expected to remain.
  for (const Case& c : {Case{"write", true}, Case{"unlink", true}, Case{"read", false}}) {
    SCOPED_TRACE(c.call);
    files.fail(c.call, EIO, "plaintext-control.txt");
    const auto result = native::run(env());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Input/output error");
    std::size_t controls = 0;
    for (const auto& folder : adapters_testing::entries(fixtures())) {
      // exists yields 0 or 1, so the sum counts the folders that still hold a control file.
      controls += std::filesystem::exists(fixtures() / folder / "plaintext-control.txt");
      // Clears the folder so that the next case counts its own control file and not an earlier
      // one.
      std::filesystem::remove_all(fixtures() / folder);
    }
    EXPECT_EQ(controls, c.control_left ? 1u : 0u);
  }
}

TEST_F(CaptureCheckTest, AFailedClearReplacesEveryAnswer) {
  // Everything before the final clear can succeed here, yet the nine texts must give way to the
  // clear's failure.
  board.ignore_clears(true);
  const auto result = native::run(env());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Could not clear the private test pasteboard: " +
                                VaultError(Kind::ClipboardUnavailable).to_string());
}

TEST_F(CaptureCheckTest, APasteboardWithoutItsOwnBoardAnswersWhy) {
  CaptureEnvironment broken = env();
  // Replaces just the factory; the rest of the environment stays valid, so the refusal can come
  // from nowhere else.
  broken.private_pasteboard = []() -> Result<std::unique_ptr<platform::Pasteboard>, std::string> {
    return err(std::string("no display"));
  };
  const auto result = native::run(broken);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Could not create the private test pasteboard: no display");
  // The pasteboard is asked for before any folder is made, so this failure leaves nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(fixtures()));
}

TEST_F(CaptureCheckTest, AClipboardThatLosesWhatTheCheckReliesOnIsCaught) {
  using Items = std::vector<platform::PasteboardItem>;
  struct Case {
    const char* name;
    std::function<void(Items&)> shape;
    Kind expected;
  };
  const auto drop_type = [](std::string type) {
    // Captures type by value, because the parameter is gone by the time the returned function
    // runs.
    return [type](Items& items) {
      for (auto& item : items) {
        // Removes the entries but keeps the item, so the item count stays as it was written.
        std::erase_if(item.entries, [&](const auto& entry) { return entry.type == type; });
      }
    };
  };
  const std::vector<Case> cases = {
      // One item per clipboard: the record captured has fewer items than the snapshot.
      {"single item", [](Items& items) { items.resize(std::min<std::size_t>(items.size(), 1)); }, Kind::InvalidClipboard},
      // The concealed marker lost on the way: the snapshot is read and stored.
      {"concealed marker dropped", drop_type("org.nspasteboard.ConcealedType"), Kind::IntegrityFailed},
      // A byte changed in transit.
      {"binary altered",
       [](Items& items) {
         for (auto& item : items) {
           for (auto& entry : item.entries) {
             // Changes the content but neither the type nor the length, so comparing names and
             // sizes would not reveal it. The entry must hold at least one byte.
             if (entry.type == "app.tarnwick.synthetic-binary") entry.data[0] ^= 1;
           }
         }
       },
       Kind::IntegrityFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = native::run(env(c.shape));
    ASSERT_FALSE(result.ok());
    // The kind is compared through its text, which tells a missing item (InvalidClipboard) from
    // lost or altered data (IntegrityFailed).
    EXPECT_EQ(result.error(), VaultError(c.expected).to_string());
  }
}

TEST(CaptureSample, HoldsTheFixedBytes) {
  const auto record = native::sample();
  ASSERT_EQ(record.items.size(), 4u);
  const auto size = [&](std::size_t item, std::size_t rep) { return record.items[item].representations[rep].data.size(); };
  EXPECT_EQ(native::kCanary.size(), 40u);
  EXPECT_EQ(size(0, 0), 65u);
  EXPECT_EQ(size(0, 1), 28u);
  EXPECT_EQ(size(0, 2), 41u);
  EXPECT_EQ(size(1, 0), 5u);
  EXPECT_EQ(size(3, 0), 39u);
  // The last item carries the same bytes under two representations.
  EXPECT_EQ(record.items[3].representations[1].data, record.items[3].representations[0].data);
  // PNG signature, then IHDR: 32 x 32, 8 bits, RGBA.
  const auto& png = record.items[2].representations[0].data;
  // The 8-byte signature and the 25-byte IHDR chunk make 33, so more must follow, and the ranges
  // below stay inside the data.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 8),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
  // IHDR's fields start at 16, after the signature (8), the chunk length (4) and the chunk type
  // (4). Width and height take four big-endian bytes each, then come bit depth 8 and colour type
  // 6.
  EXPECT_EQ(std::vector<std::uint8_t>(png.begin() + 16, png.begin() + 26),
            (std::vector<std::uint8_t>{0, 0, 0, 32, 0, 0, 0, 32, 8, 6}));
  EXPECT_TRUE(record.encode().ok());

  const auto masking = native::masking_fixture();
  EXPECT_EQ(masking.items[0].representations[0].data.size(), 32u);
  EXPECT_EQ(masking.items[0].representations[1].data.size(), 30u);
  const auto formats = native::synthetic_formats();
  ASSERT_EQ(formats.items[0].representations.size(), 128u);
  // Numbering starts at zero, so the last of the 128 formats ends in 127.
  EXPECT_EQ(formats.items[0].representations[127].format.name, "app.tarnwick.synthetic-format-127");
  EXPECT_EQ(formats.items[0].representations[127].data, SecretBytes(1, 127));
  EXPECT_EQ(formats.timestamp, 5679u);
}

// The unqualified name is capture_probe::run, which takes no environment, not the native::run used
// above.
TEST(CaptureInApp, NeverRuns) { EXPECT_EQ(run().error(), "Native P0 probes are only available in debug builds."); }

}  // namespace
}  // namespace tarnwick::capture_probe
