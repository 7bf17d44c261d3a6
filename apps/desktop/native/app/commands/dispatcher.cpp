/*
 * Answers the commands that pages send through the webview, from a fixed table that pairs each
 * command name with a handler function. The call operator looks the name up, moves the call's
 * responder into shared ownership, packs everything a handler may use into a Call and runs the
 * handler. A handler first fetches its state and reads its arguments; those helpers answer the
 * call themselves on failure, so the handler just returns on an empty result. It then either
 * answers at once through answer_now or passes a replying continuation to work that finishes
 * later. When a handler throws, the table row's Lost text becomes the answer, if it has one.
 */
#include "app/commands/dispatcher.h"

#include <array>
#include <iostream>

#include "app/commands/call.h"
#include "diagnostics/native_probe.h"
#include "localization/controller.h"
#include "localization/messages.h"
#include "shell/app_windows/app_windows.h"
#include "shell/appearance/appearance.h"
#include "shell/desktop_shortcut/plugin.h"
#include "shell/pool_job.h"
#include "shell/startup/startup.h"
#include "shell/system_tray/language_listener.h"
#include "shell/updates/about.h"
#include "shell/updates/update_check.h"
#include "vault_commands/commands.h"
#include "vault_commands/entry_commands.h"
#include "vault_commands/jobs.h"
#include "vault_commands/session_commands.h"
#include "vault_runtime/vault_runtime.h"

