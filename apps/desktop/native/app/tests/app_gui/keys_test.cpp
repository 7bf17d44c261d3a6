// The Super key through the X server, as WebKitGTK reports it to the page (code "OSLeft", metaKey
// false): the page takes it as Command in the shortcut recorder and the main window's keys.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/tests/app_gui/desktop.h"

namespace tarnwick::desktop {
namespace {

using namespace e2e;

bool ok(const json& report) { return report.value("ok", false); }

TEST_F(Desktop, TakesTheSuperKeyAsCommandInTheMainWindowAndTheShortcutRecorder) {
  auto app = launch(/*product_page=*/true);
  ASSERT_TRUE(app) << "the product page came up";
  ASSERT_PRED1(ok, app->invoke("create_vault", kCreate));

  // Super+F in the main window moves the focus to the search field.
  ASSERT_PRED1(ok, app->act("wait", ".search-field input"));
  ASSERT_PRED1(ok, app->act("focused", "body"));
  ASSERT_TRUE(xdotool({"key", "super+f"}));
  const json searching = app->act("focused", ".search-field input", {{"limit", 10000}});
  EXPECT_PRED1(ok, searching) << text_of(searching) << "; keys seen: " << text_of(app->act("key-log", ""));

  // The recorder of the settings window, started with a click that gives the window the focus.
  ASSERT_PRED1(ok, app->invoke("open_surface", {{"surface", "settings"}}));
  ASSERT_TRUE(app->ready("settings"));
  ASSERT_PRED1(ok, app->act("click", "#tab-shortcuts", {}, "settings"));
  ASSERT_PRED1(ok, app->act("wait", ".shortcut-recorder button", {{"text", "Record shortcut"}}, "settings"));
  ASSERT_TRUE(click(*app, ".shortcut-recorder button", "settings"));
  ASSERT_PRED1(ok, app->act("focused", ".shortcut-recorder", {}, "settings"));
  ASSERT_PRED1(ok,
               app->act("wait", ".shortcut-recorder span", {{"text", "Press your shortcut"}}, "settings"));
  app->act("key-log", "", {}, "settings");

  // Super alone is a modifier: recording goes on, with no problem shown.
  ASSERT_TRUE(xdotool({"key", "super"}));
  json keys;
  ASSERT_TRUE(testing::eventually(
      [&] {
        keys = app->act("key-log", "", {}, "settings")["value"];
        return !keys.empty();
      },
      10s));
  EXPECT_EQ(keys[0]["code"], "OSLeft") << keys << " (as WebKitGTK names the key)";
  EXPECT_EQ(app->act("texts", ".shortcut-settings [role=alert]", {}, "settings")["value"], json::array());
  EXPECT_PRED1(ok,
               app->act("wait", ".shortcut-recorder span", {{"text", "Press your shortcut"}}, "settings"));

  // Super+Shift+V is recorded, shown with the page's name for Super, and saved as the native
  // side's accelerator.
  ASSERT_TRUE(xdotool({"key", "super+shift+v"}));
  const json recorded =
      app->act("wait", ".shortcut-recorder span", {{"text", "Cmd+Shift+KeyV"}, {"limit", 10000}}, "settings");
  ASSERT_PRED1(ok, recorded) << text_of(recorded)
                             << "; keys seen: " << text_of(app->act("key-log", "", {}, "settings"))
                             << "; alerts: "
                             << text_of(app->act("texts", ".shortcut-settings [role=alert]", {}, "settings"));
  ASSERT_PRED1(ok, app->act("click", ".shortcut-settings button.primary", {{"text", "Save opening shortcut"}},
                            "settings"));
  EXPECT_PRED1(ok, app->act("wait", ".shortcut-settings [role=status]", {{"text", "Shortcut is active."}},
                            "settings"));
  const json settings = app->invoke("desktop_settings");
  EXPECT_EQ(settings["value"]["openShortcut"], "shift+super+KeyV") << text_of(settings);
}

// Another X client holds Super+Shift+B when it is saved: the page says in the catalog's words
// that the shortcut was not taken, and shows the one that stays active, not the refused one.
TEST_F(Desktop, ARefusedShortcutShowsItsMessageAndTheShortcutThatStaysActive) {
  auto app = launch(/*product_page=*/true);
  ASSERT_TRUE(app) << "the product page came up";
  const json kept = app->invoke("set_open_shortcut",
                                {{"preferences", {{"openShortcut", "Super+Shift+KeyV"}, {"enabled", true}}}});
  ASSERT_TRUE(kept["value"].value("shortcutActive", false)) << text_of(kept);

  ASSERT_PRED1(ok, app->invoke("open_surface", {{"surface", "settings"}}));
  ASSERT_TRUE(app->ready("settings"));
  ASSERT_PRED1(ok, app->act("click", "#tab-shortcuts", {}, "settings"));
  // The stored text is the native side's accelerator, with Super shown as the page names it.
  ASSERT_PRED1(ok, app->act("wait", ".shortcut-recorder span", {{"text", "shift+Cmd+KeyV"}}, "settings"));
  ASSERT_TRUE(click(*app, ".shortcut-recorder button", "settings"));
  ASSERT_PRED1(ok,
               app->act("wait", ".shortcut-recorder span", {{"text", "Press your shortcut"}}, "settings"));
  ASSERT_TRUE(xdotool({"key", "super+shift+b"}));
  ASSERT_PRED1(ok, app->act("wait", ".shortcut-recorder span", {{"text", "Cmd+Shift+KeyB"}, {"limit", 10000}},
                            "settings"));

  // Taken only now: held by another client, the keys would no longer reach the recorder.
  Display* other = XOpenDisplay(display_name().c_str());
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_b), ShiftMask | Mod4Mask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  ASSERT_PRED1(ok, app->act("click", ".shortcut-settings button.primary", {{"text", "Save opening shortcut"}},
                            "settings"));
  const json notice = app->act(
      "wait", ".settings-notice",
      {{"text", "The shortcut could not be activated or saved. Your previous setting is kept."}}, "settings");
  EXPECT_PRED1(ok, notice) << text_of(notice);
  EXPECT_PRED1(ok, app->act("wait", ".shortcut-recorder span", {{"text", "shift+Cmd+KeyV"}}, "settings"));
  EXPECT_EQ(app->act("texts", ".shortcut-recorder span", {}, "settings")["value"],
            json::array({"shift+Cmd+KeyV"}));
  EXPECT_EQ(app->act("texts", ".shortcut-settings [role=status]", {}, "settings")["value"],
            json::array({"Shortcut is active."}));
  const json settings = app->invoke("desktop_settings");
  EXPECT_EQ(settings["value"]["openShortcut"], "shift+super+KeyV") << text_of(settings);
  EXPECT_EQ(settings["value"]["shortcutActive"], true) << text_of(settings);
  XCloseDisplay(other);
}

}  // namespace
}  // namespace tarnwick::desktop
