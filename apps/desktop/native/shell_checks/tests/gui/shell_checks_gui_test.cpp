// The Dock check and the UI shell check end to end: the checks' own program, copied into a
// probe bundle, on a private Xvfb with openbox as the window manager, with the application's
// real context and page.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapters/tests/support/temp_dir.h"
#include "diagnostics/probe_bundle.h"
#include "testing/xvfb_display.h"

extern char** environ;

namespace tarnwick::shell_checks {
namespace {

using adapters_testing::TempDir;
using tarnwick::testing::XvfbDisplay;

constexpr const char* kUuid = "0b3e9f2a-6c41-4d8e-9a57-3f1c2d4e5b60";

class DesktopSession : public ::testing::Environment {
 public:
  void SetUp() override {
    display = std::make_unique<XvfbDisplay>("1600x1200x24");
    ASSERT_TRUE(display->started()) << "Xvfb did not start";
    display->use_for_gtk();
    // The checks' texts are English: the system language resolves to en-US.
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    // GTK, fontconfig and WebKit keep allocations for the life of the process.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    ASSERT_TRUE(display->start_window_manager()) << "openbox did not start";
  }
  void TearDown() override { display.reset(); }

  static inline std::unique_ptr<XvfbDisplay> display;
};
const auto* const kSession = ::testing::AddGlobalTestEnvironment(new DesktopSession);

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A run of the checks' program; its output goes to files beside it.
class CheckRun {
 public:
  CheckRun(const std::filesystem::path& program, const std::vector<std::string>& args,
           const std::filesystem::path& output_dir)
      : out_(output_dir / "stdout"), err_(output_dir / "stderr") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all = {program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    started_ = std::chrono::steady_clock::now();
    if (posix_spawn(&pid_, all[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~CheckRun() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status, or -1 when the program did not end within `limit` (a minute by default).
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    if (status_) return *status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        elapsed_ = std::chrono::steady_clock::now() - started_;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return *status_;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }
  double seconds() const { return std::chrono::duration<double>(elapsed_).count(); }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::duration elapsed_{};
};

// A probe bundle holding a copy of the checks' program in a fresh folder, which is then the
// checks' probe directory.
struct ProbeBundle {
  ProbeBundle() {
    auto copy = login_item::create_startup_probe_bundle(dir.path(), TARNWICK_CHECK_DRIVER, kUuid);
    if (!copy.ok()) ADD_FAILURE() << copy.error();
    if (copy.ok()) program = copy.value();
    std::filesystem::create_directory(dir / "output");
  }
  // What the probe directory holds besides the bundle and the test's output.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "output" && name != program.parent_path().filename().string()) names.push_back(name);
    }
    return names;
  }
  TempDir dir;
  std::filesystem::path program;
};

constexpr const char* kDockPassed =
    "PASS: Default startup hides the Dock icon and retains the status menu.\n"
    "PASS: Showing the Dock icon persists through a real settings reload and window reopen.\n"
    "PASS: Menu-bar-only mode keeps the window usable and status menu present.\n"
    "PASS: The isolated Dock probe did not initialize a vault or clipboard collector.\n";

TEST(DockCheck, ShowsTheDockIconAndReturnsToMenuBarOnlyModeInItsOwnSettingsFile) {
  ProbeBundle bundle;
  CheckRun run(bundle.program, {"dock"}, bundle.dir / "output");
  ASSERT_EQ(run.wait(), 0) << run.err();
  EXPECT_EQ(run.out(), kDockPassed);
  EXPECT_EQ(bundle.leftovers(), std::vector<std::string>{"appearance-probe-settings.json"});
  const std::string saved = read_file(bundle.dir / "appearance-probe-settings.json");
  EXPECT_EQ(saved, R"({"version":1,"menu_bar_only":true})");

  // The file it leaves behind refuses the next run, which changes nothing.
  CheckRun again(bundle.program, {"dock"}, bundle.dir / "output");
  EXPECT_EQ(again.wait(), 1);
  EXPECT_EQ(again.err(), "FAIL: The probe settings must be absent; existing files are preserved.\n");
  EXPECT_EQ(again.out(), "");
  EXPECT_EQ(read_file(bundle.dir / "appearance-probe-settings.json"), saved);
}

TEST(DockCheck, RunsOnlyInsideAProbeBundle) {
  TempDir output;
  CheckRun run(TARNWICK_CHECK_DRIVER, {"dock"}, output.path());
  EXPECT_EQ(run.wait(), 1);
  EXPECT_EQ(run.err(), "FAIL: Only an isolated probe bundle may use a probe directory.\n");
}

// Every line of `text` that starts with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

TEST(UiShellCheck, RendersTheRealPageInAllFourWindowsWithinTheWatchdog) {
  ProbeBundle bundle;
  CheckRun run(bundle.program, {"ui"}, bundle.dir / "output");
  ASSERT_EQ(run.wait(), 0) << run.out() << run.err();
  const std::string out = run.out();
  const std::vector<std::string> expected = {
      "PASS: Native main WebView rendered .* controls in 960x760 logical pixels.",
      "PASS: Native settings WebView rendered .* controls in 720x680 logical pixels.",
      "PASS: Native about WebView rendered .* controls in 420x410 logical pixels.",
      "PASS: Native updates WebView rendered .* controls in 500x360 logical pixels.",
  };
  const auto passed = lines_starting(out, "PASS: ");
  ASSERT_EQ(passed.size(), 6u) << out;
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_THAT(passed[i], ::testing::MatchesRegex(expected[i]));
  EXPECT_EQ(passed[4], "PASS: Settings focus restoration and closed-window cancellation passed without vault access.");
  EXPECT_EQ(passed[5],
            "PASS: Native shell rendering passed with synthetic controllers and no vault, clipboard or Keychain "
            "access.");
  const auto info = lines_starting(out, "INFO: ");
  ASSERT_EQ(info.size(), 5u) << out;
  EXPECT_THAT(info[0], ::testing::MatchesRegex(R"(INFO: Native main renderer: \{"width":960,"height":760,"controls":[0-9]+,"valid":true\}\.)"));
  EXPECT_EQ(info[2], R"(INFO: Native settings title: Ok("Shortcuts").)");
  // Within the watchdog: it would have ended the check with status 1 thirty seconds after the
  // loop became ready. The process's whole time also counts its start, which a busy machine
  // can stretch past that.
  // Its preference files are read, never written.
  EXPECT_TRUE(bundle.leftovers().empty());
}

// With no page to report, the check cannot finish before the quit arrives, whenever it does.
TEST(UiShellCheck, QuittingFromTheMenuBeforeTheWindowsReportedGivesTheTimeoutText) {
  ProbeBundle bundle;
  CheckRun run(bundle.program, {"ui", "30000", "blank"}, bundle.dir / "output");
  auto& display = *DesktopSession::display;
  const std::string window = display.find_window("^Tarnwick UI Probe$");
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(display.run({"xdotool", "windowactivate", "--sync", window}).exit_code, 0);
  // The Quit item's accelerator; a window that has just been shown may not take keys yet.
  for (int tries = 0; tries < 30 && run.wait(std::chrono::milliseconds(300)) < 0; ++tries)
    display.run({"xdotool", "key", "ctrl+q"});
  EXPECT_EQ(run.wait(), 1);
  EXPECT_EQ(run.err(), "FAIL: The native UI renderer timed out.\n");
  EXPECT_TRUE(lines_starting(run.out(), "PASS: ").empty());
}

TEST(UiShellCheck, TheWatchdogEndsACheckWhoseWindowsNeverReport) {
  ProbeBundle bundle;
  CheckRun run(bundle.program, {"ui", "1500", "blank"}, bundle.dir / "output");
  EXPECT_EQ(run.wait(), 1);
  EXPECT_EQ(run.err(), "FAIL: The synthetic native UI renderer timed out.\n");
  EXPECT_GE(run.seconds(), 1.5);
  // Counted from the process's start, which a busy machine stretches: the watchdog's own limit
  // starts once the loop is ready.
  EXPECT_LT(run.seconds(), 60) << "the check ended by the watchdog, not by the test's limit";
}

}  // namespace
}  // namespace tarnwick::shell_checks
