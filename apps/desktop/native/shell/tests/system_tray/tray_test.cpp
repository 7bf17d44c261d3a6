/*
 * Tests the status item, its menu, the menu bar and the clicks on them, from the pure mapping of a
 * capture state to icon and words up to real changes of a vault runtime. setup builds the menus
 * and keeps their entries in TrayControls in the application's state; later updates find them
 * there, because several commands appear in both the status menu and the menu bar. Capture changes
 * finish outside the click, so those tests pump the fake's main loop until the items show the
 * result.
 */
#include "shell/system_tray/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "localization/controller.h"
#include "localization/text.h"
#include "shell/app_windows/app_windows.h"
#include "shell/system_tray/menu_events.h"
#include "shell/system_tray/status_icons.h"
#include "shell/tests/fake_shell.h"
#include "testing/xvfb_display.h"
#include "vault_runtime/tests/support/harness.h"

namespace tarnwick::system_tray {
namespace {

using contracts::UserMessage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using webview::MenuItem;
using webview::MenuItemKind;

std::string en(std::string_view key) { return localization::text("en-US", key); }

TEST(StatusIcons, FourClipboardsThatDifferOnlyInside) {
  // Compares whole pixel buffers: a set of four proves that no two icons are equal, while the loop
  // proves that they differ in one area alone.
  const std::vector<StatusIcon> all = {StatusIcon::Capturing, StatusIcon::Paused, StatusIcon::Waiting,
                                       StatusIcon::Attention};
  std::set<std::vector<std::uint8_t>> distinct;
  const auto reference = status_icon(StatusIcon::Capturing);
  for (const auto which : all) {
    const auto icon = status_icon(which);
    ASSERT_TRUE(icon.valid());
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.rgba.size(), 4096u);
    distinct.insert(icon.rgba);
    // Four bytes make a pixel, so 32 by 32 pixels give the 4096 bytes. At i = 1320 the pixel is
    // 330, so x = 330 % 32 = 10 and y = 330 / 32 = 10, which lies inside. Colour has to be zero
    // everywhere, as the shape of a template image is in its alpha byte, the fourth.
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
      ASSERT_EQ(icon.rgba[i] | icon.rgba[i + 1] | icon.rgba[i + 2], 0) << "template images are black";
      const std::size_t x = i / 4 % 32;
      const std::size_t y = i / 4 / 32;
      // Both bounds are included, which gives an area 14 pixels wide and 18 high where the icons
      // may differ.
      const bool inside = x >= 9 && x <= 22 && y >= 10 && y <= 27;
      if (!inside) {
        ASSERT_EQ(icon.rgba[i + 3], reference.rgba[i + 3]) << "the outline is shared, at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(distinct.size(), 4u);
}

// The icon, the word, the tooltip and the enabled flag follow different rules, so the cases
// combine the inputs instead of changing one at a time.
TEST(CaptureIndicator, FollowsCapturePendingAvailabilityAndTheIssue) {
  const UserMessage provider("capture.provider", "The clipboard could not be read.");
  const std::string join(kJoin);
  // The attention word is joined to the state word itself, so it appears in the status line and in
  // the tooltip.
  const std::string attention = join + en("native.attention");
  auto tooltip = [](std::string word) {
    return localization::fill("en-US", "native.tooltip", "state", word);
  };
  struct Case {
    std::string name;
    CaptureState state;
    StatusIcon icon;
    std::string word;
    std::string tooltip;
    bool enabled;
  };
  // The state's values are, in order: capturing, available, issue, pending. Pending decides the
  // icon first; then capturing with an issue gives Attention, capturing alone Capturing, and the
  // rest Paused. The word follows another rule: {true, false, provider, true} shows the Waiting
  // icon, yet its word carries the attention text because capture is on. An issue is added to the
  // tooltip even when capture is off, looked up by its key. The item is enabled in the cases with
  // a vault available.
  const std::vector<Case> cases = {
      {"capture off, vault open",
       {false, true, std::nullopt, false},
       StatusIcon::Paused,
       "OFF",
       tooltip("OFF"),
       true},
      {"capturing", {true, true, std::nullopt, false}, StatusIcon::Capturing, "ON", tooltip("ON"), true},
      {"capturing with a problem",
       {true, true, provider, false},
       StatusIcon::Attention,
       "ON" + attention,
       tooltip("ON" + attention) + join + en("capture.provider"),
       true},
      {"off with a problem: no attention word",
       {false, true, provider, false},
       StatusIcon::Paused,
       "OFF",
       tooltip("OFF") + join + en("capture.provider"),
       true},
      {"pending wins over the problem",
       {true, false, provider, true},
       StatusIcon::Waiting,
       "WAIT" + attention,
       en("capture.waiting") + join + en("capture.provider"),
       false},
      {"pending, not capturing",
       {false, false, std::nullopt, true},
       StatusIcon::Waiting,
       "WAIT",
       en("capture.waiting"),
       false},
      {"no vault header",
       {false, false, std::nullopt, false},
       StatusIcon::Paused,
       "OFF",
       tooltip("OFF"),
       false},
      {"capturing without a header",
       {true, false, std::nullopt, false},
       StatusIcon::Capturing,
       "ON",
       tooltip("ON"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shown = capture_indicator(c.state, "en-US");
    EXPECT_EQ(shown.icon, c.icon);
    EXPECT_EQ(shown.state_word, c.word);
    EXPECT_EQ(shown.tooltip, c.tooltip);
    EXPECT_EQ(shown.status_line, localization::fill("en-US", "native.status", "state", c.word));
    // The check mark follows capturing alone, also while the item is disabled.
    EXPECT_EQ(shown.capture_checked, c.state.capturing);
    EXPECT_EQ(shown.capture_enabled, c.enabled);
  }
  // Written out in full, so that the joining and the template are compared with fixed text and not
  // with the same helpers that produced it.
  EXPECT_EQ(capture_indicator({true, true, provider, false}, "en-US").status_line,
            "Clipboard capture: ON \u2014 Needs attention");
  EXPECT_EQ(capture_indicator({false, true, std::nullopt, false}, "ja").state_word,
            localization::text("ja", "native.off"));
}

// Separators become a dash, so one list shows both the order and the grouping of a menu.
std::vector<std::string> ids(const std::vector<MenuItem::Ptr>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries)
    out.push_back(entry->kind() == MenuItemKind::Separator ? "-" : entry->id());
  return out;
}

std::vector<std::string> texts(const std::vector<MenuItem::Ptr>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries)
    out.push_back(entry->kind() == MenuItemKind::Separator ? "-" : entry->text());
  return out;
}

// Does not call setup itself, because some tests must act before the menus exist or register a
// runtime or a language first.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = shell::testing::built_app();
    ASSERT_NE(app_, nullptr);
    app_->state().manage(std::make_shared<app_windows::Requests>());
  }
  // Registering before or after setup is a real difference: setup shows a runtime that is already
  // there, otherwise an update has to follow.
  void make_runtime() {
    runtime_ = harness_.make_vault();
    app_->state().manage(runtime_);
  }
  void TearDown() override {
    if (runtime_) runtime_->stop();
  }
  std::shared_ptr<webview::StatusItem> status() { return app_->status_item(kStatusItemId); }
  // Gives the record that setup registered, so it is meant for use after setup.
  std::shared_ptr<TrayControls> controls() { return app_->state().get<TrayControls>(); }

