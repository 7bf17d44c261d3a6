/*
 * Turns the argument list into one action and an exit status. run_entry() tests the switches in
 * order through an Entry, which holds the arguments and both streams, and each branch returns at
 * once. Checks go through Entry's guarded(), which turns an exception into an ordinary failure,
 * while refusals write their text and return 2 without calling the check. The bindings supply the
 * work, so the decisions here depend on no particular check.
 */
#include "app/entry/entry.h"

#include <algorithm>
#include <exception>
#include <ostream>

namespace tarnwick::desktop {
namespace {

constexpr std::string_view kUiShellRefusal = "An isolated UI probe requires explicit confirmation.";
constexpr std::string_view kDockRefusal = "An isolated Dock probe requires explicit confirmation.";
constexpr std::string_view kStartupProbeRefusal =
    "A synthetic startup probe requires explicit confirmation and never opens a vault.";
constexpr std::string_view kSharedStorageRefusal =
    "This check writes, reads and removes one new synthetic file in the authorized App Group. Explicit "
    "confirmation is required.";
constexpr std::string_view kCaptureRefusal =
    "This check creates and clears a private synthetic pasteboard and writes test files inside the project. "
    "Explicit confirmation is required.";
constexpr std::string_view kNativeKeyRefusal =
    "This check creates one synthetic Keychain key and one public identity pin, requests device "
    "authentication, then removes both items and the project-local receipt. Confirm both scopes explicitly.";

constexpr int kSucceeded = 0;
constexpr int kFailed = 1;
constexpr int kRefused = 2;

// Keeps only a view of the arguments and references to the streams, so all three must outlive it.
class Entry {
 public:
  Entry(std::span<const std::string> arguments, std::ostream& out, std::ostream& err)
      : arguments_(arguments), out_(out), err_(err) {}

  // Every test reads the whole list anew.
  bool has(std::string_view flag) const {
    return std::any_of(arguments_.begin(), arguments_.end(), [flag](const std::string& a) { return a == flag; });
  }

  int refuse(std::string_view text) {
    line(err_, text);
    return kRefused;
  }

  template <typename Check, typename... Args>
  int report(const Check& check, std::string_view prefix, Args&&... args) {
    // Tested before the call because an empty std::function throws when called, and guarded()
    // would then report an aborted check instead of an unavailable one.
    if (!check) return fail(kCheckUnavailable);
    return guarded([&] {
      CheckResult result = check(std::forward<Args>(args)...);
      if (!result.ok()) return fail(result.error());
      // Reached only once the check has ended well, so a failing check leaves standard output
      // empty. Each text gets its own prefix; a success without texts prints nothing and still
      // returns 0.
      for (const std::string& text : result.value()) line(out_, std::string(prefix) + text);
      return kSucceeded;
    });
  }

  // Runs a check to its status. An exception that escapes it (its clean-up has run while the
  // stack unwound) is its failure, not the end of the process.
  template <typename Run>
  int guarded(Run&& run) {
    try {
      return std::forward<Run>(run)();
    } catch (const std::exception& e) {
      return fail(std::string(kCheckAborted) + ": " + e.what());
    } catch (...) {
      // An exception not derived from std::exception carries no text to add, so the message ends
      // with a full stop.
      return fail(std::string(kCheckAborted) + ".");
    }
  }

  int fail(std::string_view text) {
    line(err_, "FAIL: " + std::string(text));
    return kFailed;
  }

  static void line(std::ostream& stream, std::string_view text) {
    // The line is put together first and written in one insertion, then flushed, so it is out
    // before any later step can end the process.
    std::string whole(text);
    whole.push_back('\n');
    stream << whole << std::flush;
  }

  std::span<const std::string> arguments() const { return arguments_; }
  std::ostream& out() { return out_; }

 private:
  std::span<const std::string> arguments_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace

std::string describe_login_item_state(const std::optional<login_item::LoginItemState>& state) {
  if (!state) return "None";
  switch (*state) {
    case login_item::LoginItemState::NotRegistered: return "Some(NotRegistered)";
    case login_item::LoginItemState::Enabled: return "Some(Enabled)";
    case login_item::LoginItemState::RequiresApproval: return "Some(RequiresApproval)";
    case login_item::LoginItemState::NotFound: return "Some(NotFound)";
  }
  // Reached only by a value outside the enumerators. Without a default case, compilers that check
  // switches over enumerations can point out a state added later.
  return "None";
}

int run_entry(std::span<const std::string> arguments, const EntryBindings& b, std::ostream& out,
              std::ostream& err) {
  Entry e(arguments, out, err);
  constexpr std::string_view kPass = "PASS: ";

  // The order of these blocks decides when several switches are given: with --dock-probe and
  // --security-probe both present, only the Dock probe runs, and without its confirmation the
  // answer is 2, not the other check.
  if (e.has("--ui-shell-probe")) {
    if (!e.has("--confirm-synthetic-ui")) return e.refuse(kUiShellRefusal);
    return e.report(b.ui_shell_probe, kPass);
  }
  if (e.has("--dock-probe")) {
    if (!e.has("--confirm-runtime-dock-test")) return e.refuse(kDockRefusal);
    return e.report(b.dock_probe, kPass);
  }
  if (e.has("--startup-preflight")) {
    if (!b.startup_preflight) return e.fail(kCheckUnavailable);
    // This check yields a state rather than a list of texts, so it cannot use report() and calls
    // guarded() itself.
    return e.guarded([&] {
      auto state = b.startup_preflight();
      if (!state.ok()) return e.fail(state.error());
      Entry::line(e.out(), "PASS: Native login item status read without registering: " +
                               describe_login_item_state(state.value()) + ".");
      return kSucceeded;
    });
  }
  const bool probe = e.has("--startup-probe");
  const bool cleanup = e.has("--startup-probe-cleanup");
  // Inside the startup-probe copy the application never starts, whatever the arguments.
  if (probe || cleanup || (b.is_startup_probe_bundle && b.is_startup_probe_bundle())) {
    // True only inside the copy. Later switches such as --security-probe are refused there too,
    // while the three tested above still work.
    if (!probe && !cleanup) return e.refuse(kStartupProbeRefusal);
    if (!e.has("--confirm-synthetic-login-item")) return e.refuse(kStartupProbeRefusal);
    // Cleanup wins if both switches are given, because its flag alone is passed on.
    return e.report(b.startup_probe, kPass, cleanup);
  }
  if (e.has("--shared-storage-preflight")) {
    if (!e.has("--confirm-synthetic-shared-file")) return e.refuse(kSharedStorageRefusal);
    return e.report(b.shared_storage_preflight, kPass);
  }
  if (e.has("--capture-probe")) {
    if (!e.has("--confirm-private-pasteboard")) return e.refuse(kCaptureRefusal);
    return e.report(b.capture_probe, kPass, e.arguments());
  }
  if (e.has("--native-key-probe")) {
    // Both confirmations are needed; either one alone still returns 2.
    if (!e.has("--confirm-synthetic-key") || !e.has("--confirm-public-identity")) return e.refuse(kNativeKeyRefusal);
    return e.report(b.native_key_probe, kPass, e.arguments());
  }
  if (e.has("--device-preflight")) return e.report(b.device_preflight, "INFO: ");
  if (e.has("--security-probe")) return e.report(b.security_probe, kPass);
  // A misspelt switch matches nothing above and so also ends up here, starting the application.
  return b.application ? b.application() : e.fail(kCheckUnavailable);
}

}  // namespace tarnwick::desktop
