// Brings the window that asked for device authentication forward once the system prompt is
// done, so the user returns to it. Runs on a pool thread; the window work runs on the main
// thread, which never waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/domain/vault_error.h"
#include "vault_runtime/vault_runtime.h"
#include "webview/application.h"
#include "webview/clock.h"

namespace tarnwick::vault_commands {

inline constexpr std::chrono::seconds kAuthenticationWindowWait{5};

// The window layer's check that window `label` was not closed since its generation was
// `generation`. Main thread.
using OriginIsCurrent =
    std::function<bool(webview::Application&, std::string_view label, std::uint64_t generation)>;

// For a request from window `label` ("main" or "settings") at `generation`, made by an
// operation that started at epoch `snapshot`: on the main thread, checks that the window is
// still the one that asked and exists, that the authentication is still running at that epoch
// and the runtime not stopped, and that the window is visible and not minimized, then focuses
// the window and answers the lock counter read then. Any of those checks failing is
// OperationCancelled; a failed post, no answer within `limit` (5 s) on `clock`, a failed
// visibility or minimized query, or a failed focus is SessionUnavailable.
core::Result<std::uint64_t> restore_authentication_window(
    webview::Application& app, std::string_view label, std::uint64_t generation,
    std::shared_ptr<vault_runtime::VaultRuntime> runtime, std::uint64_t snapshot,
    const OriginIsCurrent& is_current, const webview::Clock& clock = webview::steady_clock(),
    webview::Clock::duration limit = kAuthenticationWindowWait);

// restore_authentication_window as the runtime's window callback for one request. `clock`
// must outlive the callback.
vault_runtime::WindowCallback authentication_window_callback(
    webview::Application& app, std::string label, std::uint64_t generation,
    std::shared_ptr<vault_runtime::VaultRuntime> runtime, OriginIsCurrent is_current,
    const webview::Clock& clock = webview::steady_clock(),
    webview::Clock::duration limit = kAuthenticationWindowWait);

}  // namespace tarnwick::vault_commands
