/*
 * Saves a language through the controller and checks what the listener changes in the running
 * application: menu texts, the tooltip, window titles and an event to each open page. Runtime,
 * requests and controller go into the application's state before setup builds the menus that are
 * later retexted. A second save with injected failures shows that they reach the log without
 * spoiling the answer.
 */
#include "shell/system_tray/language_listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "localization/text.h"
#include "shell/app_windows/app_windows.h"
#include "shell/system_tray/tray.h"
#include "shell/tests/fake_shell.h"
#include "vault_runtime/tests/support/harness.h"

namespace tarnwick::system_tray {
namespace {

using ::testing::Contains;
using ::testing::Pair;

TEST(ApplicationLanguage, ASavedLanguageRetextsMenusTitlesAndPages) {
  vault_runtime::test::Harness harness;
  auto runtime = harness.make();
  auto app = shell::testing::built_app();
  app->state().manage(runtime);
  app->state().manage(std::make_shared<app_windows::Requests>());
  auto language = std::make_shared<localization::LanguageController>(harness.temp / "language-settings.json",
                                                                     std::vector<std::string>{"en-US"});
  app->state().manage(language);
  // Menus and the about window have to exist before the save, since the listener updates what is
  // already there.
  ASSERT_TRUE(setup(*app).ok());
  ASSERT_TRUE(app_windows::open(*app, contracts::DesktopSurface::About).ok());

  ApplicationLanguage listener(*app);
  std::ostringstream log;
  auto saved = localization::set_language("settings", *language, "ja", listener, log);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(log.str(), "");

  auto controls = app->state().get<TrayControls>();
  EXPECT_EQ(controls->items.front().first->text(), localization::text("ja", "native.history"));
  EXPECT_EQ(app->status_item(kStatusItemId)->tooltip(),
            localization::fill("ja", "native.tooltip", "state", localization::text("ja", "native.off")));
  EXPECT_EQ(app->window("about")->config.title, localization::text("ja", "updates.about"));
  // Both pages get the same text, so the field order is part of what is checked.
  const std::string payload = R"({"preference":"ja","locale":"ja","error":null})";
  for (const char* window : {"main", "about"}) {
    EXPECT_THAT(app->window(window)->events, Contains(Pair("tarnwick-language-changed", payload))) << window;
  }

  // Failures are printed and leave the answer a success.
  app->fail_next("set_title");
  app->fail_next("emit");
  EXPECT_TRUE(localization::set_language("main", *language, "system", listener, log).ok());
  EXPECT_EQ(log.str(),
            "Could not update app window titles: injected failure of set_title\n"
            "Could not announce the saved language: injected failure of emit\n");
  runtime->stop();
}

}  // namespace
}  // namespace tarnwick::system_tray
