// Originals of protected entries in the real application: shown and copied only through a device
// authentication whose dialog takes the focus, masked again after 15 seconds, and kept out of the
// X11 PRIMARY selection, which WebKitGTK fills from every text selection as it changes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/app_gui/desktop.h"
#include "app/tests/app_gui/polkit_daemon.h"

namespace tarnwick::desktop {
namespace {

using namespace e2e;

const std::string kOrdinary = "ordinary words anyone may select";

bool ok(const json& report) { return report.value("ok", false); }

class Originals : public Desktop {
 protected:
  // A vault with masking on and one entry for each of `texts`, newest last; the page shows them.
  void SetUpVault(const std::vector<std::string>& texts,
                  const std::vector<std::string>& args = {"--product-page", "--authentication-dialog"},
                  const std::vector<std::string>& env = {}) {
    app_ = launch(args, env);
    ASSERT_TRUE(app_) << "the product page came up";
    ASSERT_PRED1(ok, app_->invoke("create_vault", kCreate));
    const json masking =
        app_->invoke("set_sensitivity", {{"settings", {{"enabled", true}, {"personalData", false}}}});
    ASSERT_PRED1(ok, masking) << text_of(masking);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string count = std::to_string(i + 1);
      ASSERT_TRUE(copy_until_seen(
          texts[i],
          [&] {
            return ok(app_->act("wait", ".history-heading span", {{"text", count}, {"limit", 5000}}));
          }))
          << texts[i] << " was captured";
    }
  }

  std::optional<std::pair<int, int>> point(const std::string& selector, double along) {
    return screen_point(*app_, selector, along);
  }

  // A triple click: the whole line of the first shown `selector`.
  bool select_line(const std::string& selector) {
    return move_to(point(selector, 0.5)) && xdotool({"click", "--repeat", "3", "--delay", "60", "1"});
  }

  // The selecting gestures of a user, each on the text of the first shown `selector`.
  struct Gesture {
    std::string name;
    std::function<bool(const std::string& selector)> perform;
  };
  std::vector<Gesture> gestures() {
    return {
        {"a drag across the text",
         [this](const std::string& selector) {
           return move_to(point(selector, 0)) && xdotool({"mousedown", "1"}) &&
                  move_to(point(selector, 0.3)) && move_to(point(selector, 0.7)) &&
                  move_to(point(selector, 1)) && xdotool({"mouseup", "1"});
         }},
        {"a double click on a word",
         [this](const std::string& selector) {
           return move_to(point(selector, 0.05)) && xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
         }},
        {"a triple click on the line", [this](const std::string& selector) { return select_line(selector); }},
        // A click leaves no caret in text that cannot be edited: the keys extend a selection.
        {"a double click, then Shift+End and Shift+Home",
         [this](const std::string& selector) {
           return move_to(point(selector, 0.5)) &&
                  xdotool({"click", "--repeat", "2", "--delay", "60", "1"}) &&
                  xdotool({"key", "--delay", "80", "shift+End", "shift+Home"});
         }},
        {"Ctrl+A",
         [this](const std::string&) {
           return xdotool({"key", "ctrl+a"});
         }},
        // F10 opens the first menu of the menu bar; Right moves to Edit, whose last item is Select All.
        {"the Edit menu's Select All",
         [this](const std::string&) {
           return xdotool({"key", "--delay", "150", "F10", "Right", "Up", "Return"});
         }},
    };
  }