namespace tarnwick::desktop {
namespace {

using commands::argument;
using commands::Call;
using commands::injected;
using commands::replying;
using commands::Texts;
using contracts::UserMessage;
using vault_runtime::VaultRuntime;

// The window check of the commands that reject with texts only: the vault commands' refusal as
// a plain text. Answers the refusal itself and returns false when it refuses.
bool admitted_plain(Call& c, bool main_only) {
  // The refusal comes back as a UserMessage, which the normal reject path would send as an object.
  // Callers of this check promise plain texts, so it is flattened here.
  auto allowed = app_windows::require_vault_surface(c.window(), main_only);
  if (!allowed.ok()) {
    const UserMessage& refusal = allowed.error();
    // The detail wins when there is one; otherwise the page receives the bare message key as its
    // text.
    c.responder->reject_text(refusal.detail ? *refusal.detail : refusal.key);
  }
  return allowed.ok();
}

// For outcomes that are already at hand when the handler runs. The outcome's types choose the
// form: an error rejects as an object or a text, a void success resolves with null, and a value
// resolves as its JSON.
template <typename T>
void answer_now(Call& c, const T& outcome) {
  commands::answer(*c.responder, outcome);
}

// --- Answered by the dispatcher itself ---

void app_info(Call& c) { commands::resolve(*c.responder, updates::app_info(c.app)); }
void app_stage(Call& c) { c.responder->resolve(json::quote("local_vault")); }
void platform_name(Call& c) { c.responder->resolve(json::quote("macos")); }

// The quoted "controller" is the parameter name put into the error text when the state is not
// registered. The snapshot is a plain value rather than a Result, so it is resolved directly.
void language_settings(Call& c) {
  auto controller = injected<localization::LanguageController>(c, "controller");
  if (!controller) return;
  commands::resolve(*c.responder, controller->snapshot());
}

void set_language(Call& c) {
  // Read before the state is looked up, so a malformed preference is reported as an argument error
  // even when no controller is registered.
  auto preference = argument<std::string>(c, "preference");
  if (!preference) return;
  // Looked up directly instead of through injected, because a missing controller is answered here
  // with a localized UserMessage and not with the argument error text.
  auto controller = c.app.state().get<localization::LanguageController>();
  if (!controller) {
    c.responder->reject(localization::message("language.saveFailed", "Language settings are unavailable."));
    return;
  }
  // Lives on this stack frame, so it serves only the synchronous call below; nothing may hold on
  // to it after the handler returns.
  system_tray::ApplicationLanguage listener(c.app);
  answer_now(c, localization::set_language(c.window(), *controller, *preference, listener, std::cerr));
}

void open_update_source(Call& c) {
  // No key is given, so the argument's name comes from contracts::kArgumentKey for the type.
  // Changing the type therefore also changes which JSON key is read.
  auto source = argument<contracts::AppleUpdateSource>(c);
  if (!source) return;
  answer_now(c, updates::open_update_source(*source));
}
void open_app_website(Call& c) { answer_now(c, updates::open_app_website()); }
void open_privacy_policy(Call& c) { answer_now(c, vault_commands::open_privacy_policy(c.app)); }

// Once the window is admitted the answer is an empty JSON array, [], and not null.
void pending_native_probes(Call& c) {
  if (!admitted_plain(c, true)) return;
  commands::resolve(*c.responder, Texts{});
}

// --- Vault session commands ---

void vault_status(Call& c) {
  // The name "backend" appears in the error text when the runtime is not registered. The status is
  // then computed on the calling thread and answered before the handler returns.
  auto runtime = injected<VaultRuntime>(c, "backend");
  if (!runtime) return;
  answer_now(c, vault_commands::vault_status(c.window(), *runtime));
}

void acknowledge_capture_notice(Call& c) {
  auto runtime = injected<VaultRuntime>(c, "backend");
  if (!runtime) return;
  answer_now(c, vault_commands::acknowledge_capture_notice(c.window(), *runtime));
}

// Takes the address of the clock that the Call refers to, which is the dispatcher's clock and not
// a part of the Call. The pointer therefore stays good after the Call is gone, for as long as the
// clock itself lives.
vault_commands::AuthenticationWait authentication_wait(const Call& c) {
  return {&c.clock, c.deadlines.authentication_window};
}

void lock_vault(Call& c) {
  auto runtime = injected<VaultRuntime>(c, "backend");
  if (!runtime) return;
  // The runtime's shared pointer goes along with the work, and the continuation holds its own
  // share of the responder. Neither depends on the Call, which ends when the handler returns.
  vault_commands::lock_vault(c.app.pool(), c.window(), std::move(runtime),
                             replying<contracts::VaultStatus, UserMessage>(c));
}

// Unlike lock_vault, this needs the whole application and a bound on the authentication wait, not
// just the worker pool.
void unlock_vault(Call& c) {
  auto runtime = injected<VaultRuntime>(c, "backend");
  if (!runtime) return;
  vault_commands::unlock_vault(c.app, c.window(), std::move(runtime), replying<contracts::VaultStatus, UserMessage>(c),
                               authentication_wait(c));
}

void create_vault(Call& c) {
  // State comes before arguments in the vault handlers: if both are at fault, the page is told
  // about "backend" and the request is never read.
  auto runtime = injected<VaultRuntime>(c, "backend");
  if (!runtime) return;
  auto request = argument<contracts::CreateVaultRequest>(c);
  if (!request) return;
  vault_commands::create_vault(c.app, c.window(), std::move(runtime), std::move(*request),
                               replying<contracts::VaultStatus, UserMessage>(c), authentication_wait(c));
}

void set_capture(Call& c) {
  auto runtime = injected<VaultRuntime>(c, "backend");
  if (!runtime) return;
  auto enabled = argument<bool>(c, "enabled");
  // Tests whether the argument could be read, not its value. With enabled given as false, the
  // optional holds false, this check passes and set_capture receives false; a missing argument was
  // already answered by the reader.
  if (!enabled) return;
  vault_commands::set_capture(c.app.pool(), c.window(), std::move(runtime), *enabled,
                              replying<contracts::VaultStatus, UserMessage>(c));
}

void set_auto_lock(Call& c) {
  auto runtime = injected<VaultRuntime>(c, "backend");
  if (!runtime) return;
  auto settings = argument<contracts::AutoLockSettings>(c);
  if (!settings) return;
  vault_commands::set_auto_lock(c.app.pool(), c.window(), std::move(runtime), *settings,
                                replying<contracts::VaultStatus, UserMessage>(c));
}

void set_sensitivity(Call& c) {
  auto runtime = injected<VaultRuntime>(c, "backend");
  if (!runtime) return;
  auto settings = argument<contracts::SensitivitySettings>(c);
  if (!settings) return;
  // Takes the authentication wait that set_auto_lock, otherwise built the same way, does without.
  vault_commands::set_sensitivity(c.app, c.window(), std::move(runtime), *settings,
                                  replying<contracts::VaultStatus, UserMessage>(c), authentication_wait(c));
}

void record_activity(Call& c) {
  auto runtime = injected<VaultRuntime>(c, "backend");
  if (!runtime) return;
  // A void outcome resolves the call with null, so the page learns only that it succeeded.
  vault_commands::record_activity(c.app.pool(), c.window(), std::move(runtime), replying<void, UserMessage>(c));
}

// --- Vault entry commands ---

void history_query(Call& c) {
  auto runtime = injected<VaultRuntime>(c, "backend");
  if (!runtime) return;
  auto query = argument<std::string>(c, "query");
  if (!query) return;
  vault_commands::history_query(c.app.pool(), c.window(), std::move(runtime), std::move(*query),
                                replying<contracts::HistoryPage, UserMessage>(c));
}

void entry_detail(Call& c) {
  auto runtime = injected<VaultRuntime>(c, "backend");
  if (!runtime) return;
  auto id = argument<std::string>(c, "id");
  if (!id) return;
  // The EntryDetail type in the continuation matters: it selects the resolve overload that keeps
  // the JSON in wiping memory. Another record type would go through the ordinary JSON path.
  vault_commands::entry_detail(c.app.pool(), c.window(), std::move(runtime), std::move(*id),
                               replying<contracts::EntryDetail, UserMessage>(c));
}

void copy_entry(Call& c) {
  auto runtime = injected<VaultRuntime>(c, "backend");
  if (!runtime) return;
  auto id = argument<std::string>(c, "id");
  if (!id) return;
  vault_commands::copy_entry(c.app.pool(), c.window(), std::move(runtime), std::move(*id),
                             replying<void, UserMessage>(c));
}

void delete_entry(Call& c) {
  auto runtime = injected<VaultRuntime>(c, "backend");
  if (!runtime) return;
  auto id = argument<std::string>(c, "id");
  if (!id) return;
  auto confirmed = argument<bool>(c, "confirmed");
  if (!confirmed) return;
  // The confirmation is passed on as read. A false value does not stop here; it reaches
  // vault_commands::delete_entry, which gets to decide on it.
  vault_commands::delete_entry(c.app.pool(), c.window(), std::move(runtime), std::move(*id), *confirmed,
                               replying<contracts::VaultStatus, UserMessage>(c));
}

// First of two steps: it answers with an OriginalAccess and carries the authentication wait. The
// second step, claim_original_entry, takes a grant text instead and has no such wait.
void prepare_original_entry(Call& c) {
  auto runtime = injected<VaultRuntime>(c, "backend");
  if (!runtime) return;
  auto id = argument<std::string>(c, "id");
  if (!id) return;
  auto copy = argument<bool>(c, "copy");
  if (!copy) return;
  vault_commands::prepare_original_entry(c.app, c.window(), std::move(runtime), std::move(*id), *copy,
                                         replying<contracts::OriginalAccess, UserMessage>(c),
                                         authentication_wait(c));
}

void claim_original_entry(Call& c) {
  auto runtime = injected<VaultRuntime>(c, "backend");
  if (!runtime) return;
  auto id = argument<std::string>(c, "id");
  if (!id) return;
  auto grant = argument<std::string>(c, "grant");
  if (!grant) return;
  auto copy = argument<bool>(c, "copy");
  if (!copy) return;
  // The entry is optional: without one the call resolves with null, and with one it still goes
  // through the wiping EntryDetail overload, since the optional form forwards to it.
  vault_commands::claim_original_entry(c.app.pool(), c.window(), std::move(runtime), std::move(*id),
                                       std::move(*grant), *copy,
                                       replying<std::optional<contracts::EntryDetail>, UserMessage>(c));
}

// --- Windows, appearance and the opening shortcut ---

void open_surface(Call& c) {
  auto surface = argument<contracts::DesktopSurface>(c);
  if (!surface) return;
  // The clock is passed by reference and belongs to whoever built the dispatcher, so it can
  // outlast this handler; the window deadline travels with it.
  app_windows::open_surface(c.app, *surface, replying<void, UserMessage>(c), c.clock, c.deadlines.window);
}

void close_surface(Call& c) { answer_now(c, app_windows::close_surface(c.app, c.window())); }

void set_settings_pane(Call& c) {
  auto pane = argument<contracts::SettingsPane>(c);
  if (!pane) return;
  answer_now(c, app_windows::set_settings_pane(c.app, c.window(), *pane));
}

void take_update_request(Call& c) {
  // The result is not a Result type, so this command has no rejection of its own and resolves with
  // whatever was taken.
  commands::resolve(*c.responder, app_windows::take_update_request(c.app, c.window()));
}

void set_menu_bar_only(Call& c) {
  auto enabled = argument<bool>(c, "enabled");
  if (!enabled) return;
  // The appearance work gets its own deadline, the same one appearance_settings uses, and answers
  // through the continuation.
  appearance::set_menu_bar_only(c.window(), c.app, *enabled, replying<contracts::AppearanceSettings, UserMessage>(c),
                                c.clock, c.deadlines.appearance);
}

void appearance_settings(Call& c) {
  appearance::appearance_settings(c.window(), c.app, replying<contracts::AppearanceSettings, UserMessage>(c),
                                  c.clock, c.deadlines.appearance);
}

void set_open_shortcut(Call& c) {
  auto preferences = argument<contracts::ShortcutPreferences>(c);
  if (!preferences) return;
  desktop_shortcut::set_open_shortcut(c.app, c.window(), std::move(*preferences),
                                      replying<contracts::DesktopSettings, UserMessage>(c));
}

void desktop_settings(Call& c) {
  // Reads the shortcut controller and not the vault runtime, so it depends on the shortcut
  // plug-in's state being registered.
  auto controller = injected<desktop_shortcut::ShortcutController>(c, "controller");
  if (!controller) return;
  answer_now(c, desktop_shortcut::desktop_settings(c.window(), *controller));
}

// --- Updates, login item and outside pages ---

void check_updates(Call& c) { updates::check_updates(c.app, replying<contracts::UpdateResult, UserMessage>(c)); }
void open_update_download(Call& c) { answer_now(c, updates::open_update_download(c.app)); }
void open_app_changelog(Call& c) { answer_now(c, updates::open_app_changelog()); }
void open_source_licenses(Call& c) { answer_now(c, vault_commands::open_source_licenses()); }
void startup_settings(Call& c) { answer_now(c, startup::startup_settings(c.window())); }

void set_startup(Call& c) {
  auto enabled = argument<bool>(c, "enabled");
  if (!enabled) return;
  answer_now(c, startup::set_startup(c.window(), *enabled));
}

void open_startup_settings(Call& c) { answer_now(c, startup::open_startup_settings(c.window())); }

// --- Diagnostics: main window only, plain texts only ---

using CheckOutcome = Result<Texts, std::string>;

void run_check(Call& c, const Check& check, std::string_view lost) {
  // The window is checked before a job is queued, so a refused window never starts a check.
  if (!admitted_plain(c, true)) return;
  // The check is captured by copy because the parameter refers to a member of the dispatcher, and
  // the job may run after this call has returned. The text is likewise copied into an owned
  // string.
  shell::spawn_job<CheckOutcome>(
      c.app.pool(), [check] { return check(); }, replying<Texts, std::string>(c), err(std::string(lost)));
}

// Does not check the window itself: callers must have passed admitted_plain first. The job runs no
// check and yields the debug-builds-only error as a plain text.
void refuse_on_pool(Call& c, std::string_view lost) {
  shell::spawn_job<CheckOutcome>(
      c.app.pool(), [] { return CheckOutcome(err(std::string(security_probe::kDebugBuildsOnly))); }, replying<Texts, std::string>(c),
      err(std::string(lost)));
}

void run_security_probe(Call& c) { run_check(c, c.checks.security_probe, "The security check worker failed."); }
void device_preflight(Call& c) { run_check(c, c.checks.device_preflight, "The device preflight worker failed."); }

void run_native_probe(Call& c) {
  // No else branch is needed, because admitted_plain has already answered the call when it returns
  // false.
  if (admitted_plain(c, true)) refuse_on_pool(c, "The native check worker failed.");
}
void run_capture_probe(Call& c) {
  if (admitted_plain(c, true)) refuse_on_pool(c, "The capture check worker failed.");
}
void cleanup_native_probe(Call& c) {
  // The account is read, then discarded: no check runs here.
  if (!argument<std::string>(c, "account")) return;
  // Checked after the argument, so a missing account is reported as an argument error even to a
  // window that would be refused.
  if (admitted_plain(c, true)) refuse_on_pool(c, "The cleanup worker failed.");
}

// --- The table ---

// What a call is answered with when its handler throws before its work has started.
struct Lost {
  std::string_view key;  // empty: a plain text
  std::string_view text;
};

// A plain function pointer and string views let the table be a compile-time constant. The views
// own nothing, so they must point at text that lives as long as the program, such as literals.
struct Command {
  std::string_view name;
  void (*handler)(Call&);
  Lost lost;  // empty text for plain commands: their dropped answer is the framework's
};

// The empty text is the marker the call operator tests; with it, a throwing handler gets no answer
// from the dispatcher.
constexpr Lost kPlain{};
constexpr Lost vault_lost(std::string_view text) { return {"error.unknown", text}; }

// A handler can be reached only through its row here. The diagnostic rows repeat the texts their
// handlers hand to the pool job, so a change of wording belongs in both places. Names should stay
// unique: the first matching row wins.
constexpr std::array kCommands{
    Command{"app_info", app_info, kPlain},
    Command{"app_stage", app_stage, kPlain},
    Command{"platform_name", platform_name, kPlain},
    Command{"lock_vault", lock_vault, vault_lost(vault_commands::kLockJobFailed)},
    Command{"unlock_vault", unlock_vault, vault_lost(vault_commands::kUnlockJobFailed)},
    Command{"create_vault", create_vault, vault_lost(vault_commands::kCreateJobFailed)},
    Command{"vault_status", vault_status, kPlain},
    Command{"set_capture", set_capture, vault_lost(vault_commands::kSetCaptureJobFailed)},
    Command{"set_auto_lock", set_auto_lock, vault_lost(vault_commands::kSetAutoLockJobFailed)},
    Command{"set_sensitivity", set_sensitivity, vault_lost(vault_commands::kSetSensitivityJobFailed)},
    Command{"record_activity", record_activity, vault_lost(vault_commands::kRecordActivityJobFailed)},
    Command{"history_query", history_query, vault_lost(vault_commands::kHistoryJobFailed)},
    Command{"entry_detail", entry_detail, vault_lost(vault_commands::kDetailJobFailed)},
    Command{"copy_entry", copy_entry, vault_lost(vault_commands::kCopyJobFailed)},
    Command{"delete_entry", delete_entry, vault_lost(vault_commands::kDeleteJobFailed)},
    Command{"prepare_original_entry", prepare_original_entry,
            vault_lost(vault_commands::kPrepareOriginalJobFailed)},
    Command{"claim_original_entry", claim_original_entry, vault_lost(vault_commands::kClaimOriginalJobFailed)},
    Command{"acknowledge_capture_notice", acknowledge_capture_notice, kPlain},
    Command{"open_surface", open_surface, Lost{"settings.windowError", "The window worker failed."}},
    Command{"close_surface", close_surface, kPlain},
    Command{"set_settings_pane", set_settings_pane, kPlain},
    Command{"take_update_request", take_update_request, kPlain},
    Command{"set_menu_bar_only", set_menu_bar_only, Lost{"appearance.error", "The appearance worker failed."}},
    Command{"appearance_settings", appearance_settings, Lost{"appearance.error", "The appearance worker failed."}},
    Command{"set_open_shortcut", set_open_shortcut, vault_lost("Shortcut settings worker failed.")},
    Command{"desktop_settings", desktop_settings, kPlain},
    Command{"language_settings", language_settings, kPlain},
    Command{"set_language", set_language, kPlain},
    Command{"check_updates", check_updates, Lost{"updates.error", "The update check worker failed."}},
    Command{"open_update_download", open_update_download, kPlain},
    Command{"open_update_source", open_update_source, kPlain},
    Command{"open_app_changelog", open_app_changelog, kPlain},
    Command{"open_app_website", open_app_website, kPlain},
    Command{"open_privacy_policy", open_privacy_policy, kPlain},
    Command{"open_source_licenses", open_source_licenses, kPlain},
    Command{"startup_settings", startup_settings, kPlain},
    Command{"set_startup", set_startup, kPlain},
    Command{"open_startup_settings", open_startup_settings, kPlain},
    Command{"run_security_probe", run_security_probe, Lost{{}, "The security check worker failed."}},
    Command{"run_native_probe", run_native_probe, Lost{{}, "The native check worker failed."}},
    Command{"run_capture_probe", run_capture_probe, Lost{{}, "The capture check worker failed."}},
    Command{"device_preflight", device_preflight, Lost{{}, "The device preflight worker failed."}},
    Command{"cleanup_native_probe", cleanup_native_probe, Lost{{}, "The cleanup worker failed."}},
    Command{"pending_native_probes", pending_native_probes, kPlain},
};

// By length first, then byte for byte, case-sensitive.
const Command* find(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name.size() == name.size() && command.name == name) return &command;
  }
  // Null tells the call operator that the name is unknown.
  return nullptr;
}

}  // namespace