  vault_runtime::test::Harness harness_;
  std::shared_ptr<vault_runtime::VaultRuntime> runtime_;
  std::unique_ptr<webview::FakeApplication> app_;
};

TEST_F(TrayTest, BuildsTheStatusMenuAndTheMenuBar) {
  ASSERT_TRUE(setup(*app_).ok());
  auto item = status();
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->menu_on_left_click());
  EXPECT_TRUE(item->icon_is_template());
  // Without a runtime the item starts with the waiting icon.
  EXPECT_EQ(item->icon().rgba, status_icon(StatusIcon::Waiting).rgba);
  EXPECT_FALSE(item->tooltip().has_value()) << "no runtime: nothing shown yet";
  EXPECT_THAT(ids(item->menu()), ElementsAre("open", "-", "capture-toggle", "lock-vault", "status", "-",
                                             "settings", "about", "check-updates", "-", "quit"));
  EXPECT_THAT(texts(item->menu()),
              ElementsAre("Open History", "-", "Capture Clipboard", "Lock Vault", "", "-", "Settings…",
                          "About Tarnwick", "Check for Updates…", "-", "Quit Tarnwick"));
  for (const auto& entry : item->menu()) {
    if (entry->kind() == MenuItemKind::Separator) continue;
    // The capture toggle and the lock entry need a vault and the status entry is just a display,
    // so these three start disabled and wait for the first update.
    const bool starts_enabled =
        entry->id() != "capture-toggle" && entry->id() != "lock-vault" && entry->id() != "status";
    EXPECT_EQ(entry->enabled(), starts_enabled) << entry->id();
    EXPECT_FALSE(entry->accelerator().has_value()) << entry->id();
  }
  // Separators count as positions: open is 0, the separator 1 and the capture toggle 2. The same
  // indices are used for the kept entries below.
  EXPECT_EQ(item->menu()[2]->kind(), MenuItemKind::Check);
  EXPECT_FALSE(item->menu()[2]->checked());

