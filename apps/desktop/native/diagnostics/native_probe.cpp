/*
 * Admits one native check at a time by swapping an atomic flag from false to true, and tests
 * whether the command line confirms a check.
 */
#include "diagnostics/native_probe.h"

#include <algorithm>

namespace tarnwick::security_probe {

std::optional<NativeProbeFlag> NativeProbeFlag::take() noexcept {
  bool expected = false;
  // Acquiring here pairs with the release in the destructor, so a new holder sees what the
  // previous one wrote.
  if (!NATIVE_PROBE_RUNNING.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    return std::nullopt;
  }
  return NativeProbeFlag();
}

NativeProbeFlag::~NativeProbeFlag() {
  // A moved-from holder has `held_` false and must not clear the flag, which its successor still
  // holds.
  if (held_) NATIVE_PROBE_RUNNING.store(false, std::memory_order_release);
}

bool explicit_probe_scope(std::span<const std::string> arguments) {
  const auto has = [&](std::string_view flag) {
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
  };
  return (has("--capture-probe") && has("--confirm-private-pasteboard")) ||
         (has("--native-key-probe") && has("--confirm-synthetic-key") && has("--confirm-public-identity"));
}

}  // namespace tarnwick::security_probe
