// The assembled application on a desktop of its own, for the end-to-end and soak tests: a private
// Xvfb with a window manager, gnome-keyring's Secret Service on a private D-Bus, the X11 clipboard
// driven by xclip, and the test build of the application steered line by line through the driver
// script in its pages.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/tests/support/temp_dir.h"
#include "testing/private_bus.h"
#include "testing/xvfb_display.h"

extern char** environ;

namespace tarnwick::desktop::e2e {

using nlohmann::json;
using namespace std::chrono_literals;

// Generous: the machine running the suite may be loaded.
inline constexpr auto kReportLimit = 90s;
inline constexpr int kPageWaitMillis = 60000;

// The test build of the application, steered through its standard input and output.
class Application {
 public:
  // `args` are the test build's options (--product-page, --authentication-dialog, --polkit);
  // `stderr_path`: where its standard error goes (inherited when empty).
  Application(const std::vector<std::string>& env, const std::vector<std::string>& args,
              const std::string& stderr_path = {}) {
    // An application that died makes a step fail with no report, not end the test by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (!stderr_path.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::vector<char*> argv = {const_cast<char*>(TARNWICK_E2E_APP)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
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
    if (pid_ > 0 && !wait_exit(std::chrono::seconds(20))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Still running: neither exited nor killed (a process that ended is reaped here).
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    reaped_ = true;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }

  // The first report that `wanted` accepts, among those not taken yet; none after `limit`.
  std::optional<json> report(const std::function<bool(const json&)>& wanted,
                             std::chrono::seconds limit = kReportLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto it = reports_.begin(); it != reports_.end(); ++it) {
        if (wanted(*it)) {
          json found = std::move(*it);
          reports_.erase(it);
          return found;
        }
      }
      if (!read_more(deadline)) return std::nullopt;
    }
  }

  // Waits for the driver of the window `label` to listen.
  bool ready(const std::string& label) {
    return report([&](const json& r) { return r.value("id", -1) == 0 && r.value("value", json()) == label; })
        .has_value();
  }

  // Sends a step to the driver of `window` and answers its report ({ok, value | error}).
  json step(json step, const std::string& window = "main") {
    const int id = ++last_id_;
    step["id"] = id;
    step["window"] = window;
    const std::string line = step.dump() + "\n";
    if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return json();
    return report([id](const json& r) { return r.value("id", -1) == id; }).value_or(json());
  }

  // A command through the bridge of the page in `window`.
  json invoke(const std::string& command, const json& args = json::object(),
              const std::string& window = "main") {
    return step({{"command", command}, {"args", args}}, window);
  }