  const auto& bar = app_->menu();
  ASSERT_EQ(bar.submenus.size(), 5u);
  EXPECT_THAT(texts(bar.submenus), ElementsAre("Tarnwick", "Edit", "Clipboard", "Window", "Help"));
  // These have to be the very entries of the bar, not copies with the same text.
  EXPECT_EQ(bar.window_menu, bar.submenus[3]);
  EXPECT_EQ(bar.help_menu, bar.submenus[4]);
  const auto& product = bar.submenus[0]->items();
  EXPECT_THAT(texts(product), ElementsAre("About Tarnwick", "-", "Settings…", "Check for Updates…", "-",
                                          "Hide Tarnwick", "Hide Others", "Show All", "-", "Quit Tarnwick"));
  std::vector<std::string> accelerators;
  // Entries without an accelerator still take a place, so the list lines up with the texts above.
  for (const auto& entry : product) accelerators.push_back(entry->accelerator().value_or(""));
  EXPECT_THAT(accelerators,
              ElementsAre("", "", "CmdOrCtrl+,", "", "", "CmdOrCtrl+H", "", "", "", "CmdOrCtrl+Q"));
  EXPECT_THAT(texts(bar.submenus[1]->items()),
              ElementsAre("Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"));
  // These entries repeat ids of the status menu, so an id alone does not name one entry.
  EXPECT_THAT(ids(bar.submenus[2]->items()), ElementsAre("open", "-", "capture-toggle", "lock-vault"));
  EXPECT_THAT(texts(bar.submenus[3]->items()), ElementsAre("Close Window", "Minimize", "Zoom"));
  EXPECT_EQ(bar.submenus[3]->items()[0]->accelerator(), "CmdOrCtrl+W");
  EXPECT_THAT(ids(bar.submenus[4]->items()), ElementsAre("website", "privacy", "licenses"));

  auto kept = controls();
  ASSERT_NE(kept, nullptr);
  std::vector<std::string> item_ids;
  // The first six come from the status menu, the other ten from the menu bar. The capture toggles
  // and the status line are missing here because their text or state is handled through fields of
  // their own.
  for (const auto& [entry, key] : kept->items) item_ids.push_back(entry->id());
  EXPECT_THAT(item_ids, ElementsAre("open", "lock-vault", "settings", "about", "check-updates", "quit",
                                    "about", "settings", "check-updates", "quit", "hide", "open",
                                    "lock-vault", "website", "privacy", "licenses"));
  // Compares pointers: the status menu's entry comes first, then the one of the Clipboard menu.
  EXPECT_THAT(kept->capture_items, ElementsAre(item->menu()[2], bar.submenus[2]->items()[2]));
  EXPECT_THAT(kept->lock_items, ElementsAre(item->menu()[3], bar.submenus[2]->items()[3]));
  // Four of the five, because the product menu keeps its name in each language and needs no
  // retexting.
  EXPECT_EQ(kept->submenus.size(), 4u);
  // Two from the product menu (Hide Others, Show All), six from Edit and three from Window make
  // 11; separators are not kept.
  EXPECT_EQ(kept->predefined.size(), 11u);
  EXPECT_EQ(kept->status_line, item->menu()[4]);
}

// One call has to bring the icon, the tooltip, the status line and both toggles to the same state.
TEST_F(TrayTest, UpdateCaptureShowsTheStateOnTheItemAndBothMenus) {
  ASSERT_TRUE(setup(*app_).ok());
  const CaptureState state{true, true, UserMessage("capture.provider", "x"), false};
  ASSERT_TRUE(update_capture(*app_, state).ok());
  const auto shown = capture_indicator(state, "en-US");
  EXPECT_EQ(status()->icon().rgba, status_icon(StatusIcon::Attention).rgba);
  EXPECT_EQ(status()->tooltip(), shown.tooltip);
  EXPECT_FALSE(status()->title().has_value());
  EXPECT_EQ(controls()->status_line->text(), "Clipboard capture: ON \u2014 Needs attention");
  for (const auto& entry : controls()->capture_items) {
    EXPECT_TRUE(entry->checked());
    EXPECT_TRUE(entry->enabled());
  }
  // Pending disables the toggles but keeps the check mark, so the user still sees that capture is
  // on.
  ASSERT_TRUE(update_capture(*app_, CaptureState{true, false, std::nullopt, true}).ok());
  for (const auto& entry : controls()->capture_items) {
    EXPECT_TRUE(entry->checked());
    EXPECT_FALSE(entry->enabled()) << "pending";
  }

  // Menus may be changed on the main thread alone; a call from another thread comes back as an
  // error and not as a change.
  std::thread elsewhere([&] { EXPECT_FALSE(update_capture(*app_, state).ok()); });
  elsewhere.join();
}

