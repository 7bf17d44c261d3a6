// Test entry for the GTK backend: starts a private Xvfb (the display number comes back through
// -displayfd, so parallel runs never collide), points GTK at it and runs the tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Starts a helper that writes one line (a display number, a bus address) to the given fd.
// The helper ends when the tests end, however they end.
pid_t start_helper(bool xvfb, std::string& line) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const std::string fd = std::to_string(fds[1]);
    if (xvfb) {
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    } else {
      const std::string print = "--print-address=" + fd;
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", print.c_str(),
             static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(fds[0]);
  if (line.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string display;
  const pid_t xvfb = start_helper(true, display);
  if (xvfb < 0) {
    std::fprintf(stderr, "could not start Xvfb\n");
    return 1;
  }
  setenv("DISPLAY", (":" + display).c_str(), 1);
  // A private session bus with no tray host on it: the status item must not hold up start-up.
  std::string bus;
  const pid_t dbus = start_helper(false, bus);
  setenv("DBUS_SESSION_BUS_ADDRESS",
         dbus > 0 ? bus.c_str() : "unix:path=/nonexistent/tarnwick-test-bus", 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  // Private data and cache folders, so the tests can see what the web views leave on disk.
  std::error_code no_tmp;
  std::string xdg_template =
      (std::filesystem::temp_directory_path(no_tmp) / "tarnwick-gui-XXXXXX").string();
  const char* xdg = no_tmp ? nullptr : mkdtemp(xdg_template.data());
  if (xdg != nullptr) {
    setenv("XDG_DATA_HOME", (std::string(xdg) + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (std::string(xdg) + "/cache").c_str(), 1);
  }
  const int rc = RUN_ALL_TESTS();
  if (xdg != nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(xdg, ignored);
  }
  if (dbus > 0) {
    kill(dbus, SIGTERM);
    waitpid(dbus, nullptr, 0);
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  return rc;
}
