/*
 * Tests which URLs, paths and identifiers the file_url functions accept, mostly as tables of input
 * and expected result. RecordingLauncher notes what would have been opened and FakeVolumes decides
 * which paths count as local, so those tests open nothing and need no remote mount. The document
 * tests use real files in a temporary directory, and a few tests ask the running system itself.
 */
#include "platform/file_url/file_url.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tarnwick::file_url {
namespace {

// Keeps each URI it is handed and returns the preset answer, so a test can tell "never launched"
// from "launched but refused".
class RecordingLauncher final : public Launcher {
 public:
  bool open_uri(const std::string& uri) override {
    calls.push_back(uri);
    return answer;
  }
  std::vector<std::string> calls;
  bool answer = true;
};

// Local unless the path lies under a prefix marked remote; unknown for "/missing".
class FakeVolumes final : public VolumeProbe {
 public:
  // Notes the path before answering, so the list also shows whether the probe was reached at all.
  // "/net/share/a.png" is remote and "/home/user/a.png" local.
  std::optional<bool> is_local(const std::string& path) override {
    asked.push_back(path);
    if (path.rfind("/missing", 0) == 0) return std::nullopt;
    return path.rfind("/net/", 0) != 0;
  }
  std::vector<std::string> asked;
};

// The scheme must be in lower case and followed by a host. The text with the NUL is given its
// length, 23 bytes, because a plain literal would end at the NUL and leave a valid URL.
TEST(OpenHttpsUrl, OnlyWrittenHttpsReachesTheLauncher) {
  const struct {
    std::string url;
    bool opened;
  } cases[] = {
      {"https://tarnwick.app/changelog", true},
      {"https://tarnwick.app/privacy?lang=ja#top", true},
      {"http://tarnwick.app/", false},
      {"HTTPS://tarnwick.app/", false},
      {"Https://tarnwick.app/", false},
      {"file:///etc/passwd", false},
      {"https:", false},
      {"https://", false},
      {"not a url", false},
      {"", false},
      {std::string("https://tarnwick.app/\0x", 23), false},
      {"https://tar wick.app/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    RecordingLauncher launcher;
    EXPECT_EQ(open_https_url(c.url, launcher), c.opened);
    EXPECT_EQ(launcher.calls.size(), c.opened ? 1u : 0u);
  }
  // A refusal by the launcher itself must come back as false, even for a good URL.
  RecordingLauncher refusing;
  refusing.answer = false;
  EXPECT_FALSE(open_https_url("https://tarnwick.app/", refusing));
}

// Unlike the https check, this one accepts the scheme in capitals. Dot segments are resolved, so
// "/home/user/../user/./b.txt" becomes "/home/user/b.txt", and a query or a host other than
// localhost is refused.
TEST(LocalFilePath, AcceptsOnlyLocalFileUrls) {
  const struct {
    std::string url;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///home/user/a.png", "/home/user/a.png"},
      {"file://localhost/home/user/a.png", "/home/user/a.png"},
      {"FILE:///home/user/a.png", "/home/user/a.png"},
      {"file:///home/user/with%20space.txt", "/home/user/with space.txt"},
      {"file:///home/user/../user/./b.txt", "/home/user/b.txt"},
      {"file://fileserver/share/a.png", std::nullopt},
      {"file:///net/share/a.png", std::nullopt},    // remote file system
      {"file:///missing/a.png", std::nullopt},      // volume cannot be read
      {"file:///home/a%00b", std::nullopt},         // NUL after decoding
      {std::string("file:///home/a\0b", 16), std::nullopt},
      {"file:///home/%FF.txt", std::nullopt},       // not UTF-8
      {"file:relative/a.txt", std::nullopt},
      {"https://tarnwick.app/a.png", std::nullopt},
      {"file:///home/a?x=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    FakeVolumes volumes;
    EXPECT_EQ(local_file_path(c.url, volumes), c.path);
  }
}

TEST(LocalFilePath, LengthLimitIsCheckedBeforeAnythingElse) {
  const std::string prefix = "file:///";
  // The prefix is 8 characters, so 16376 letters bring the URL to exactly 16384, the longest
  // accepted; one more letter is refused.
  std::string at_limit = prefix + std::string(16384 - prefix.size(), 'a');
  FakeVolumes volumes;
  EXPECT_TRUE(local_file_path(at_limit, volumes).has_value());
  EXPECT_FALSE(local_file_path(at_limit + "a", volumes).has_value());
  EXPECT_EQ(volumes.asked.size(), 1u);  // the over-long text never reached the volume check
}

TEST(LocalFilePath, RealVolumeProbeAcceptsTheTemporaryDirectory) {
  const auto dir = std::filesystem::temp_directory_path();
  EXPECT_EQ(local_file_path("file://" + dir.string()), dir.string());
  EXPECT_FALSE(local_file_path("file:///definitely/not/here/x").has_value());
}

// Builds a regular file, a link to it and a FIFO. The link's target is a file that would be
// opened, so a refusal can only be due to the link. The process id in the name keeps parallel runs
// apart.
class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tarnwick-docs-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "notices.txt") << "text";
    std::filesystem::create_symlink(dir_ / "notices.txt", dir_ / "link.txt");
    // Opening a FIFO for reading normally blocks until a writer appears, so a check that simply
    // opened it would hang here.
    mkfifo((dir_ / "fifo").c_str(), 0600);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// The empty name stands for the directory itself, as joining it to the path only adds a trailing
// slash.
TEST_F(Documents, OpensOnlyRegularFilesThatAreNotLinks) {
  const struct {
    std::string name;
    bool opened;
  } cases[] = {{"notices.txt", true}, {"link.txt", false}, {"", false}, {"missing.txt", false}, {"fifo", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLauncher launcher;
    EXPECT_EQ(open_local_document((dir_ / c.name).string(), launcher), c.opened);
    // Fatal on a mismatch, because the next check reads the first call.
    ASSERT_EQ(launcher.calls.size(), c.opened ? 1u : 0u);
    if (c.opened) {
      EXPECT_EQ(launcher.calls[0], "file://" + (dir_ / c.name).string());
    }
  }
}

TEST(ApplicationGroupPath, ValidatesTheIdentifier) {
  const std::filesystem::path root = "/home/u/.local/share";
  EXPECT_EQ(application_group_path("ABCDE12345.app.tarnwick", root), "/home/u/.local/share/ABCDE12345.app.tarnwick");
  // The explicit length keeps the NUL inside the last identifier; otherwise it would shrink to a
  // plain "a".
  for (std::string_view bad : {std::string_view(""), std::string_view("a*b"), std::string_view("a/b"),
                               std::string_view("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(application_group_path(bad, root).has_value());
  }
  EXPECT_FALSE(application_group_path("group", "relative/root").has_value());
}

TEST(BundleValues, OnlyTheThreeKnownKeys) {
  // The expected text has to change along with the version the build reports.
  EXPECT_EQ(installed_bundle_value("CFBundleShortVersionString"), "0.4.0");
  EXPECT_FALSE(installed_bundle_value("CFBundleIdentifier").has_value());
  EXPECT_FALSE(installed_bundle_value("").has_value());
  // Unset in a default build: absent rather than an empty text.
  EXPECT_FALSE(installed_bundle_value("CFBundleVersion").has_value());
  EXPECT_FALSE(open_apple_update_application("com.apple.AppStore"));
}

TEST(OperatingSystemVersion, KernelReleaseAsThreeNumbers) {
  const std::map<std::string, std::string> cases = {
      {"6.1.0-18-amd64", "6.1.0"}, {"5.15.153.1-microsoft-standard-WSL2", "5.15.153"},
      {"6.8", "6.8.0"},            {"6", "6.0.0"},
      {"", "0.0.0"},               {"x.y", "0.0.0"},
  };
  for (const auto& [release, version] : cases) {
    SCOPED_TRACE(release);
    EXPECT_EQ(version_from_release(release), version);
  }
  const auto own = operating_system_version();
  // The machine's own release is not known here, so only the shape, two dots for three numbers, is
  // checked.
  EXPECT_EQ(std::count(own.begin(), own.end(), '.'), 2);
}

}  // namespace
}  // namespace tarnwick::file_url