TEST_F(TrayTest, ALanguageChangeRetextsEveryEntryButTheProductMenu) {
  adapters_testing::TempDir dir;
  auto language = std::make_shared<localization::LanguageController>(dir / "language-settings.json",
                                                                     std::vector<std::string>{"en-US"});
  app_->state().manage(language);
  ASSERT_TRUE(setup(*app_).ok());
  // Saving through the controller alone does not touch the menus; the following update_capture
  // reads the language and retexts them.
  ASSERT_TRUE(language->save("de").ok());
  ASSERT_TRUE(update_capture(*app_, CaptureState{false, true, std::nullopt, false}).ok());

  auto de = [](std::string_view key) { return localization::text("de", key); };
  // Guards the test itself: if both languages had the same text, the checks below would pass
  // without any change.
  ASSERT_NE(de("native.quit"), en("native.quit"));
  // The three lists hold pairs of an entry and its text key, and that key is what lets an entry be
  // retexted later.
  for (const auto* kept : {&controls()->items, &controls()->submenus, &controls()->predefined}) {
    for (const auto& [entry, key] : *kept) EXPECT_EQ(entry->text(), de(key)) << key;
  }
  EXPECT_EQ(controls()->capture_items[0]->text(), de("native.captureClipboard"));
  EXPECT_EQ(controls()->status_line->text(),
            localization::fill("de", "native.status", "state", de("native.off")));
  EXPECT_EQ(status()->tooltip(), localization::fill("de", "native.tooltip", "state", de("native.off")));
  EXPECT_EQ(app_->menu().submenus[0]->text(), "Tarnwick");
}

// An update of the capture state refreshes the lock entries as well, taking their state from the
// registered runtime.
TEST_F(TrayTest, LockItemsFollowTheVaultUnlockedAtTheCurrentEpoch) {
  ASSERT_TRUE(setup(*app_).ok());
  for (const auto& entry : controls()->lock_items) EXPECT_FALSE(entry->enabled()) << "no runtime";

  make_runtime();  // unlocked
  ASSERT_TRUE(update_capture(*app_, runtime_capture_state(*app_)).ok());
  for (const auto& entry : controls()->lock_items) EXPECT_TRUE(entry->enabled());
  for (const auto& entry : controls()->capture_items) EXPECT_TRUE(entry->checked());

  runtime_->lock_step();
  // This form takes the capture values one by one and none of them says that the vault is locked.
  // The lock entries still become disabled, so that part is read from the runtime.
  ASSERT_TRUE(update_capture(*app_, runtime_->capturing(), runtime_->capture_available(),
                             runtime_->capture_issue(), runtime_->capture_initialization_pending())
                  .ok());
  for (const auto& entry : controls()->lock_items) EXPECT_FALSE(entry->enabled());

  // What the session observer does on its own.
  ASSERT_TRUE(update_lock_items(*app_, true).ok());
  // The vault is still locked here, so the entries follow the given flag without asking the
  // runtime.
  for (const auto& entry : controls()->lock_items) EXPECT_TRUE(entry->enabled());
  ASSERT_TRUE(update_lock_items(*app_, false).ok());
  for (const auto& entry : controls()->lock_items) EXPECT_FALSE(entry->enabled());
}

// Here the runtime comes first, so setup itself must show it; no update_capture follows.
TEST_F(TrayTest, SetupShowsTheRegisteredRuntimeAtOnce) {
  make_runtime();
  ASSERT_TRUE(setup(*app_).ok());
  EXPECT_EQ(status()->icon().rgba, status_icon(StatusIcon::Capturing).rgba);
  EXPECT_EQ(status()->tooltip(), localization::fill("en-US", "native.tooltip", "state", "ON"));
  for (const auto& entry : controls()->lock_items) EXPECT_TRUE(entry->enabled());
}

