// A private Xvfb server for one test, numbered by the server itself (-displayfd), so tests
// running in parallel never collide, and a helper that runs a program on it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnwick::testing {

// Polls `done` until it holds or `limit` passes: for waiting on another program. The limit is
// generous because a loaded machine may take long; a condition that holds ends the wait at once.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class XvfbDisplay {
 public:
  // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH.
  explicit XvfbDisplay(const std::string& screen = "640x480x24") {
    int fds[2];
    if (::pipe(fds) != 0) return;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
    pid_ = spawn(args, {}, -1, -1, /*quiet=*/true);
    ::close(fds[1]);
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    while (::poll(&p, 1, 60000) > 0) {
      char c = 0;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number.push_back(c);
    }
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~XvfbDisplay() {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      ::kill(*it, SIGTERM);
      ::waitpid(*it, nullptr, 0);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool started() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

  // Makes this display the one GTK opens in this process and in the programs it starts: X11,
  // no accessibility bus, and no session bus (a status item then waits for a tray host that
  // never comes).
  void use_for_gtk() const {
    ::setenv("DISPLAY", name_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnwick-test-bus", 1);
  }

  // Starts openbox on this display and waits until it manages the screen. On a loaded machine
  // openbox was seen to fail to open a display that Xvfb had just announced; it is started again
  // then.
  bool start_window_manager() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!start({"openbox", "--sm-disable"})) return false;
      const pid_t manager = children_.back();
      bool exited = false;
      const bool managing = eventually([&] {
        if (::waitpid(manager, nullptr, WNOHANG) == manager) exited = true;
        return exited ||
               run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).output.find("window id") != std::string::npos;
      });
      if (managing && !exited) return true;
      if (!exited) return false;
      children_.pop_back();  // reaped already
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // The first window whose name matches `pattern`, waiting until there is one; empty after a
  // minute. xdotool's search is asked again when it fails, as it may when a window goes away
  // while it looks (a starting GTK program makes and drops windows).
  std::string find_window(const std::string& pattern) const {
    std::string window;
    eventually([&] {
      const Run found = run({"xdotool", "search", "--name", pattern});
      window = found.exit_code == 0 ? found.output.substr(0, found.output.find('\n')) : std::string();
      return !window.empty();
    });
    return window;
  }

  // Starts a program that keeps running on this display (a window manager, a foreign client);
  // it is ended before the display. False when it could not be started.
  bool start(const std::vector<std::string>& args) {
    const pid_t pid = spawn(args, {"DISPLAY=" + name_}, -1, -1, /*quiet=*/true);
    if (pid > 0) children_.push_back(pid);
    return pid > 0;
  }

  // Runs a program on this display, feeding it `input`; its exit code and standard output.
  // `capture` false: its output goes nowhere (for programs that leave a daemon behind that
  // would hold the pipe open).
  struct Run {
    int exit_code = -1;
    std::string output;
  };
  Run run(const std::vector<std::string>& args, const std::string& input = {}, bool capture = true) const {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
    ::fcntl(in[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
    const pid_t pid = spawn(args, {"DISPLAY=" + name_}, in[0], capture ? out[1] : -1, /*quiet=*/true);
    ::close(in[0]);
    ::close(out[1]);
    std::size_t written = 0;
    while (written < input.size()) {
      const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    Run result;
    char buffer[65536];
    for (ssize_t n; capture && (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
      result.output.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
      result.exit_code = WEXITSTATUS(status);
    return result;
  }

 private:
  static pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, int in,
                     int out, bool quiet) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0) {
      posix_spawn_file_actions_adddup2(&actions, out, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  pid_t pid_ = -1;
  std::string name_;
  std::vector<pid_t> children_;
};

}  // namespace tarnwick::testing