  std::unique_ptr<Application> app_;
};

TEST_F(Originals, ShowsAnOriginalAfterTheDialogReturnsTheFocusAndKeepsItOutOfThePrimarySelection) {
  const std::string original = "password=hunter2hunter2";
  ASSERT_NO_FATAL_FAILURE(SetUpVault({kOrdinary, original}));

  // Every gesture selects ordinary text and puts it into PRIMARY: the guard leaves that alone.
  ASSERT_PRED1(ok, app_->act("click", ".entry p", {{"text", kOrdinary}}));
  ASSERT_PRED1(ok, app_->act("wait", ".representation pre", {{"text", kOrdinary}}));
  for (const auto& gesture : gestures()) {
    SCOPED_TRACE(gesture.name + " on ordinary text");
    set_primary("before");
    // Clear of the last gesture's clicks, which a click within the double-click time would join.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(gesture.perform(".representation pre"));
    std::string primary;
    EXPECT_TRUE(testing::eventually(
        [&] {
          primary = primary_text();
          return primary != "before" && !primary.empty() &&
                 (kOrdinary.find(primary) != std::string::npos ||
                  primary.find(kOrdinary) != std::string::npos);
        },
        10s))
        << "PRIMARY holds: " << primary;
  }

  // The protected entry shows its masked text, which is selected and left selected.
  ASSERT_PRED1(ok, app_->act("click", ".entry .protection-badge"));
  ASSERT_PRED1(ok, app_->act("wait", ".detail-actions button", {{"text", "Show original"}}));
  const json masked = app_->act("wait", ".representation pre");
  ASSERT_PRED1(ok, masked) << text_of(masked);
  ASSERT_EQ(masked["value"][0].get<std::string>().find("hunter2"), std::string::npos) << text_of(masked);
  set_primary("before");
  ASSERT_TRUE(select_line(".representation pre"));
  ASSERT_TRUE(testing::eventually([&] { return primary_text() != "before"; }, 10s))
      << "the masked text is selected";
  const std::string masked_text = primary_text();

  // Show original: the dialog takes the focus for a second and gives it back; the original shows.
  app_->act("focus-log", "");
  // Counted from before the click: the page's 15 s start after it, so a late report of the
  // original cannot shorten them.
  const auto asked_at = std::chrono::steady_clock::now();
  ASSERT_PRED1(ok, app_->act("click", ".detail-actions button", {{"text", "Show original"}}));
  const json shown = app_->act("wait", ".representation pre", {{"text", original}, {"limit", 20000}});
  ASSERT_PRED1(ok, shown) << text_of(shown)
                          << "; the page's focus changes: " << text_of(app_->act("focus-log", ""))
                          << "; notices: " << text_of(app_->act("texts", ".notice"));
  EXPECT_PRED1(ok, app_->act("wait", ".protection-notice", {{"text", "Original visible"}}));
  const json focus = app_->act("focus-log", "")["value"];
  EXPECT_TRUE(!focus.empty() && focus.front() == "blur" && focus.back() == "focus")
      << "the dialog had the focus meanwhile: " << focus;
  // The selection left on the masked text would have taken the original in as it replaced it.
  EXPECT_EQ(app_->act("selection", "")["value"], "");
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(primary_text(), masked_text);

  // No gesture selects any of it while it is shown.
  set_primary("before");
  for (const auto& gesture : gestures()) {
    SCOPED_TRACE(gesture.name + " on the original");
    ASSERT_TRUE(gesture.perform(".representation pre"));
    // Each gesture above put ordinary text into PRIMARY well within this; a later change is
    // caught below, once for all of them, so that they all run while the original shows.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(primary_text(), "before");
    EXPECT_EQ(app_->act("selection", "")["value"], "");
  }
  EXPECT_EQ(
      app_->act("texts", ".protection-notice")["value"][0].get<std::string>().rfind("Original visible", 0),
      0u)
      << "the gestures ran while the original was shown";
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(primary_text(), "before") << "a gesture on the original changed PRIMARY late";

  // Masked again 15 seconds after it was shown, once; PRIMARY never held it.
  const json hidden =
      app_->act("wait", ".detail-actions button", {{"text", "Show original"}, {"limit", 25000}});
  const auto shown_for = std::chrono::steady_clock::now() - asked_at;
  ASSERT_PRED1(ok, hidden) << text_of(hidden);
  EXPECT_GE(shown_for, 14s) << "masked again before its time";
  EXPECT_PRED1(ok, app_->act("gone", ".representation pre", {{"text", "hunter2"}}));
  EXPECT_EQ(primary_text(), "before");
  // And the masked text takes a selection again.
  ASSERT_TRUE(select_line(".representation pre"));
  EXPECT_TRUE(testing::eventually([&] { return primary_text() == masked_text; }, 10s)) << primary_text();
}

TEST_F(Originals, CopiesTheMaskedTextAtOnceAndTheOriginalAfterTheDialogReturnsTheFocus) {
  const std::string original = "password: hunter2hunter2";
  ASSERT_NO_FATAL_FAILURE(SetUpVault({original}));
  ASSERT_PRED1(ok, app_->act("click", ".entry .protection-badge"));
  const json masked = app_->act("wait", ".representation pre");
  ASSERT_PRED1(ok, masked) << text_of(masked);
  const std::string masked_text = masked["value"][0].get<std::string>();
  ASSERT_EQ(masked_text.find("hunter2"), std::string::npos) << masked_text;

  ASSERT_PRED1(ok, app_->act("click", ".detail-actions button", {{"text", "Copy protected text"}}));
  EXPECT_TRUE(testing::eventually([&] { return clipboard_text() == masked_text; })) << clipboard_text();
  EXPECT_PRED1(ok, app_->act("wait", ".notice p", {{"text", "Protected plain text copied."}}));

  app_->act("focus-log", "");
  ASSERT_PRED1(ok, app_->act("click", ".detail-actions button", {{"text", "Copy original"}}));
  EXPECT_TRUE(testing::eventually([&] { return clipboard_text() == original; })) << clipboard_text();
  EXPECT_PRED1(ok, app_->act("wait", ".notice p", {{"text", "Original clipboard formats copied."}}));
  const json focus = app_->act("focus-log", "")["value"];
  EXPECT_TRUE(!focus.empty() && focus.front() == "blur" && focus.back() == "focus")
      << "the dialog had the focus meanwhile: " << focus;

  // Neither copy comes back as an entry: the next copy of another program is the second entry.
  copy_with_xclip("after the copies");
  ASSERT_PRED1(ok, app_->act("wait", ".entry p", {{"text", "after the copies"}}));
  EXPECT_EQ(app_->act("texts", ".history-heading span")["value"], json::array({"2"}));
}

// The system's polkit daemon, as the application asks it on the system bus, answers each
// authentication behind the dialog: setting masking on asks it, and Copy original and Show
// original each ask it once more for the application's action, and each goes through.
TEST_F(Originals, AsksThePolkitDaemonOfTheSystemBusForEachAuthentication) {
  PolkitDaemon polkit(TARNWICK_POLKIT_POLICY);
  if (!polkit.started()) GTEST_SKIP() << "polkitd cannot run here: it needs root and mount namespaces";
  const std::string action = "app.tarnwick.desktop.device-authentication";
  // The monitor writes what it sees a little later.
  auto checks_reach = [&](std::size_t count) {
    return testing::eventually([&] { return polkit.checks(action) >= count; }, 20s);
  };

  const std::string original = "password: hunter2hunter2";
  ASSERT_NO_FATAL_FAILURE(SetUpVault({original}, {"--product-page", "--authentication-dialog", "--polkit"},
                                     {"DBUS_SYSTEM_BUS_ADDRESS=" + polkit.bus_address()}));
  ASSERT_TRUE(checks_reach(1)) << "masking on";
  const std::size_t before = polkit.checks(action);
  ASSERT_PRED1(ok, app_->act("click", ".entry .protection-badge"));
  ASSERT_PRED1(ok, app_->act("click", ".detail-actions button", {{"text", "Copy original"}}));
  EXPECT_TRUE(testing::eventually([&] { return clipboard_text() == original; })) << clipboard_text();
  EXPECT_TRUE(checks_reach(before + 1));
  ASSERT_PRED1(ok, app_->act("click", ".detail-actions button", {{"text", "Show original"}}));
  const json shown = app_->act("wait", ".representation pre", {{"text", original}, {"limit", 20000}});
  EXPECT_PRED1(ok, shown) << text_of(shown) << "; polkitd: " << polkit.daemon_log();
  EXPECT_TRUE(checks_reach(before + 2));
  EXPECT_EQ(polkit.checks(action), before + 2);
}

}  // namespace
}  // namespace tarnwick::desktop
