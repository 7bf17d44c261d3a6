// The assembled application end to end: the real GTK + WebKitGTK framework on a private Xvfb
// with a window manager, gnome-keyring's Secret Service on a private D-Bus, the X11 clipboard
// driven by xclip, and the pages steered through the test build's driver script: commands
// through the bridge, and the product page through its own controls.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/tests/support/temp_dir.h"
#include "testing/foreign_clipboard_owner.h"
#include "testing/private_bus.h"
#include "testing/xvfb_display.h"

extern char** environ;

namespace tarnwick::desktop {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Generous: the machine running the suite may be loaded.
constexpr auto kReportLimit = 90s;
constexpr int kPageWaitMillis = 60000;

// The test build of the application, steered through its standard input and output.
class Application {
 public:
  Application(const std::vector<std::string>& env, bool product_page) {
    // An application that died makes a step fail with no report, not end the test by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv = {const_cast<char*>(TARNWICK_E2E_APP)};
    if (product_page) argv.push_back(const_cast<char*>("--product-page"));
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
  json invoke(const std::string& command, const json& args = json::object(), const std::string& window = "main") {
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
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
};

std::vector<std::string> environment(const testing::XvfbDisplay& display, const testing::PrivateBus& bus,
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
    auto app = std::make_unique<Application>(environment(display_, bus_, home_.path()), product_page);
    if (!app->started() || !app->ready("main")) return nullptr;
    return app;
  }

  // Copies the text to the CLIPBOARD selection as another program would; xclip stays behind as
  // the selection's owner until someone else takes it.
  void copy_with_xclip(const std::string& text) {
    display_.run({"xclip", "-selection", "clipboard"}, text, /*capture=*/false);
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
  std::string clipboard_text() const { return display_.run({"xclip", "-o", "-selection", "clipboard"}).output; }

  const std::filesystem::path& home() const { return home_.path(); }
  const std::string& display_name() const { return display_.name(); }
  const testing::XvfbDisplay& display() const { return display_; }
  const testing::PrivateBus& bus() const { return bus_; }

 private:
  testing::PrivateBus bus_;
  testing::KeyringDaemon keyring_{bus_};
  testing::XvfbDisplay display_{"1600x1200x24"};
  adapters_testing::TempDir home_;
};

std::string text_of(const json& report) { return report.dump(); }

const json kCreate = {{"request",
                       {{"password", "correct horse battery staple"},
                        {"confirmation", "correct horse battery staple"},
                        {"enableCapture", true}}}};

// Polls history_query until an entry with this preview is listed; its id, or empty.
std::string wait_for_entry(Application& app, const std::string& preview, std::chrono::seconds limit = 60s) {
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

TEST_F(Desktop, CapturesCopiesBackAndLocksThroughTheBridge) {
  auto app = launch(/*product_page=*/false);
  ASSERT_TRUE(app) << "the driver page came up";

  json status = app->invoke("vault_status");
  EXPECT_EQ(status["value"]["state"], "uninitialized") << text_of(status);

  json created = app->invoke("create_vault", kCreate);
  ASSERT_EQ(created["value"]["state"], "unlocked") << text_of(created);
  EXPECT_TRUE(created["value"]["capturing"].get<bool>());
  EXPECT_TRUE(std::filesystem::exists(home() / "data"));

  std::string first;
  ASSERT_TRUE(copy_until_seen("first text from another program", [&] {
    first = wait_for_entry(*app, "first text from another program", 5s);
    return !first.empty();
  })) << "the first copy was captured";
  copy_with_xclip("second text");
  ASSERT_FALSE(wait_for_entry(*app, "second text").empty()) << "the second copy was captured";

  const json page = app->invoke("history_query", {{"query", ""}});
  ASSERT_TRUE(page.value("ok", false)) << text_of(page);
  ASSERT_EQ(page["value"]["entries"].size(), 2u) << text_of(page);
  EXPECT_EQ(page["value"]["entries"][0]["preview"], "second text") << "newest first";
  const json searched = app->invoke("history_query", {{"query", "another program"}});
  ASSERT_EQ(searched["value"]["entries"].size(), 1u) << text_of(searched);
  EXPECT_EQ(searched["value"]["entries"][0]["id"], first);

  const json copied = app->invoke("copy_entry", {{"id", first}});
  ASSERT_TRUE(copied.value("ok", false)) << text_of(copied);
  EXPECT_EQ(copied["value"], nullptr);
  EXPECT_TRUE(testing::eventually([&] { return clipboard_text() == "first text from another program"; }))
      << "the clipboard holds: " << clipboard_text();
  // The copy back carries the marker that keeps it out of the history: while it is on the
  // clipboard the capture passes over it a few times, and the next copy is recorded after it.
  std::this_thread::sleep_for(1500ms);
  copy_with_xclip("third text");
  ASSERT_FALSE(wait_for_entry(*app, "third text").empty()) << "capture still records";
  const json listed = app->invoke("history_query", {{"query", ""}});
  json previews = json::array();
  for (const auto& entry : listed["value"]["entries"]) previews.push_back(entry["preview"]);
  EXPECT_EQ(previews, json::array({"third text", "second text", "first text from another program"}));

  json locked = app->invoke("lock_vault");
  EXPECT_EQ(locked["value"]["state"], "locked") << text_of(locked);
  EXPECT_EQ(app->invoke("vault_status")["value"]["state"], "locked");
  const json refused = app->invoke("history_query", {{"query", ""}});
  EXPECT_FALSE(refused.value("ok", true)) << text_of(refused);
  EXPECT_EQ(refused["error"]["key"], "error.locked") << text_of(refused);

  app->close_input();
  EXPECT_TRUE(app->wait_exit(std::chrono::seconds(30))) << "the application quits";
  EXPECT_EQ(app->exit_status(), 0);
}

// The product's page, through the controls a user would press; each step checks what it shows.
TEST_F(Desktop, RunsTheProductPageThroughItsOwnControls) {
  auto app = launch(/*product_page=*/true);
  ASSERT_TRUE(app) << "the product page came up with its driver";
  auto ok = [](const json& report) { return report.value("ok", false); };
  const std::string passphrase = "correct horse battery staple";

  // Set-up: the create button waits for matching passphrases and the key store consent.
  ASSERT_PRED1(ok, app->act("wait", ".setup-form h2", {{"text", "Create your vault"}}));
  EXPECT_EQ(app->act("texts", ".vault-state")["value"], json::array({"Not set up"}));
  ASSERT_PRED1(ok, app->act("fill", ".setup-form input[type=password]", {{"value", passphrase}}));
  ASSERT_PRED1(ok, app->act("fill", ".setup-form label:nth-of-type(2) input", {{"value", passphrase}}));
  ASSERT_PRED1(ok, app->act("check", ".setup-form .checkbox input", {{"checked", true}}));
  const json create = app->act("click", ".setup-form button.primary", {{"text", "Create vault"}});
  ASSERT_PRED1(ok, create) << text_of(create);
  const json unlocked = app->act("wait", ".vault-state", {{"text", "Unlocked"}});
  ASSERT_PRED1(ok, unlocked) << text_of(unlocked);
  EXPECT_PRED1(ok, app->act("wait", ".notice p", {{"text", "Vault created"}}));
  EXPECT_PRED1(ok, app->act("wait", ".empty-list strong", {{"text", "No clipboard history yet"}}));

  // Capture: another program's copies appear in the list, newest first, with the count.
  ASSERT_TRUE(copy_until_seen("alpha from the terminal", [&] {
    return ok(app->act("wait", ".entry p", {{"text", "alpha from the terminal"}, {"limit", 5000}}));
  }));
  copy_with_xclip("beta note");
  ASSERT_PRED1(ok, app->act("wait", ".entry p", {{"text", "beta note"}}));
  EXPECT_EQ(app->act("texts", ".entry p")["value"], json::array({"beta note", "alpha from the terminal"}));
  EXPECT_EQ(app->act("texts", ".history-heading span")["value"], json::array({"2"}));

  // Search: typing narrows the list; the one match is selected and its detail opens.
  ASSERT_PRED1(ok, app->act("fill", ".search-field input", {{"value", "alpha"}}));
  ASSERT_PRED1(ok, app->act("gone", ".entry p", {{"text", "beta note"}}));
  EXPECT_EQ(app->act("texts", ".entry p")["value"], json::array({"alpha from the terminal"}));
  ASSERT_PRED1(ok, app->act("click", ".entry"));
  const json detail = app->act("wait", ".representation pre", {{"text", "alpha from the terminal"}});
  ASSERT_PRED1(ok, detail) << text_of(detail);
  EXPECT_PRED1(ok, app->act("wait", ".entry.selected p", {{"text", "alpha from the terminal"}}));
  EXPECT_PRED1(ok, app->act("wait", ".representation code", {{"text", "public.utf8-plain-text"}}));

  // Copy back with the detail's copy control: the clipboard holds the entry again.
  ASSERT_PRED1(ok, app->act("click", ".detail-actions button", {{"text", "Copy original"}}));
  EXPECT_TRUE(testing::eventually([&] { return clipboard_text() == "alpha from the terminal"; }))
      << "the clipboard holds: " << clipboard_text();
  EXPECT_PRED1(ok, app->act("wait", ".notice p", {{"text", "Original clipboard formats copied."}}));
  ASSERT_PRED1(ok, app->act("fill", ".search-field input", {{"value", ""}}));
  ASSERT_PRED1(ok, app->act("wait", ".entry p", {{"text", "beta note"}}));
  EXPECT_EQ(app->act("texts", ".history-heading span")["value"], json::array({"2"})) << "the copy back is not captured";

  // Lock, then unlock, with the page's own buttons.
  ASSERT_PRED1(ok, app->act("click", ".toolbar-actions button", {{"text", "Lock"}}));
  ASSERT_PRED1(ok, app->act("wait", ".center-state h1", {{"text", "Your vault is locked"}}));
  EXPECT_PRED1(ok, app->act("gone", ".entry"));
  EXPECT_EQ(app->act("texts", ".vault-state")["value"], json::array({"Locked"}));
  ASSERT_PRED1(ok, app->act("click", ".center-state button.primary", {{"text", "Unlock with this Mac"}}));
  ASSERT_PRED1(ok, app->act("wait", ".vault-state", {{"text", "Unlocked"}}));
  EXPECT_PRED1(ok, app->act("wait", ".entry p", {{"text", "alpha from the terminal"}}));
  EXPECT_EQ(app->act("texts", ".entry p")["value"], json::array({"beta note", "alpha from the terminal"}));

  app->close_input();
  EXPECT_TRUE(app->wait_exit(std::chrono::seconds(30))) << "the application quits";
}

// Quit while the capture thread waits for a clipboard owner that never answers: the loop
// returns at once, and the program ends without waiting for the owner either.
TEST_F(Desktop, QuitReturnsAtOnceWhileAClipboardOwnerStalls) {
  auto app = launch(/*product_page=*/false);
  ASSERT_TRUE(app) << "the driver page came up";
  const json created = app->invoke("create_vault", kCreate);
  ASSERT_EQ(created["value"]["state"], "unlocked") << text_of(created);
  // A copy recorded first: the capture thread has taken its baseline and reads the next change.
  ASSERT_TRUE(copy_until_seen("before the stall",
                              [&] { return !wait_for_entry(*app, "before the stall", 5s).empty(); }));

  testing::ForeignClipboardOwner owner(display_name(),
                                       testing::ForeignClipboardOwner::Behaviour::never_answers);
  ASSERT_TRUE(owner.take());
  ASSERT_TRUE(owner.wait_for_request(60s)) << "the capture thread asks the new owner";

  // The test build's quit: the exit request, as the Quit item gives it.
  const auto asked = std::chrono::steady_clock::now();
  app->close_input();
  ASSERT_TRUE(app->report([](const json& r) { return r.contains("loop"); }, 30s)) << "the loop returned";
  const auto returned = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(app->wait_exit(std::chrono::seconds(30))) << "the application quits";
  const auto ended = std::chrono::steady_clock::now() - asked;
  std::cerr << "quit with a stalled owner: loop returned after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(returned).count()
            << " ms, process ended after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(ended).count() << " ms\n";
  EXPECT_LT(returned, 1s);
  EXPECT_LT(ended, 4s) << "the owner still stalls: a read waiting for it would take 5 s";
  EXPECT_EQ(app->exit_status(), 0);
}

// PNG's header: the width and height of its image.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[24] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!std::equal(std::begin(kSignature), std::end(kSignature), head)) return std::nullopt;
  auto be32 = [&](int at) {
    return std::uint32_t(head[at]) << 24 | std::uint32_t(head[at + 1]) << 16 | std::uint32_t(head[at + 2]) << 8 |
           std::uint32_t(head[at + 3]);
  };
  return std::pair{be32(16), be32(20)};
}

// The four windows in English and in Japanese, as PNGs of their web views at their fixed sizes,
// kept in the build tree for a person to look at.
TEST_F(Desktop, ScreenshotsEveryWindowInEnglishAndJapanese) {
  auto app = launch(/*product_page=*/true);
  ASSERT_TRUE(app) << "the product page came up with its driver";
  auto ok = [](const json& report) { return report.value("ok", false); };
  const std::filesystem::path folder = TARNWICK_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);

  // A vault with a few entries, so the main window shows its history.
  ASSERT_PRED1(ok, app->invoke("create_vault", kCreate));
  for (const std::string text : {"https://example.org/welcome", "Meeting notes: bring the quarterly figures",
                                 "short"}) {
    ASSERT_TRUE(copy_until_seen(text, [&] { return ok(app->act("wait", ".entry p", {{"text", text}, {"limit", 5000}})); }));
  }

  struct Window {
    std::string label;
    unsigned width, height;
    std::string ready;  // shown once the window's page has what it shows
  };
  const std::vector<Window> windows = {
      {"main", 960, 760, ".representation pre"},
      {"settings", 720, 680, ".settings-groups"},
      {"about", 420, 410, ".about-version"},
      {"updates", 500, 360, ".updates-heading"},
  };
  for (const auto& window : windows) {
    if (window.label == "main") continue;
    ASSERT_PRED1(ok, app->invoke("open_surface", {{"surface", window.label}}));
    ASSERT_TRUE(app->ready(window.label)) << window.label << "'s page came up";
  }

  for (const std::string language : {"en", "ja"}) {
    const json chosen = app->invoke("set_language", {{"preference", language == "en" ? "en-US" : "ja"}});
    ASSERT_PRED1(ok, chosen) << text_of(chosen);
    for (const auto& window : windows) {
      SCOPED_TRACE(window.label + " " + language);
      const std::string locale = language == "en" ? "en-US" : "ja";
      ASSERT_PRED1(ok, app->act("wait", "html[lang=\"" + locale + "\"]", {}, window.label));
      ASSERT_PRED1(ok, app->act("wait", window.ready, {}, window.label));
      // The update check has answered, one way or the other.
      if (window.label == "updates") {
        ASSERT_PRED1(ok, app->act("gone", ".updates-window button[disabled]", {}, "updates"));
      }
      const auto path = folder / (window.label + "-" + language + "-" + std::to_string(window.width) + "x" +
                                  std::to_string(window.height) + ".png");
      std::filesystem::remove(path);
      const json taken = app->invoke("test_snapshot", {{"label", window.label}, {"path", path.string()}});
      ASSERT_PRED1(ok, taken) << text_of(taken);
      const auto size = png_size(path);
      ASSERT_TRUE(size) << path << " is a PNG";
      EXPECT_EQ(size->first, window.width);
      EXPECT_EQ(size->second, window.height);
    }
  }
  EXPECT_PRED1(ok, app->invoke("set_language", {{"preference", "system"}}));
  app->close_input();
  EXPECT_TRUE(app->wait_exit(std::chrono::seconds(30))) << "the application quits";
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

// A tray host on a session bus: the name "org.kde.StatusNotifierWatcher", answering on a thread
// of its own, that records the items registered with it.
class TrayHost {
 public:
  explicit TrayHost(const std::string& address) : context_(g_main_context_new()) {
    static constexpr const char* kInterface =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "</interface></node>";
    std::promise<bool> started;
    auto answer = started.get_future();
    thread_ = std::thread([this, address, &started] {
      g_main_context_push_thread_default(context_);
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
      static const GDBusInterfaceVTable table = {&TrayHost::call, &TrayHost::property, nullptr, {}};
      bool owned = false;
      if (connection_ && info) {
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", info->interfaces[0], &table,
                                          this, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) {
          guint32 result = 0;
          g_variant_get(reply, "(u)", &result);
          g_variant_unref(reply);
          owned = result == 1;
        }
      }
      if (info) g_dbus_node_info_unref(info);
      loop_ = g_main_loop_new(context_, FALSE);
      started.set_value(owned);
      g_main_loop_run(loop_);
      if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
      }
      g_main_context_pop_thread_default(context_);
    });
    running_ = answer.get();
  }
  ~TrayHost() {
    g_main_context_invoke(
        context_,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool running() const { return running_; }
  // Waits until an item registered; false after `limit`.
  bool wait_for_item(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return items_ > 0; });
  }

