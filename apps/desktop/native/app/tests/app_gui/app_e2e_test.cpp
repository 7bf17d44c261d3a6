// The assembled application end to end: the real GTK + WebKitGTK framework on a private Xvfb
// with a window manager, gnome-keyring's Secret Service on a private D-Bus, the X11 clipboard
// driven by xclip, and the pages steered through the test build's driver script: commands
// through the bridge, and the product page through its own controls.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/app_gui/harness.h"

namespace tarnwick::desktop {
namespace {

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
  EXPECT_EQ(app->act("texts", ".history-heading span")["value"], json::array({"2"}))
      << "the copy back is not captured";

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

// PNG's header: the width and height of its image.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[24] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!std::equal(std::begin(kSignature), std::end(kSignature), head)) return std::nullopt;
  auto be32 = [&](int at) {
    return std::uint32_t(head[at]) << 24 | std::uint32_t(head[at + 1]) << 16 |
           std::uint32_t(head[at + 2]) << 8 | std::uint32_t(head[at + 3]);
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
  for (const std::string text :
       {"https://example.org/welcome", "Meeting notes: bring the quarterly figures", "short"}) {
    ASSERT_TRUE(copy_until_seen(text, [&] {
      return ok(app->act("wait", ".entry p", {{"text", text}, {"limit", 5000}}));
    }));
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
  for (ssize_t n; (n = ::read(err[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_NE(
      text.find("Failed to start Tarnwick. The authorized shared container is unavailable; no fallback vault "
                "was opened.\n"),
      std::string::npos)
      << text;
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data"));
  EXPECT_FALSE(std::filesystem::exists("relative")) << "no fallback location";
}

}  // namespace
}  // namespace tarnwick::desktop
