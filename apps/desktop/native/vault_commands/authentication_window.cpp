/*
 * Lets a pool thread have window work done on the main thread and wait a limited time for the
 * answer. restore_authentication_window posts bring_forward and blocks on a one-shot slot;
 * bring_forward checks the request, the runtime and the window in that order, focuses the window
 * and sends back the lock counter. The callback form binds everything about one request except the
 * epoch, which comes with the call.
 */
#include "vault_commands/authentication_window.h"

#include "webview/channel.h"

namespace tarnwick::vault_commands {
namespace {

using core::fail;
using Kind = core::VaultError::Kind;

bool may_authenticate(std::string_view label) { return label == "main" || label == "settings"; }

core::Result<std::uint64_t> bring_forward(webview::Application& app, const std::string& label,
                                          std::uint64_t generation,
                                          const vault_runtime::VaultRuntime& runtime, std::uint64_t snapshot,
                                          const OriginIsCurrent& is_current) {
  // An empty `is_current` counts as not current; calling it would throw.
  if (!is_current || !is_current(app, label, generation) || !app.has_window(label))
    return fail(Kind::OperationCancelled);
  // An authentication that ended or was overtaken is cancelled whatever the window can tell.
  if (!runtime.authenticating() || runtime.stopped() || runtime.epoch() != snapshot)
    return fail(Kind::OperationCancelled);
  // A window that cannot say whether it is shown is a failure of the window layer, not a
  // window the user put away.
  const auto visible = app.is_visible(label);
  if (!visible.ok()) return fail(Kind::SessionUnavailable);
  if (!*visible) return fail(Kind::OperationCancelled);
  const auto minimized = app.is_minimized(label);
  if (!minimized.ok()) return fail(Kind::SessionUnavailable);
  if (*minimized) return fail(Kind::OperationCancelled);
  if (!app.focus(label).ok()) return fail(Kind::SessionUnavailable);
  // Read after the focus and in the same main-thread task as the checks, so the number belongs to
  // the moment the window came forward.
  return runtime.lock_counter();
}

}  // namespace

core::Result<std::uint64_t> restore_authentication_window(
    webview::Application& app, std::string_view label, std::uint64_t generation,
    std::shared_ptr<vault_runtime::VaultRuntime> runtime, std::uint64_t snapshot,
    const OriginIsCurrent& is_current, const webview::Clock& clock, webview::Clock::duration limit) {
  // Refused before anything is posted, so other labels cost the main thread nothing.
  if (!may_authenticate(label)) return fail(Kind::OperationCancelled);
  using Slot = webview::OneSlot<core::Result<std::uint64_t>>;
  auto [sender, receiver] = Slot::make();
  // Owned by the task as well, so the sender is still there if the task runs after the wait below
  // has ended.
  auto slot = std::make_shared<Slot::Sender>(std::move(sender));
  // The task may outlive this call, so it holds its own copies: `label` is only a view, and the
  // runtime is kept alive by its shared pointer.
  auto posted = app.post([&app, label = std::string(label), generation, runtime = std::move(runtime),
                          snapshot, is_current, slot] {
    // Sent even when nobody waits any more.
    slot->send(bring_forward(app, label, generation, *runtime, snapshot, is_current));
  });
  if (!posted.ok()) return fail(Kind::SessionUnavailable);
  auto answer = receiver.recv_until(webview::deadline_after(clock, limit), clock);
  if (!answer.ok()) return fail(Kind::SessionUnavailable);
  // The slot's value is itself a result, so a cancellation found by bring_forward passes through
  // unchanged.
  return std::move(answer).value();
}

vault_runtime::WindowCallback authentication_window_callback(
    webview::Application& app, std::string label, std::uint64_t generation,
    std::shared_ptr<vault_runtime::VaultRuntime> runtime, OriginIsCurrent is_current,
    const webview::Clock& clock, webview::Clock::duration limit) {
  // `app` and `clock` are held by reference and must outlive the callback. The runtime is copied
  // at each call, not moved out, so the callback can be called again.
  return [&app, label = std::move(label), generation, runtime = std::move(runtime),
          is_current = std::move(is_current), &clock, limit](std::uint64_t snapshot) {
    return restore_authentication_window(app, label, generation, runtime, snapshot, is_current, clock, limit);
  };
}

}  // namespace tarnwick::vault_commands
