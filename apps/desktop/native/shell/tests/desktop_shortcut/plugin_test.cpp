// The shortcut inside the application, on the fake framework.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "adapters/tests/support/temp_dir.h"
#include "platform/hotkey/memory/memory_hotkey_service.h"
#include "shell/desktop_shortcut/plugin.h"
#include "webview/fake/fake_application.h"

namespace tarnwick::desktop_shortcut {
namespace {

using adapters_testing::TempDir;
using platform::HotKeyState;

// Valid accelerators only: a text that does not parse has no value to take.
platform::HotKey key(const char* text) { return platform::parse_accelerator(text).value(); }

webview::Context context() {
  webview::Context c;
  webview::WindowConfig main;
  main.label = "main";
  // The window starts hidden, so finding it visible later proves that the shortcut showed it.
  main.visible = false;
  c.windows = {main};
  return c;
}

class ShortcutPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plugin is attached before the application is built, and setup runs inside the build with
    // the path of the settings file. The subscription is kept in a member because presses arrive
    // long after this function has returned.
    subscription = plugin(app, service, [this](webview::Application& a) {
      ++shows;
      return a.show("main");
    });
    ASSERT_TRUE(app.build([this](webview::Application& a) -> webview::Result<void> {
                     setup(a, dir / "desktop-settings.json");
                     return {};
                   })
                    .ok());
  }
  // Waits on this (the main) thread for a job's answer, running posted work meanwhile.
  Result<contracts::DesktopSettings, contracts::UserMessage> change(std::string_view window, const char* text,
                                                                    bool enabled) {
    // The callback may run on another thread, so the answer is written and read under the mutex.
    // Both are locals captured by reference, which works because the loop below does not return
    // before the answer is there.
    std::optional<Result<contracts::DesktopSettings, contracts::UserMessage>> answer;
    std::mutex mutex;
    set_open_shortcut(app, window, {text, enabled},
                      [&](Result<contracts::DesktopSettings, contracts::UserMessage> r) {
                        std::lock_guard lock(mutex);
                        answer.emplace(std::move(r));
                      });
    for (;;) {
      {
        // The lock ends with this block, before pump(). Posted work may include the callback,
        // which takes the same mutex and would otherwise block this thread for good.
        std::lock_guard lock(mutex);
        if (answer) return std::move(*answer);
      }
      app.pump();
    }
  }

  TempDir dir;
  std::shared_ptr<platform::MemoryHotKeyService> service = std::make_shared<platform::MemoryHotKeyService>();
  webview::FakeApplication app{context()};
  // Declared after the service and the application, so it is destroyed before either of them.
  platform::HotKeyService::Subscription subscription;
  int shows = 0;
};

TEST_F(ShortcutPlugin, OnlyAPressOfTheRegisteredShortcutShowsTheMainWindowOnTheMainThread) {
  ASSERT_TRUE(change("settings", "Ctrl+Shift+K", true).ok());
  // Registered straight with the service, past the controller, so the service holds two keys and
  // only one is the opening shortcut.
  ASSERT_TRUE(service->register_hot_key(key("Ctrl+Shift+L")).ok());  // held, but not the shortcut

  // Three events, of which only the last may count: the wrong key, a release, then a press of the
  // right key. The count of exactly 1 after pumping rules out the first two.
  service->press(key("Ctrl+Shift+L"));
  service->release(key("Ctrl+Shift+K"));
  service->press(key("Ctrl+Shift+K"));
  EXPECT_EQ(shows, 0);  // posted, never run inline
  app.pump();
  EXPECT_EQ(shows, 1);
  EXPECT_TRUE(app.window("main")->visible);

  // Once disabled, the same key does nothing.
  ASSERT_TRUE(change("main", "Ctrl+Shift+K", false).ok());
  // Disabling released the key, so it is taken again directly. The press then comes from a key the
  // service holds, and it is ignored because the controller no longer has a shortcut.
  ASSERT_TRUE(service->register_hot_key(key("Ctrl+Shift+K")).ok());
  service->press(key("Ctrl+Shift+K"));
  app.pump();
  EXPECT_EQ(shows, 1);
}

TEST_F(ShortcutPlugin, AFailureToShowTheWindowIsWrittenOut) {
  // The handler called below reacts only to the registered shortcut, so one has to be active
  // first.
  ASSERT_TRUE(change("main", "Ctrl+Shift+K", true).ok());
  std::ostringstream log;
  const auto failing = [](webview::Application&) -> webview::Result<void> {
    return err(webview::Error("window not found"));
  };
  // Called directly to pass in a failing action and a stream to read back. The action is posted,
  // so the text is looked at only after pump().
  on_pressed(app, failing, key("Ctrl+Shift+K"), HotKeyState::Pressed, log);
  app.pump();
  EXPECT_EQ(log.str(), "Could not open Tarnwick with the shortcut: window not found\n");
}

TEST_F(ShortcutPlugin, TheCommandsAdmitOnlyTheMainAndSettingsWindows) {
  for (const char* window : {"about", "updates"}) {
    auto refused = change(window, "Ctrl+Shift+K", true);
    ASSERT_FALSE(refused.ok());
    // The same refusal has two forms: a change wraps it in a general message, while reading the
    // settings answers with the bare text.
    EXPECT_EQ(
        refused.error(),
        contracts::UserMessage("error.unknown", "This window cannot access the requested vault operation."));
    EXPECT_EQ(desktop_settings(window, app).error(),
              "This window cannot access the requested vault operation.");
  }
  // The window is checked before anything else happens; a refused change never reaches the
  // service.
  EXPECT_TRUE(service->calls().empty());
  ASSERT_TRUE(change("settings", "Cmd+Shift+K", true).ok());
  EXPECT_EQ(desktop_settings("main", app).value().open_shortcut, "shift+super+KeyK");
}

// A change that is not taken is the shortcut message of the catalogs, with the reason as its
// detail, and the shortcut saved before stays the active one.
TEST_F(ShortcutPlugin, AFailedChangeAnswersTheShortcutMessageWithItsReason) {
  ASSERT_TRUE(change("settings", "Cmd+Shift+K", true).ok());
  // Refused while the text is being parsed, so it does not use up a registration.
  EXPECT_EQ(change("settings", "Cmd+K", true).error(),
            contracts::UserMessage("error.shortcut", "Use Ctrl/Cmd with Shift or Alt and one key."));
  // Applies to the next registration, that of Cmd+Shift+B.
  service->fail_next_register("BadAccess");
  EXPECT_EQ(change("main", "Cmd+Shift+B", true).error(),
            contracts::UserMessage("error.shortcut",
                                   "Could not register shortcut; it may already be in use: BadAccess"));
  // The shortcut of the first change has survived both failures, the one before registration and
  // the one during it.
  const auto settings = desktop_settings("settings", app).value();
  EXPECT_EQ(settings.open_shortcut, "shift+super+KeyK");
  EXPECT_TRUE(settings.shortcut_active);
}

}  // namespace
}  // namespace tarnwick::desktop_shortcut