TEST_F(TrayTest, SetupFailsWithTheFramework) {
  app_->fail_next("create_status_item");
  EXPECT_EQ(setup(*app_).error().message, "injected failure of create_status_item");
  // A second application, because the first already used up its injected failure and each one
  // checks a different step of setup.
  auto other = shell::testing::built_app();
  other->fail_next("set_menu");
  EXPECT_EQ(setup(*other).error().message, "injected failure of set_menu");
}

TEST_F(TrayTest, VerifySessionMenuNeedsBothLockItemsAndLeavesThemDisabled) {
  // An early update is a success without effect, whereas the check below treats missing entries as
  // an error.
  EXPECT_TRUE(update_lock_items(*app_, true).ok()) << "no menus yet: nothing to do";
  EXPECT_EQ(verify_session_menu(*app_).error().message, "Expected both native Lock Vault items.");
  ASSERT_TRUE(setup(*app_).ok());
  // Enabled first, so that finding them disabled shows the work of verify_session_menu and not
  // their starting state.
  for (const auto& entry : controls()->lock_items) entry->set_enabled(true);
  ASSERT_TRUE(verify_session_menu(*app_).ok());
  for (const auto& entry : controls()->lock_items) EXPECT_FALSE(entry->enabled());
  // One entry of two is as much an error as none.
  controls()->lock_items.pop_back();
  EXPECT_EQ(verify_session_menu(*app_).error().message, "Expected both native Lock Vault items.");
}

class MenuEventsTest : public TrayTest {
 protected:
  void SetUp() override {
    // The base creates the application, so the handler can be set just after it.
    TrayTest::SetUp();
    app_->set_menu_event_handler(on_menu_event);
  }
  // Searches the status menu before the menu bar. For an id found in both, such as open or
  // settings, a click therefore hits the status entry; hide and the help ids are found in the bar.
  // It needs setup to have run and returns null for an unknown id.
  MenuItem::Ptr find(std::string_view id) {
    for (const auto& entry : status()->menu())
      if (entry->kind() != MenuItemKind::Separator && entry->id() == id) return entry;
    for (const auto& sub : app_->menu().submenus)
      for (const auto& entry : sub->items())
        if (entry->kind() != MenuItemKind::Separator && entry->id() == id) return entry;
    return nullptr;
  }
};

