// The assembled application end to end: the real GTK + WebKitGTK framework on a private Xvfb
// with a window manager, gnome-keyring's Secret Service on a private D-Bus, the X11 clipboard
// driven by xclip, and commands sent through the bridge of the page in the main window.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "adapters/tests/support/temp_dir.h"
#include "testing/private_bus.h"
#include "testing/xvfb_display.h"

extern char** environ;

namespace tarnwick::desktop {
namespace {

using nlohmann::json;

// The test build of the application, steered through its standard input and output.
class Application {
 public:
  Application(const std::vector<std::string>& env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv = {const_cast<char*>(TARNWICK_E2E_APP), nullptr};
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, TARNWICK_E2E_APP, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Application() {
    close_input();
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0 && !wait_exit(std::chrono::seconds(10))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }

  // The page's report with this id; none after `limit`.
  std::optional<json> report(int id, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        const std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        auto parsed = json::parse(line, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object() && parsed.value("id", -1) == id) return parsed;
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p = {output_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Invokes the command from the main window's page and answers its report.
  json invoke(const std::string& command, const json& args = json::object()) {
    const int id = ++last_id_;
    const std::string line = json{{"id", id}, {"command", command}, {"args", args}}.dump() + "\n";
    if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return json();
    return report(id).value_or(json());
  }

  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  bool wait_exit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  int exit_status() const { return exit_status_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
  int last_id_ = 0;
  int exit_status_ = -1;
};

std::vector<std::string> environment(const testing::XvfbDisplay& display, const testing::PrivateBus& bus,
                                     const std::filesystem::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    const bool replaced = v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                          v.rfind("DBUS_", 0) == 0 || v.rfind("XDG_", 0) == 0 || v.rfind("HOME=", 0) == 0;
    if (!replaced) env.emplace_back(v);
  }
  env.push_back("DISPLAY=" + display.name());
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
  // No system bus: nothing outside the test may lock the vault.
  env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (home / "no-system-bus").string());
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.push_back("NO_AT_BRIDGE=1");
  // GTK, fontconfig and WebKit keep process-lifetime allocations.
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  return env;
}

std::string text_of(const json& report) { return report.dump(); }

TEST(Application, CreatesAndLocksThroughThePage) {
  testing::PrivateBus bus;
  testing::KeyringDaemon keyring(bus);
  testing::XvfbDisplay display("1024x768x24");
  ASSERT_TRUE(display.started());
  ASSERT_TRUE(display.start({"openbox"}));
  ASSERT_TRUE(keyring.started());
  adapters_testing::TempDir home;

  Application app(environment(display, bus, home.path()));
  ASSERT_TRUE(app.started());
  const auto ready = app.report(0);
  ASSERT_TRUE(ready) << "the page came up";
  EXPECT_EQ((*ready)["value"], "main");

  json status = app.invoke("vault_status");
  EXPECT_EQ(status["value"]["state"], "uninitialized") << text_of(status);

  json created = app.invoke("create_vault", {{"request",
                                                    {{"password", "correct horse battery staple"},
                                                     {"confirmation", "correct horse battery staple"},
                                                     {"enableCapture", true}}}});
  ASSERT_EQ(created["value"]["state"], "unlocked") << text_of(created);
  EXPECT_TRUE(created["value"]["capturing"].get<bool>());
  EXPECT_TRUE(std::filesystem::exists(home.path() / "data"));

  json locked = app.invoke("lock_vault");
  EXPECT_EQ(locked["value"]["state"], "locked") << text_of(locked);
  EXPECT_EQ(app.invoke("vault_status")["value"]["state"], "locked");

  app.close_input();
  EXPECT_TRUE(app.wait_exit(std::chrono::seconds(20))) << "the application quits";
  EXPECT_EQ(app.exit_status(), 0);
}

TEST(Application, StopsBeforeItsLoopWithoutAContainer) {
  testing::PrivateBus bus;
  testing::XvfbDisplay display;
  ASSERT_TRUE(display.started());
  adapters_testing::TempDir home;
  std::vector<std::string> env = environment(display, bus, home.path());
  // The data folder must be an absolute path: a relative one names no container.
  env.push_back("XDG_DATA_HOME=relative/data");
  std::erase(env, "XDG_DATA_HOME=" + (home.path() / "data").string());
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv = {const_cast<char*>(TARNWICK_PROGRAM), nullptr};
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, TARNWICK_PROGRAM, &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  std::string text;
  char chunk[1024];
  for (ssize_t n; (n = ::read(err[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_NE(text.find("Failed to start Tarnwick. The authorized shared container is unavailable; no fallback vault "
                      "was opened.\n"),
            std::string::npos)
      << text;
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data"));
  EXPECT_FALSE(std::filesystem::exists("relative")) << "no fallback location";
}

}  // namespace
}  // namespace tarnwick::desktop