// The application and the clock are kept as pointers and not owned, so both must outlive the
// dispatcher and the work it starts.
CommandDispatcher::CommandDispatcher(webview::Application& app, DiagnosticChecks checks, Deadlines deadlines,
                                     const webview::Clock& clock)
    : app_(&app), checks_(std::move(checks)), deadlines_(deadlines), clock_(&clock) {}

bool CommandDispatcher::operator()(webview::CommandCall& call) const {
  const Command* command = find(call.name);
  // Leaves before the responder is moved, so the caller still has an intact call to answer in its
  // own way.
  if (!command) return false;
  // From here on call.responder is moved from, and handlers must answer through the shared one.
  // Continuations take their own share, which lets an answer arrive after this function has
  // returned.
  auto responder = std::make_shared<webview::Responder>(std::move(call.responder));
  // Lives on the stack and consists mostly of references, so work that outlasts the handler must
  // copy what it needs and not capture the Call.
  Call c{*app_, call, responder, checks_, deadlines_, *clock_};
  try {
    command->handler(c);
  } catch (...) {
    // Answers nothing when the work already answered; a plain command's dropped responder
    // gives the framework's own text.
    if (!command->lost.text.empty()) {
      // For example, run_security_probe has an empty key and rejects with its bare text, while
      // unlock_vault rejects with the key error.unknown and its own text.
      if (command->lost.key.empty()) {
        responder->reject_text(command->lost.text);
      } else {
        responder->reject_message(command->lost.key, command->lost.text);
      }
    }
  }
  // True means the name was known, even if the handler threw or its answer is still to come.
  return true;
}

// Lists the names in table order. The views point into the table's literals, so they stay valid
// without the dispatcher.
std::vector<std::string_view> CommandDispatcher::names() {
  std::vector<std::string_view> out;
  for (const Command& command : kCommands) out.push_back(command.name);
  return out;
}

}  // namespace tarnwick::desktop