 private:
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer self) {
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      auto* host = static_cast<TrayHost*>(self);
      {
        std::lock_guard lock(host->mutex_);
        ++host->items_;
      }
      host->changed_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                            GError**, gpointer) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GMainContext* context_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  bool running_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  int items_ = 0;
};

// The real program for its first seconds, as a desktop starts it: what it wrote on standard
// error from its start until `settled` held (or ten seconds passed) after its main window
// appeared, and two seconds more.
std::string first_seconds(
    const testing::XvfbDisplay& display, std::vector<std::string> env,
    const std::function<bool()>& settled = [] { return true; }) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return "no pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = {const_cast<char*>(TARNWICK_PROGRAM), nullptr};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, TARNWICK_PROGRAM, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(err[0]);
    return "not started";
  }
  const bool shown = !display.find_window("^Tarnwick$").empty();
  testing::eventually(settled, std::chrono::seconds(10));
  // Whatever a start does late (the page's first calls, the status item) happens by then.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ::kill(pid, SIGTERM);
  std::string text = shown ? "" : "no main window\n";
  char buffer[4096];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(err[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

std::vector<std::string> with(std::vector<std::string> env, const std::string& name,
                              const std::string& value) {
  std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
  env.push_back(name + "=" + value);
  return env;
}

// GLib's and GTK's own complaints: "(tarnwick:42): GLib-GIO-CRITICAL **: ...", "Gtk-WARNING **".
::testing::Matcher<std::string> no_glib_complaint() {
  return ::testing::Not(::testing::ContainsRegex("(CRITICAL|WARNING) \\*\\*"));
}

// Every start, with or without the buses a desktop may lack, is free of GLib and GTK
// complaints; a feature that needs a missing bus says so once, and the program runs on.
TEST(Start, NoGLibComplaintWithOrWithoutTheBuses) {
  testing::XvfbDisplay display("1600x1200x24");
  ASSERT_TRUE(display.started());
  ASSERT_TRUE(display.start_window_manager());
  adapters_testing::TempDir home;
  testing::PrivateBus bus;
  const std::string nowhere = "unix:path=" + (home.path() / "no-bus").string();

  // No bus at all.
  const std::string bare = first_seconds(
      display, with(environment(display, bus, home.path()), "DBUS_SESSION_BUS_ADDRESS", nowhere));
  EXPECT_THAT(bare, no_glib_complaint());
  EXPECT_THAT(bare, ::testing::HasSubstr("Could not show the status item: no session bus is available.\n"));
  EXPECT_THAT(bare, ::testing::HasSubstr("Could not watch for sleep and session switches: "));
  EXPECT_THAT(bare, ::testing::HasSubstr("Could not watch for the screen lock: "));
  EXPECT_THAT(bare, ::testing::Not(::testing::HasSubstr("no main window")));
}

// A normal desktop: a session bus with an unlocked keyring, no system bus (as in CI), and a vault
// that opens at start. Then the same with a tray host whose name answers before the status-item
// library's own bus connection does (as on a busy desktop): the item still reaches the tray.
TEST_F(Desktop, StartsWithoutGLibComplaints) {
  {
    auto app = launch(/*product_page=*/false);
    ASSERT_TRUE(app) << "the driver page came up";
    const json created = app->invoke("create_vault", kCreate);
    ASSERT_EQ(created["value"]["state"], "unlocked") << text_of(created);
    app->close_input();
    ASSERT_TRUE(app->wait_exit(std::chrono::seconds(30)));
  }
  const std::string desktop = first_seconds(display(), environment(display(), bus(), home()));
  EXPECT_THAT(desktop, no_glib_complaint());
  EXPECT_THAT(desktop, ::testing::HasSubstr("Protected vault opened"));
  EXPECT_THAT(desktop, ::testing::HasSubstr("Could not watch for sleep and session switches: "));
  EXPECT_THAT(desktop, ::testing::Not(::testing::HasSubstr("screen lock")));
  EXPECT_THAT(desktop, ::testing::Not(::testing::HasSubstr("no main window")));

  TrayHost host(bus().address());
  ASSERT_TRUE(host.running());
  auto env = with(environment(display(), bus(), home()), "LD_PRELOAD", TARNWICK_INDICATOR_BUS_DELAY);
  // The delay library is not built with the sanitizers, so it may come before their runtime.
  env = with(env, "ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0");
  const std::string tray =
      first_seconds(display(), env, [&] { return host.wait_for_item(std::chrono::seconds(0)); });
  EXPECT_THAT(tray, no_glib_complaint());
  EXPECT_TRUE(host.wait_for_item(std::chrono::seconds(0))) << "the status item reached the tray";
}

}  // namespace
}  // namespace tarnwick::desktop
