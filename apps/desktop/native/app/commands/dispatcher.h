// The command dispatcher: the one entry point of the page's calls. It knows the application's
// 44 commands by their exact names; any other name is left to the framework, which rejects it
// as unknown.
//
// Every command reads its arguments first, in its parameter order (injected application state
// included), and answers the first one that cannot be read with the framework's argument error,
// even to a window it would refuse. Then it checks the calling window; a refusal does nothing
// else. Plain commands run to their end on the delivering thread (the main thread).
// Asynchronous ones make their preparation there and move their work to the blocking pool, or
// post it to the main thread and wait for it on the pool with a deadline; the pool answers.
//
// Each call is answered exactly once on every path: a job that throws answers its command's
// worker failure text, and so does a handler that throws before its work has started.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "diagnostics/check_result.h"
#include "shell/app_windows/app_windows.h"
#include "shell/appearance/appearance.h"
#include "vault_commands/authentication_window.h"
#include "webview/application.h"
#include "webview/clock.h"

namespace tarnwick::desktop {

// How long a command waits for work it posted to the main thread.
struct Deadlines {
  webview::Clock::duration window = app_windows::kOpenLimit;
  webview::Clock::duration appearance = appearance::kRequestLimit;
  webview::Clock::duration authentication_window = vault_commands::kAuthenticationWindowWait;
};

// A diagnostic check as the in-app commands run it: its result texts in order, or one failure
// text.
using Check = std::function<diagnostics::CheckResult()>;

// The checks that run_security_probe and device_preflight run on the blocking pool.
struct DiagnosticChecks {
  Check security_probe;
  Check device_preflight;
};

class CommandDispatcher {
 public:
  // `clock` must outlive every call's work.
  explicit CommandDispatcher(webview::Application& app, DiagnosticChecks checks, Deadlines deadlines = {},
                             const webview::Clock& clock = webview::steady_clock());

  // The framework's command handler: true when the call's name is one of the 44 (it is then
  // answered, now or later), false to leave the call to the framework.
  bool operator()(webview::CommandCall& call) const;

  // The 44 names.
  static std::vector<std::string_view> names();

 private:
  webview::Application* app_;
  DiagnosticChecks checks_;
  Deadlines deadlines_;
  const webview::Clock* clock_;
};

}  // namespace tarnwick::desktop
