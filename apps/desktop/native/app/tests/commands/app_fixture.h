// The application as the assembly sets it up, on the fake framework: the real setup hook with a
// vault runtime on test doubles (in-memory key store with a scripted authenticator, in-memory
// clipboard, manual clock, a temporary container), the in-memory hot-key service, and the
// command dispatcher as the command handler.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/assembly/assembly.h"
#include "app/commands/dispatcher.h"
#include "platform/hotkey/memory/memory_hotkey_service.h"
#include "shell/desktop_shortcut/plugin.h"
#include "shell/system_tray/show_window.h"
#include "shell/tests/fake_shell.h"
#include "vault_runtime/tests/support/harness.h"
#include "webview/fake/fake_application.h"

namespace tarnwick::desktop::testing {

// Checks that answer what a test sets.
inline DiagnosticChecks scripted_checks() {
  return {[] { return Result<std::vector<std::string>, std::string>(std::vector<std::string>{"offline", "done"}); },
          [] { return Result<std::vector<std::string>, std::string>(err(std::string("The store is unreachable."))); }};
}

class AppFixture {
 public:
  explicit AppFixture(Deadlines deadlines = {}, DiagnosticChecks checks = scripted_checks())
      : app(std::make_unique<webview::FakeApplication>(shell::testing::shell_context())),
        hot_keys(std::make_shared<platform::MemoryHotKeyService>()) {
    subscription = desktop_shortcut::plugin(*app, hot_keys, system_tray::show_window);
    app->set_command_handler(CommandDispatcher(*app, std::move(checks), deadlines));
    auto parts = setup_parts(h.services());
    parts.container = [dir = h.temp.path()] { return Result<std::filesystem::path, std::string>(dir); };
    parts.observe_session_lock = nullptr;
    parts.log = &log;
    auto built = app->build([&parts](webview::Application& a) { return setup_application(a, std::move(parts)); });
    EXPECT_TRUE(built.ok()) << built.error().message;
    runtime = app->state().get<vault_runtime::VaultRuntime>();
    // The observers' first refreshes.
    app->pump();
  }
  ~AppFixture() {
    subscription.reset();
    if (runtime) vault_runtime::test::stop_and_wait(*runtime);
  }

  std::shared_ptr<webview::FakeReply> call(std::string_view window, std::string_view name,
                                           std::string_view args = "{}") {
    return app->invoke(window, name, args);
  }

  // Pumps the loop until the answer reached the page (a minute at most); its envelope.
  std::string answer(const std::shared_ptr<webview::FakeReply>& reply) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reply->arrived() && std::chrono::steady_clock::now() < deadline) {
      app->pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return reply->envelope();
  }
  std::string run(std::string_view window, std::string_view name, std::string_view args = "{}") {
    return answer(call(window, name, args));
  }

  vault_runtime::test::Harness h;
  std::ostringstream log;
  std::unique_ptr<webview::FakeApplication> app;
  std::shared_ptr<platform::MemoryHotKeyService> hot_keys;
  platform::HotKeyService::Subscription subscription;
  std::shared_ptr<vault_runtime::VaultRuntime> runtime;
};

// The envelopes the page receives.
inline std::string resolved(std::string_view value) { return R"({"ok":true,"value":)" + std::string(value) + "}"; }
inline std::string rejected(std::string_view value) { return R"({"ok":false,"error":)" + std::string(value) + "}"; }
inline std::string rejected_message(std::string_view key, std::string_view detail) {
  return rejected(R"({"key":")" + std::string(key) + R"(","detail":")" + std::string(detail) + R"("})");
}
inline std::string rejected_text(std::string_view text) { return rejected("\"" + std::string(text) + "\""); }

inline constexpr std::string_view kPassphraseArgs =
    R"({"request":{"password":"correct horse battery staple","confirmation":"correct horse battery staple","enableCapture":true}})";

}  // namespace tarnwick::desktop::testing
