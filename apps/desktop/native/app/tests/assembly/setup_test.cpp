// The setup hook of the assembly on the fake framework.
#include <gtest/gtest.h>

#include "app/assembly/assembly.h"
#include "app/tests/commands/app_fixture.h"
#include "shell/app_windows/requests.h"
#include "shell/system_tray/menu_events.h"
#include "shell/system_tray/tray.h"

namespace tarnwick::desktop {
namespace {

// The fixture's constructor has already run the setup hook and pumped the loop once, and no
// command has been sent, so these are the values the application holds when the first command
// arrives.
TEST(Setup, RegistersTheApplicationStateAndTheStatusItemBeforeAnyCommand) {
  testing::AppFixture f;
  auto requests = f.app->state().get<app_windows::Requests>();
  ASSERT_TRUE(requests);
  EXPECT_EQ(requests->pane, contracts::SettingsPane::General);
  EXPECT_EQ(requests->main_generation.load(), 0u);
  EXPECT_EQ(requests->settings_generation.load(), 0u);
  EXPECT_FALSE(requests->update_requested.load());
  EXPECT_TRUE(f.app->status_item(system_tray::kStatusItemId));
  EXPECT_TRUE(f.app->state().get<system_tray::TrayControls>());
  EXPECT_TRUE(f.app->state().get<system_tray::HelpPages>());
  EXPECT_TRUE(f.runtime);
}

TEST(Setup, AnUnavailableContainerStopsEverythingElse) {
  vault_runtime::test::Harness h;
  auto app = std::make_unique<webview::FakeApplication>(shell::testing::shell_context());
  auto parts = setup_parts(h.services());
  // The container callable is the one part replaced by a failing one; the rest of the parts stay
  // usable, so the failure of the build can be put down to it.
  parts.container = [] {
    return Result<std::filesystem::path, std::string>(
        err(std::string("The authorized shared container is unavailable; no fallback vault was opened.")));
  };
  parts.observe_session_lock = nullptr;
  auto built = app->build([&parts](webview::Application& a) { return setup_application(a, std::move(parts)); });
  ASSERT_FALSE(built.ok());
  // The container's own text comes out of the build unchanged.
  EXPECT_EQ(built.error().message, "The authorized shared container is unavailable; no fallback vault was opened.");
  // The status item, the requests and the runtime must all be absent: the hook has to ask for the
  // container before it registers state, or a failed start would leave some of it behind.
  EXPECT_FALSE(app->status_item(system_tray::kStatusItemId));
  EXPECT_FALSE(app->state().get<app_windows::Requests>());
  EXPECT_FALSE(app->state().get<vault_runtime::VaultRuntime>());
  EXPECT_TRUE(std::filesystem::is_empty(h.temp.path())) << "nothing was written";
}

}  // namespace
}  // namespace tarnwick::desktop
