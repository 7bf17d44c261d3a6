/*
 * Registers and unregisters a login item through the two functions of a LoginItemService and
 * judges the outcome by the states read back, not by the calls' own answers alone. The bundle is
 * tested before the first service call, and the state is read before anything changes. From there
 * a run is either the round trip, which demands an absent item, or the clean-up, which demands
 * only that the item is absent at the end.
 */
#include "diagnostics/login_item_probe.h"

#include "diagnostics/cleanup_on_unwind.h"

namespace tarnwick::login_item {

namespace {

using Status = Result<std::optional<LoginItemState>, std::string>;

// Not registered and not found are absent; every other state, no service included, counts
// as present, so the check never works around an item it cannot see.
bool present(const std::optional<LoginItemState>& state) {
  return !state || (*state != LoginItemState::NotRegistered && *state != LoginItemState::NotFound);
}

diagnostics::CheckResult failure(std::string text) { return err(std::move(text)); }

// All four service calls are made before any result is judged, so a failed registration or status
// read cannot skip the unregistering.
diagnostics::CheckResult round_trip(const LoginItemService& service) {
  const auto registered = service.set_enabled(true);
  const Status after_register = service.status();
  const auto unregistered = service.set_enabled(false);
  const Status after_unregister = service.status();

  // The final state is judged first, because an item left behind matters more than an earlier
  // failure. If registering failed and the item is still present, the answer tells of the removal,
  // not of the registration.
  if (!after_unregister.ok()) return failure(after_unregister.error());
  if (present(*after_unregister)) {
    return failure(unregistered.ok() ? "The synthetic login item was not removed." : unregistered.error());
  }
  if (!registered.ok()) return failure(registered.error());
  if (!after_register.ok()) return failure(after_register.error());
  if (*after_register != LoginItemState::Enabled) {
    return failure("The synthetic login item was removed, but startup approval was not confirmed.");
  }
  // Reached when the item is absent although unregistering reported an error; that still fails the
  // check.
  if (!unregistered.ok()) return failure(unregistered.error());
  return std::vector<std::string>{
      "The owned synthetic login item was absent before testing.",
      "The system confirmed the synthetic app was enabled for launch at login.",
      "The synthetic login item is inactive after unregistering.",
  };
}

}  // namespace

LoginItemService bundle_login_item(const RunningBundle& bundle, const std::filesystem::path& autostart_directory) {
  // Both functions hold their own copy of the target, so the service may outlive `bundle` and the
  // directory path.
  LoginItemTarget target{autostart_directory, bundle.identifier.value_or(""), bundle.executable.string()};
  return {
      [target] { return login_item_status(target); },
      [target](bool enabled) { return set_login_item_enabled(enabled, target); },
  };
}

diagnostics::CheckResult run_login_item_probe(bool cleanup, const RunningBundle& bundle,
                                              const LoginItemService& service) {
  if (!is_startup_probe_bundle(bundle)) {
    return failure("Only an owned synthetic startup probe bundle may change login items.");
  }
  const Status before = service.status();
  if (!before.ok()) return failure(before.error());

  if (!cleanup) {
    if (present(*before)) {
      return failure("The synthetic login item must be absent before testing; existing items are preserved.");
    }
    // A step that throws still leaves no login item behind.
    return diagnostics::cleanup_on_unwind([&] { return round_trip(service); },
                                          [&] { return service.set_enabled(false); });
  }

  // An item that is already absent is left alone, so a repeated clean-up succeeds without a
  // change.
  if (present(*before)) {
    if (auto removed = service.set_enabled(false); !removed.ok()) return failure(removed.error());
  }
  const Status after = service.status();
  if (!after.ok()) return failure(after.error());
  if (present(*after)) return failure("The synthetic login item cleanup was not confirmed.");
  return std::vector<std::string>{"The synthetic login item is inactive."};
}

diagnostics::CheckResult run_login_item_probe(bool cleanup) {
  const RunningBundle bundle = running_bundle();
  return run_login_item_probe(cleanup, bundle, bundle_login_item(bundle, running_application().autostart_directory));
}

}  // namespace tarnwick::login_item
