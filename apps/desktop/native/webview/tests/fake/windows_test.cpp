/*
 * Drives a FakeApplication through window, event, menu, status item and state calls and checks
 * what it records for them. The fixture builds it from a context with one configured window, main,
 * before a test body runs, so a test creates whatever else it needs. Simulated user actions such
 * as press_close, set_focus and click go in, and the handlers a test registers collect what comes
 * out in local vectors. Those are compared whole, so order and absence count as well. The build
 * test makes its own application because it needs the build to fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webview/fake/fake_application.h"

namespace tarnwick::webview {
namespace {

WindowConfig win(std::string label, bool visible = true) {
  WindowConfig c;
  c.label = std::move(label);
  c.visible = visible;
  return c;
}

// Permits settings as well but configures main alone, so a test can create both a permitted window
// and one outside the list.
Context context() {
  Context c;
  WindowConfig main = win("main");
  main.title = "Tarnwick";
  main.content_protected = true;
  main.private_browsing = true;
  c.windows = {main};
  c.permitted_windows = {"main", "settings"};
  return c;
}

class Windows : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running on an application that was not built.
  void SetUp() override { ASSERT_TRUE(app.build(nullptr).ok()); }
  FakeApplication app{context()};
};

TEST_F(Windows, ThePreventedCloseKeepsTheWindowAndFocusChangesAreReported) {
  std::vector<std::string> seen;
  // Focus changes return early, so what follows runs for close requests alone. Only main's close
  // is prevented, which lets one handler show both outcomes.
  app.set_window_event_handler([&](Application& a, const std::string& label, WindowEvent& e) {
    if (e.kind() == WindowEventKind::Focused) {
      seen.push_back(label + (e.focused() ? " focused" : " blurred"));
      return;
    }
    seen.push_back(label + " close");
    if (label == "main") {
      e.prevent_close();
      a.hide(label).ignore();
    }
  });
  ASSERT_TRUE(app.create_window(win("about", false)).ok());
  EXPECT_FALSE(app.press_close("main"));
  ASSERT_NE(app.window("main"), nullptr);
  EXPECT_FALSE(app.window("main")->visible);
  EXPECT_TRUE(app.press_close("about"));
  EXPECT_EQ(app.window("about"), nullptr);
  EXPECT_FALSE(app.has_window("about"));
  app.set_focus("main", true);
  app.set_focus("main", false);
  // Neither hiding main nor closing about adds a focus entry of its own; the two at the end come
  // from set_focus.
  EXPECT_EQ(seen, (std::vector<std::string>{"main close", "about close", "main focused",
                                            "main blurred"}));
}

TEST_F(Windows, OperationsAddressWindowsByLabel) {
  EXPECT_EQ(app.show("nope").error().message, "window not found");
  // Labels match by exact case: main exists, Main does not.
  EXPECT_EQ(app.is_visible("Main").error().message, "window not found");
  // A label already in use and an empty one are both refused.
  EXPECT_FALSE(app.create_window(win("main")).ok());
  EXPECT_FALSE(app.create_window(win("")).ok());

  WindowConfig settings = win("settings", false);
  settings.inner_size = {720, 680};
  settings.resizable = false;
  settings.centered = true;
  ASSERT_TRUE(app.create_window(settings).ok());
  EXPECT_FALSE(*app.is_visible("settings"));
  ASSERT_TRUE(app.show("settings").ok());
  ASSERT_TRUE(app.focus("settings").ok());
  EXPECT_TRUE(*app.is_visible("settings"));
  // Focus is exclusive: giving it to settings leaves main without it.
  EXPECT_TRUE(app.window("settings")->focused);
  EXPECT_FALSE(app.window("main")->focused);
  ASSERT_TRUE(app.set_title("settings", "General").ok());
  EXPECT_EQ(app.window_config("settings")->title, "General");

  app.set_minimized("main", true);
  EXPECT_TRUE(*app.is_minimized("main"));
  ASSERT_TRUE(app.unminimize("main").ok());
  EXPECT_FALSE(*app.is_minimized("main"));

  ASSERT_TRUE(app.hide_application().ok());
  EXPECT_FALSE(*app.is_visible("main"));
  ASSERT_TRUE(app.show_application().ok());
  EXPECT_TRUE(*app.is_visible("main"));

  app.set_active(false);
  EXPECT_FALSE(*app.is_active());

  // Content protection is recorded with the window; nothing on this platform enforces it.
  EXPECT_TRUE(app.window_config("main")->content_protected);
  EXPECT_TRUE(app.window_config("main")->private_browsing);

  ASSERT_TRUE(app.set_activation_policy(ActivationPolicy::Accessory).ok());
  EXPECT_EQ(app.activation_policy(), ActivationPolicy::Accessory);
  // The policy reaches windows that already exist, both the configured one and the one created
  // later.
  EXPECT_TRUE(app.window("main")->skip_taskbar);
  EXPECT_TRUE(app.window("settings")->skip_taskbar);

  // Arms a failure for the next call of the named operation, so show fails here although main
  // exists.
  app.fail_next("show");
  EXPECT_EQ(app.show("main").error().message, "injected failure of show");
}

TEST_F(Windows, EventsReachOnlyTheirWindowsAndOnlyPermittedOnes) {
  ASSERT_TRUE(app.create_window(win("settings")).ok());
  ASSERT_TRUE(app.create_window(win("stranger")).ok());
  ASSERT_TRUE(app.emit_to("main", "tarnwick-open-history").ok());
  ASSERT_TRUE(app.emit_all("tarnwick-language-changed", R"({"preference":"system","locale":"en-US","error":null})").ok());
  // Emitting to a window outside the permitted list still succeeds; the event is dropped, as the
  // empty list at the end shows.
  ASSERT_TRUE(app.emit_to("stranger", "tarnwick-conceal").ok());
  // A payload has to parse as JSON and an event needs a name; neither refused call leaves a trace
  // in main's events.
  EXPECT_FALSE(app.emit_to("main", "x", "{not json").ok());
  EXPECT_FALSE(app.emit_to("main", "", "null").ok());

  using Events = std::vector<std::pair<std::string, std::string>>;
  // An event emitted without a payload arrives with the JSON text null.
  EXPECT_EQ(app.window("main")->events,
            (Events{{"tarnwick-open-history", "null"},
                    {"tarnwick-language-changed", R"({"preference":"system","locale":"en-US","error":null})"}}));
  EXPECT_EQ(app.window("settings")->events,
            (Events{{"tarnwick-language-changed", R"({"preference":"system","locale":"en-US","error":null})"}}));
  EXPECT_TRUE(app.window("stranger")->events.empty());
}

TEST_F(Windows, MenuClicksBecomeEventsByIdentifier) {
  std::vector<std::string> ids;
  app.set_menu_event_handler([&](Application&, const MenuEvent& e) { ids.push_back(e.id); });
  auto open = MenuItem::normal("open", "History");
  auto capture = MenuItem::check("capture-toggle", "Capture clipboard", true, false);
  auto lock = MenuItem::normal("lock-vault", "Lock Vault", false);
  auto copy = MenuItem::predefined(PredefinedItem::Copy, "Kopieren");
  auto window_menu = MenuItem::submenu("Window", true, {MenuItem::predefined(PredefinedItem::Minimize)});
  auto edit = MenuItem::submenu("Edit", true, {copy, MenuItem::separator()});
  // The window menu stands in the submenu list and again in its own field, yet it counts once: two
  // submenus, not three.
  ASSERT_TRUE(app.set_menu(MenuBar{{edit, window_menu}, window_menu, nullptr}).ok());
  EXPECT_EQ(app.menu().submenus.size(), 2u);
  EXPECT_EQ(copy->text(), "Kopieren");
  EXPECT_EQ(window_menu->items()[0]->text(), "Minimize");

  app.click(open);
  // Clicking a check item flips its state as well as reporting it: it was made unchecked and is
  // checked below.
  app.click(capture);
  app.click(lock);  // disabled: nothing happens
  app.click(copy);  // a system action, not an application event
  EXPECT_EQ(ids, (std::vector<std::string>{"open", "capture-toggle"}));
  EXPECT_TRUE(capture->checked());
  EXPECT_EQ(app.predefined_actions(), (std::vector<PredefinedItem>{PredefinedItem::Copy}));

  std::vector<std::string> changes;
  // The subscriber sees the item after each change: enabling gives "Lock Vault+" with the old
  // text, then the new text arrives with the item still enabled.
  lock->subscribe([&](const MenuItem& m) { changes.push_back(m.text() + (m.enabled() ? "+" : "-")); });
  lock->set_enabled(true);
  lock->set_text("Tresor sperren");
  EXPECT_EQ(changes, (std::vector<std::string>{"Lock Vault+", "Tresor sperren+"}));
  app.click(lock);
  EXPECT_EQ(ids.back(), "lock-vault");
}

TEST_F(Windows, StatusItemsAreUniqueAndKeepTheirState) {
  // Four bytes a pixel make 32 * 32 * 4 = 4096 bytes; the icon below that claims the same size
  // with three bytes is refused.
  Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  auto made = app.create_status_item(StatusItemConfig{"tarnwick-status", icon, true, {}, true});
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(app.status_item("tarnwick-status"), made.value());
  // The identifier is taken, so a second item with it fails and the first stays registered.
  EXPECT_FALSE(app.create_status_item(StatusItemConfig{"tarnwick-status", icon, true, {}, true}).ok());
  EXPECT_FALSE(app.create_status_item(StatusItemConfig{"bad-icon", Icon{32, 32, {1, 2, 3}}, true, {}, true}).ok());
  made.value()->set_tooltip("Tarnwick: On");
  made.value()->set_title(std::nullopt);
  EXPECT_EQ(app.status_item("tarnwick-status")->tooltip(), "Tarnwick: On");
  EXPECT_TRUE(app.status_item("tarnwick-status")->icon_is_template());
}

struct Requests {
  int pane = 0;
};

TEST_F(Windows, StateIsRegisteredOncePerType) {
  EXPECT_EQ(app.state().get<Requests>(), nullptr);
  EXPECT_TRUE(app.state().manage(std::make_shared<Requests>(Requests{1})));
  // The first registration wins: the second manage returns false and pane stays 1.
  EXPECT_FALSE(app.state().manage(std::make_shared<Requests>(Requests{2})));
  EXPECT_EQ(app.state().get<Requests>()->pane, 1);
}

TEST(Build, AFailingSetupHookFailsTheBuildAfterTheConfiguredWindowsExist) {
  FakeApplication app(context());
  bool saw_main = false;
  auto built = app.build([&](Application& a) -> Result<void> {
    // The hook runs once the configured windows exist, so it can look them up; its error comes
    // back from build unchanged.
    saw_main = a.has_window("main");
    return err(Error("Failed to resolve the application-group container."));
  });
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message, "Failed to resolve the application-group container.");
  EXPECT_TRUE(saw_main);
}

}  // namespace
}  // namespace tarnwick::webview
