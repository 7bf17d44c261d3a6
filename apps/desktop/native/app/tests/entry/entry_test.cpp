// The switch table through built programs: the entry with fixed check outcomes, and the real
// tarnwick program without a display, where starting the application fails at once.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "adapters/tests/support/temp_dir.h"

extern char** environ;

namespace tarnwick::desktop {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `argv` (argv[0] included) and no display; `extra` adds to the environment,
// replacing an inherited variable of the same name.
Outcome run(const std::string& program, const std::vector<std::string>& argv, const std::vector<std::string>& extra = {}) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> env;
  const auto set_by_extra = [&extra](std::string_view v) {
    const std::string_view name = v.substr(0, v.find('=') + 1);
    return std::any_of(extra.begin(), extra.end(),
                       [name](const std::string& e) { return e.rfind(name, 0) == 0; });
  };
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (v.rfind("DISPLAY=", 0) != 0 && v.rfind("WAYLAND_DISPLAY=", 0) != 0 && !set_by_extra(v))
      env.emplace_back(v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  Outcome o;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (spawned == 0 && open > 0 && ::poll(fds, 2, 60000) > 0) {
    for (auto& p : fds) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      if (n <= 0) {
        p.fd = -1;
        --open;
      } else {
        (p.fd == fds[0].fd ? o.out : o.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.status = WEXITSTATUS(status);
  return o;
}

constexpr const char* kDouble = TARNWICK_ENTRY_DOUBLE;
constexpr const char* kProgram = TARNWICK_PROGRAM;

const std::string kUiRefusal = "An isolated UI probe requires explicit confirmation.\n";
const std::string kProbeRefusal = "A synthetic startup probe requires explicit confirmation and never opens a vault.\n";
const std::string kNativeRefusal =
    "This check creates one synthetic Keychain key and one public identity pin, requests device authentication, "
    "then removes both items and the project-local receipt. Confirm both scopes explicitly.\n";
const std::string kStarted = "APPLICATION\n";

TEST(Entry, SwitchTable) {
  adapters_testing::TempDir temp;
  const std::string bundle = (temp.path() / "tarnwick-startup-probe").string();
  std::filesystem::create_symlink(kDouble, bundle);

  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string out;
    std::string err = {};
    std::string program = kDouble;
  };
  const Case cases[] = {
      // Precedence: the first switch of the order decides, whatever the position.
      {{"tarnwick", "--security-probe", "--confirm-synthetic-ui", "--ui-shell-probe"}, 0, "PASS: ui shell\n"},
      {{"tarnwick", "--security-probe", "--ui-shell-probe"}, 2, "", kUiRefusal},
      {{"tarnwick", "--device-preflight", "--dock-probe", "--confirm-runtime-dock-test"}, 0, "PASS: dock\n"},
      {{"tarnwick", "--dock-probe"}, 2, "", "An isolated Dock probe requires explicit confirmation.\n"},
      // Exact bytes only: no capitals, no "=value", no prefix.
      {{"tarnwick", "--SECURITY-PROBE"}, 0, kStarted},
      {{"tarnwick", "--security-probe=1"}, 0, kStarted},
      {{"tarnwick", "--security-prob", "-security-probe"}, 0, kStarted},
      // A confirmation alone starts nothing special.
      {{"tarnwick", "--confirm-synthetic-ui"}, 0, kStarted},
      {{"tarnwick", "--security-probe", "--security-probe"}, 0, "PASS: security\n"},
      // The program path counts like any argument.
      {{"--security-probe"}, 0, "PASS: security\n"},
      {{"tarnwick", "--startup-preflight", "--security-probe"}, 0,
       "PASS: Native login item status read without registering: None.\n"},
      {{"tarnwick", "--startup-probe", "--startup-probe-cleanup", "--confirm-synthetic-login-item"}, 0,
       "PASS: cleanup\n"},
      {{"tarnwick", "--confirm-synthetic-login-item", "--startup-probe"}, 0, "PASS: probe\n"},
      {{"tarnwick", "--startup-probe", "--security-probe"}, 2, "", kProbeRefusal},
      // Inside the startup-probe copy nothing else ever runs.
      {{bundle}, 2, "", kProbeRefusal, bundle},
      {{bundle, "--security-probe"}, 2, "", kProbeRefusal, bundle},
      {{bundle, "--startup-probe-cleanup", "--confirm-synthetic-login-item"}, 0, "PASS: cleanup\n", "", bundle},
      {{"tarnwick", "--shared-storage-preflight"},
       2,
       "",
       "This check writes, reads and removes one new synthetic file in the authorized App Group. Explicit "
       "confirmation is required.\n"},
      // An empty list: nothing printed, success.
      {{"tarnwick", "--shared-storage-preflight", "--confirm-synthetic-shared-file"}, 0, ""},
      {{"tarnwick", "--capture-probe"},
       2,
       "",
       "This check creates and clears a private synthetic pasteboard and writes test files inside the project. "
       "Explicit confirmation is required.\n"},
      // A failure: its one line, nothing gathered before it.
      {{"tarnwick", "--capture-probe", "--confirm-private-pasteboard"}, 1, "", "FAIL: The capture failed.\n"},
      {{"tarnwick", "--native-key-probe", "--confirm-synthetic-key"}, 2, "", kNativeRefusal},
      {{"tarnwick", "--native-key-probe", "--confirm-public-identity"}, 2, "", kNativeRefusal},
      {{"tarnwick", "--confirm-public-identity", "--native-key-probe", "--confirm-synthetic-key"}, 0,
       "PASS: native key\n"},
      // INFO only for the device preflight.
      {{"tarnwick", "--device-preflight", "--security-probe"}, 0, "INFO: one\nINFO: two\n"},
      {{"tarnwick", "--security-probe"}, 0, "PASS: security\n"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& a : c.argv) trace += a + " ";
    SCOPED_TRACE(trace);
    const Outcome o = run(c.program, c.argv);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
}

// A check whose step throws: its clean-up runs, then its one failure line and status 1, not an
// abort of the process.
TEST(Entry, AnExceptionInACheckIsItsFailureAfterItsCleanup) {
  adapters_testing::TempDir runs;
  const Outcome o =
      run(kDouble, {"tarnwick", "--native-key-probe", "--confirm-synthetic-key", "--confirm-public-identity"},
          {"TARNWICK_THROWING_CHECK_RUNS=" + runs.path().string()});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "FAIL: The check stopped on an unexpected error: key store exploded\n");
  EXPECT_EQ(o.out, "key store items left: 0\n");
  EXPECT_TRUE(std::filesystem::is_directory(runs.path() / "p0-native"));
  EXPECT_TRUE(adapters_testing::entries(runs.path() / "p0-native").empty()) << "no receipt is left";
}

TEST(Entry, TheProgramRefusesWithoutConfirmationAndStartsTheApplicationOtherwise) {
  adapters_testing::TempDir temp;
  // GTK keeps what it set up when it finds no display; that is no leak of ours. No session bus:
  // the start would otherwise hand over to an instance running on the developer's desktop.
  const std::vector<std::string> home = {
      "XDG_CONFIG_HOME=" + (temp.path() / "config").string(),
      "XDG_DATA_HOME=" + (temp.path() / "data").string(),
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (temp.path() / "no-bus").string(),
      "ASAN_OPTIONS=detect_leaks=0"};
  const Outcome refused = run(kProgram, {"tarnwick", "--security-probe", "--ui-shell-probe"}, home);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, kUiRefusal);

  // The shell checks are part of the program; outside a probe bundle they fail before any window.
  for (const auto& argv : {std::vector<std::string>{"tarnwick", "--ui-shell-probe", "--confirm-synthetic-ui"},
                           std::vector<std::string>{"tarnwick", "--dock-probe", "--confirm-runtime-dock-test"}}) {
    const Outcome outside = run(kProgram, argv, home);
    EXPECT_EQ(outside.status, 1) << argv[1];
    EXPECT_EQ(outside.err, "FAIL: Only an isolated probe bundle may use a probe directory.\n") << argv[1];
  }

  const Outcome preflight = run(kProgram, {"tarnwick", "--startup-preflight"}, home);
  EXPECT_EQ(preflight.status, 0);
  EXPECT_EQ(preflight.out, "PASS: Native login item status read without registering: Some(NotRegistered).\n");

  // Not a switch: the application starts, and without a display it stops before its loop.
  const Outcome started = run(kProgram, {"tarnwick", "--Security-Probe"}, home);
  EXPECT_EQ(started.status, 1);
  EXPECT_EQ(started.err.rfind("Failed to start Tarnwick. ", 0), 0u) << started.err;
  EXPECT_EQ(started.out, "");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "data")) << "nothing was written";
}

}  // namespace
}  // namespace tarnwick::desktop
