// What every native check shares: the confirmation test, the process-wide flag that keeps a
// second native check out of the process (and makes the running application refuse to
// quit), and the runner through which a confirmed check runs.
#pragma once

#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "diagnostics/check_result.h"

namespace tarnwick::security_probe {

inline constexpr std::string_view kScopeRefusal = "Explicit confirmation for the isolated CLI probe is required.";
inline constexpr std::string_view kAlreadyRunning = "A native check is already running.";
// The in-app entries of the native checks and of their cleanup never run a check.
inline constexpr std::string_view kDebugBuildsOnly = "Native P0 probes are only available in debug builds.";

// Set while a native check runs. Taken only through NativeProbeFlag; the shell reads it
// with acquire ordering before it lets the application quit.
inline std::atomic<bool> NATIVE_PROBE_RUNNING{false};

// Holds NATIVE_PROBE_RUNNING for its lifetime, so every way out of a check (an answer, a
// failure or an exception) clears it.
class NativeProbeFlag {
 public:
  // The flag, or nothing when another check holds it.
  static std::optional<NativeProbeFlag> take() noexcept;
  NativeProbeFlag(NativeProbeFlag&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  NativeProbeFlag& operator=(NativeProbeFlag&&) = delete;
  ~NativeProbeFlag();

 private:
  NativeProbeFlag() noexcept : held_(true) {}
  bool held_;
};

// True when the arguments hold "--capture-probe" with "--confirm-private-pasteboard", or
// "--native-key-probe" with "--confirm-synthetic-key" and "--confirm-public-identity"; each
// a whole argument, byte for byte, in any position.
bool explicit_probe_scope(std::span<const std::string> arguments);

// Runs a native check that the arguments confirm, holding the flag while it runs; the
// refusals above otherwise.
template <typename Operation>
diagnostics::CheckResult run_confirmed_cli(std::span<const std::string> arguments, Operation&& operation) {
  if (!explicit_probe_scope(arguments)) return err(std::string(kScopeRefusal));
  const auto flag = NativeProbeFlag::take();
  if (!flag) return err(std::string(kAlreadyRunning));
  return std::forward<Operation>(operation)();
}

}  // namespace tarnwick::security_probe