  // An action of the driver; `limit` bounds its waiting in the page.
  json act(const std::string& action, const std::string& selector, json more = json::object(),
           const std::string& window = "main") {
    more["action"] = action;
    more["selector"] = selector;
    if (!more.contains("limit")) more["limit"] = kPageWaitMillis;
    return step(std::move(more), window);
  }

  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  bool wait_exit(std::chrono::seconds limit) {
    // Reaped already (by running()): its status is kept, and waitpid(-1) would take another child.
    if (pid_ <= 0) return reaped_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        reaped_ = true;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  int exit_status() const { return exit_status_; }

 private:
  // Reads lines until at least one more report is kept; false at the deadline or the end.
  bool read_more(std::chrono::steady_clock::time_point deadline) {
    const std::size_t before = reports_.size();
    while (reports_.size() == before) {
      const auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        auto parsed = json::parse(buffer_.substr(0, newline), nullptr, false);
        buffer_.erase(0, newline + 1);
        if (!parsed.is_discarded() && parsed.is_object()) reports_.push_back(std::move(parsed));
        continue;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p = {output_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[4096];
      const ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
  std::vector<json> reports_;
  int last_id_ = 0;
  int exit_status_ = -1;
  bool reaped_ = false;
};

inline std::vector<std::string> environment(const testing::XvfbDisplay& display,
                                            const testing::PrivateBus& bus,
                                            const std::filesystem::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    const bool replaced = v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                          v.rfind("DBUS_", 0) == 0 || v.rfind("XDG_", 0) == 0 || v.rfind("HOME=", 0) == 0 ||
                          v.rfind("LANG", 0) == 0 || v.rfind("LC_", 0) == 0 ||
                          v.substr(0, v.find('=')).find("proxy") != std::string_view::npos ||
                          v.substr(0, v.find('=')).find("PROXY") != std::string_view::npos;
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
  // The windows' "system" language is English whatever the machine's is.
  env.push_back("LANG=C.UTF-8");
  env.push_back("LANGUAGE=en_US");
  // The update check that the updates window starts never leaves the machine: its request goes
  // to a proxy address where nothing listens.
  env.push_back("https_proxy=http://127.0.0.1:9");
  env.push_back("NO_AT_BRIDGE=1");
  // GTK, fontconfig and WebKit keep process-lifetime allocations.
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  return env;
}

// The shown main window (GTK also names an unmapped leader window after the program); empty
// when none shows within a minute.
inline std::string shown_main_window(const testing::XvfbDisplay& display) {
  std::string found;
  testing::eventually([&] {
    const auto run = display.run({"xdotool", "search", "--onlyvisible", "--name", "^Tarnwick$"});
    found = run.exit_code == 0 ? run.output.substr(0, run.output.find('\n')) : std::string();
    return !found.empty();
  });
  return found;
}

// Everything the application needs around it: a screen large enough for the main window and its
// menu bar, a window manager, a session bus with a Secret Service, and a home folder.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.started());
    ASSERT_TRUE(display_.start_window_manager());
    ASSERT_TRUE(keyring_.started());
  }

  std::unique_ptr<Application> launch(bool product_page) {
    return launch(product_page ? std::vector<std::string>{"--product-page"} : std::vector<std::string>{});
  }
  // `env` entries (NAME=value) replace the same names of the usual environment; `stderr_path`:
  // where the application's standard error goes (inherited when empty).
  std::unique_ptr<Application> launch(const std::vector<std::string>& args,
                                      const std::vector<std::string>& env = {},
                                      const std::string& stderr_path = {}) {
    std::vector<std::string> full = environment(display_, bus_, home_.path());
    for (const auto& entry : env) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      std::erase_if(full, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      full.push_back(entry);
    }
    auto app = std::make_unique<Application>(full, args, stderr_path);
    if (!app->started() || !app->ready("main")) return nullptr;
    return app;
  }

  // Copies the text to the CLIPBOARD selection as another program would; xclip stays behind as
  // the selection's owner until someone else takes it.
  void copy_with_xclip(const std::string& data, const std::string& target = {}) {
    std::vector<std::string> command = {"xclip", "-selection", "clipboard"};
    if (!target.empty()) command.insert(command.end(), {"-target", target});
    display_.run(command, data, /*capture=*/false);
  }
  // The capture thread counts the clipboard as it finds it on its first pass after a vault is
  // made as already handled, so a copy made before that pass is rightly never recorded: the
  // first copy of a test is repeated until `seen` finds it.
  bool copy_until_seen(const std::string& text, const std::function<bool()>& seen) {
    const auto deadline = std::chrono::steady_clock::now() + kReportLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      copy_with_xclip(text);
      if (seen()) return true;
    }
    return false;
  }
  std::string clipboard_text() const {
    return display_.run({"xclip", "-o", "-selection", "clipboard"}).output;
  }
  // What a middle click would paste: the X11 PRIMARY selection.
  std::string primary_text() const { return display_.run({"xclip", "-o", "-selection", "primary"}).output; }
  // Makes xclip the owner of PRIMARY with this text, so that a later owner shows as a change.
  void set_primary(const std::string& text) {
    display_.run({"xclip", "-selection", "primary"}, text, /*capture=*/false);
  }
  // Input as the X server gets it from a keyboard and a mouse (XTEST).
  bool xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    return display_.run(command).exit_code == 0;
  }
  // Where the first line of text of the first shown `selector` in `window` lies on the screen,
  // `along` of the way across it, at half its height; none when the page cannot tell.
  std::optional<std::pair<int, int>> screen_point(Application& app, const std::string& selector, double along,
                                                  const std::string& window = "main") {
    const json origin = app.invoke("test_view_origin", {{"label", window}});
    const json rect = app.act("rect", selector, json::object(), window);
    if (!origin.value("ok", false) || !rect.value("ok", false)) return std::nullopt;
    const json& r = rect["value"];
    const double x = r.value("x", 0.0) + 2 + (r.value("width", 4.0) - 4) * along;
    const double y = r.value("y", 0.0) + r.value("height", 0.0) / 2;
    return std::pair{origin["value"]["x"].get<int>() + static_cast<int>(x),
                     origin["value"]["y"].get<int>() + static_cast<int>(y)};
  }
  bool move_to(std::optional<std::pair<int, int>> at) {
    return at && xdotool({"mousemove", std::to_string(at->first), std::to_string(at->second)});
  }
  // A click of the mouse in the middle of the first shown `selector`'s text; the window manager
  // gives its window the focus.
  bool click(Application& app, const std::string& selector, const std::string& window = "main") {
    return move_to(screen_point(app, selector, 0.5, window)) && xdotool({"click", "1"});
  }
  const std::string& display_name() const { return display_.name(); }
  testing::XvfbDisplay& display() { return display_; }
  const testing::XvfbDisplay& display() const { return display_; }
  const testing::PrivateBus& bus() const { return bus_; }
  std::vector<std::string> env() const { return environment(display_, bus_, home_.path()); }

  // Whether the X window is mapped and shown (a hidden or minimized window is not).
  bool viewable(const std::string& window) const {
    return display_.run({"xwininfo", "-id", window}).output.find("Map State: IsViewable") !=
           std::string::npos;
  }

  std::string shown_main_window() const { return e2e::shown_main_window(display_); }

  const std::filesystem::path& home() const { return home_.path(); }

 private:
  testing::PrivateBus bus_;
  testing::KeyringDaemon keyring_{bus_};
  testing::XvfbDisplay display_{"1600x1200x24"};
  adapters_testing::TempDir home_;
};

inline std::string text_of(const json& report) { return report.dump(); }

inline const json kCreate = {{"request",
                              {{"password", "correct horse battery staple"},
                               {"confirmation", "correct horse battery staple"},
                               {"enableCapture", true}}}};

// Polls history_query until an entry with this preview is listed; its id, or empty.
inline std::string wait_for_entry(Application& app, const std::string& preview,
                                  std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  json page;
  while (std::chrono::steady_clock::now() < deadline) {
    page = app.invoke("history_query", {{"query", ""}});
    if (page.value("ok", false)) {
      for (const auto& entry : page["value"]["entries"]) {
        if (entry["preview"] == preview) return entry["id"].get<std::string>();
      }
    }
    std::this_thread::sleep_for(200ms);
  }
  std::cerr << "no entry \"" << preview << "\" yet; the last answer: " << page.dump() << "\n";
  return {};
}

}  // namespace tarnwick::desktop::e2e