TEST_F(MenuEventsTest, OpeningItemsOpenTheirSurfaces) {
  ASSERT_TRUE(setup(*app_).ok());
  struct Case {
    std::string id;
    std::string focused;
  };
  for (const Case& c : {Case{"about", "about"}, Case{"settings", "settings"},
                        Case{"check-updates", "updates"}, Case{"open", "main"}}) {
    SCOPED_TRACE(c.id);
    app_->clear_calls();
    app_->click(find(c.id));
    EXPECT_THAT(app_->calls(), ::testing::Contains("focus " + c.focused));
    // Main is told to conceal its content before the surface is opened, so this has to be the
    // first call and not just one of them.
    EXPECT_EQ(app_->calls().front(), "emit main tarnwick-conceal");
  }
  for (const char* inert : {"status", "no-such-item"}) {
    app_->clear_calls();
    // Called directly, since no menu holds an entry for the unknown id. An id without an action is
    // ignored without a message.
    on_menu_event(*app_, webview::MenuEvent{inert});
    EXPECT_TRUE(app_->calls().empty()) << inert;
  }

  ::testing::internal::CaptureStderr();
  // The conceal event is the first call, so its failure becomes the failure of the whole action,
  // which is printed.
  app_->fail_next("emit");
  app_->click(find("about"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "The app menu action failed: injected failure of emit\n");
}

TEST_F(MenuEventsTest, HelpItemsOpenTheRegisteredPages) {
  ASSERT_TRUE(setup(*app_).ok());
  // HelpPages is looked up at the click, not at setup, so pages registered later still work.
  app_->click(find("website"));  // nothing registered: nothing happens

  std::vector<std::string> opened;
  auto pages = std::make_shared<HelpPages>();
  pages->website = [&]() -> Result<void, UserMessage> {
    opened.push_back("website");
    return {};
  };
  pages->privacy = [&]() -> Result<void, UserMessage> {
    opened.push_back("privacy");
    return err(UserMessage("error.unknown", "Could not open the privacy policy in the default browser."));
  };
  pages->licenses = [&]() -> Result<void, UserMessage> {
    opened.push_back("licenses");
    return err(UserMessage("error.unknown", ""));
  };
  app_->state().manage(pages);
  ::testing::internal::CaptureStderr();
  // A failed page does not keep the next click from working, and the successful website click
  // prints nothing.
  for (const char* id : {"website", "privacy", "licenses"}) app_->click(find(id));
  EXPECT_THAT(opened, ElementsAre("website", "privacy", "licenses"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "The app menu action failed: Could not open the privacy policy in the default browser.\n"
            "The app menu action failed: error.unknown\n");
}

TEST_F(MenuEventsTest, QuitAsksTheApplicationToExit) {
  ASSERT_TRUE(setup(*app_).ok());
  std::optional<int> asked;
  // Posted before run, so that the click happens inside the loop, where the exit request can be
  // delivered.
  ASSERT_TRUE(app_->post([&] { app_->click(find("quit")); }).ok());
  // The callback notes the request and does not prevent it, so the loop ends and run returns the
  // requested code.
  const int code = app_->run([&](webview::Application&, webview::RunEvent& event) {
    if (event.kind() == webview::RunEventKind::ExitRequested) asked = event.exit_code();
  });
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(code, 0);
}

// Both entries lock the vault, but Hide also hides the application. The lock must not depend on
// whether hiding works.
TEST_F(MenuEventsTest, HideAndLockVaultLockAtOnce) {
  make_runtime();
  ASSERT_TRUE(setup(*app_).ok());
  const auto before = vault_runtime::test::counters(*runtime_);
  app_->click(find("lock-vault"));
  // The lock step is made before the click returns; the lock on the pool makes one more.
  const auto after = vault_runtime::test::counters(*runtime_);
  // The step of the click is certain, that of the pool may have come already. From a lock counter
  // of 4, the click gives 5 or 6, the pool settles it at 6 and the failed hide below brings at
  // least 7.
  EXPECT_GE(after.lock, before.lock + 1);
  EXPECT_GE(after.epoch, before.epoch + 1);
  EXPECT_EQ(after.unlocked_epoch, 0u);
  EXPECT_FALSE(after.unlocked);
  EXPECT_FALSE(app_->application_hidden());
  // Lets the pool finish first; otherwise its late step could be taken for that of the hide click.
  EXPECT_TRUE(tarnwick::testing::eventually([&] { return runtime_->lock_counter() == before.lock + 2; }));

  ::testing::internal::CaptureStderr();
  app_->fail_next("hide_application");
  app_->click(find("hide"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "The app menu action failed: injected failure of hide_application\n");
  EXPECT_GE(runtime_->lock_counter(), before.lock + 3) << "the lock starts even when hiding fails";
  // The failure was good for one call, so the same click now hides the application.
  app_->click(find("hide"));
  EXPECT_TRUE(app_->application_hidden());
}

TEST_F(MenuEventsTest, CaptureToggleShowsTheRuntimesRealStateAfterwards) {
  make_runtime();  // capturing
  ASSERT_TRUE(setup(*app_).ok());
  app_->click(find("capture-toggle"));
  // The runtime changes outside the click and the entries are refreshed on the main loop, so each
  // poll has to pump; without it the check marks would stay. Both toggles are awaited, not just
  // the clicked one.
  ASSERT_TRUE(tarnwick::testing::eventually([&] {
    app_->pump();
    return !runtime_->capturing() && !controls()->capture_items[0]->checked() &&
           !controls()->capture_items[1]->checked();
  }));
  EXPECT_EQ(status()->icon().rgba, status_icon(StatusIcon::Paused).rgba);
}

TEST_F(MenuEventsTest, AFailedCaptureToggleIsPrintedAndUndoneOnTheItems) {
  runtime_ = harness_.make();  // no vault: switching capture on fails
  app_->state().manage(runtime_);
  ASSERT_TRUE(setup(*app_).ok());
  // Keeps the entry itself, so the click and the later checks concern the same toggle.
  auto toggle = controls()->capture_items[0];
  toggle->set_enabled(true);  // as if a vault were open
  ::testing::internal::CaptureStderr();
  app_->click(toggle);
  EXPECT_TRUE(toggle->checked()) << "the item toggles itself when clicked";
  // Once the attempt has failed, a refresh from the runtime's state takes back the mark that the
  // click set. The message is read after this wait, as it is printed later than the click.
  ASSERT_TRUE(tarnwick::testing::eventually([&] {
    app_->pump();
    return !toggle->checked();
  }));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Could not change capture state: "));
  EXPECT_FALSE(toggle->enabled()) << "the refresh shows that capture is unavailable";
}

}  // namespace
}  // namespace tarnwick::system_tray
