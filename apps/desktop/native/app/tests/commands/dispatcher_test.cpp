// The dispatcher on the fake framework with the application's real setup.
#include "app/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/tests/commands/app_fixture.h"
#include "localization/messages.h"
#include "shell/app_windows/requests.h"
#include "shell/website.h"
#include "testing/xvfb_display.h"

namespace tarnwick::desktop {
namespace {

using namespace testing;
using vault_runtime::test::counters;
using Kind = core::VaultError::Kind;

std::string message_json(const contracts::UserMessage& message) { return contracts::to_json(message); }
// Builds the expected text through the application's own localization, so a test using it checks
// which kind of error is answered and does not pin the wording of the message.
std::string vault_error(Kind kind) { return rejected(message_json(localization::vault_error(kind))); }

// The same sentence is used in two shapes: as the detail under the key error.unknown for
// Form::Message, and as a bare string for Form::Plain.
constexpr std::string_view kRefusal = "This window cannot access the requested vault operation.";

// Which windows a command admits, and how it refuses the others.
enum class Rule { Any, Main, MainSettings, Activity, Closable, SettingsOnly, UpdatesOnly };
// Message rejects with an object holding a key and a detail, Plain with a bare JSON string.
// refusal() looks at the form for Rule::Main and Rule::MainSettings and ignores it for the other
// rules, whose answers are fixed.
enum class Form { Message, Plain };

// The arguments of a row must be readable by its command. Arguments are parsed before the window
// is checked, so a bad set would bring back an "invalid args" text where the test expects the
// window refusal.
struct Row {
  std::string_view name;
  std::string_view args;
  Rule rule;
  Form form = Form::Message;
  // Run also from admitted windows (false where that would reach the network, a browser or the
  // user's login items).
  bool run_admitted = true;
};

// Each command stands here exactly once: the sorted names are compared with the dispatcher's own
// list, so a missing, extra or repeated row fails. A row with Rule::Any and run_admitted false is
// not run at all and counts in that comparison alone.
const Row kRows[] = {
    {"app_info", "{}", Rule::Any},
    {"app_stage", "{}", Rule::Any},
    {"platform_name", "{}", Rule::Any},
    {"lock_vault", "{}", Rule::MainSettings},
    {"unlock_vault", "{}", Rule::MainSettings},
    {"create_vault", kPassphraseArgs, Rule::Main},
    {"vault_status", "{}", Rule::MainSettings},
    {"set_capture", R"({"enabled":false})", Rule::Main},
    {"set_auto_lock", R"({"settings":{"focusLossSeconds":0,"inactivitySeconds":300}})", Rule::MainSettings},
    {"set_sensitivity", R"({"settings":{"enabled":true,"personalData":false}})", Rule::MainSettings},
    {"record_activity", "{}", Rule::Activity},
    {"history_query", R"({"query":""})", Rule::Main},
    {"entry_detail", R"({"id":"00000000000000000000000000000000"})", Rule::Main},
    {"copy_entry", R"({"id":"00000000000000000000000000000000"})", Rule::Main},
    {"delete_entry", R"({"id":"00000000000000000000000000000000","confirmed":true})", Rule::Main},
    {"prepare_original_entry", R"({"id":"00000000000000000000000000000000","copy":false})", Rule::Main},
    {"claim_original_entry",
     R"({"id":"00000000000000000000000000000000","grant":"00000000000000000000000000000000","copy":true})",
     Rule::Main},
    {"acknowledge_capture_notice", "{}", Rule::Main},
    {"open_surface", R"({"surface":"about"})", Rule::Any},
    {"close_surface", "{}", Rule::Closable},
    {"set_settings_pane", R"({"pane":"security"})", Rule::SettingsOnly},
    {"take_update_request", "{}", Rule::UpdatesOnly},
    {"set_menu_bar_only", R"({"enabled":true})", Rule::MainSettings},
    {"appearance_settings", "{}", Rule::MainSettings},
    {"set_open_shortcut", R"({"preferences":{"openShortcut":null,"enabled":false}})", Rule::MainSettings},
    {"desktop_settings", "{}", Rule::MainSettings, Form::Plain},
    {"language_settings", "{}", Rule::Any},
    {"set_language", R"({"preference":"system"})", Rule::MainSettings},
    {"check_updates", "{}", Rule::Any, Form::Message, false},
    {"open_update_download", "{}", Rule::Any, Form::Message, false},
    {"open_update_source", R"({"source":"app_store"})", Rule::Any, Form::Message, false},
    {"open_app_changelog", "{}", Rule::Any, Form::Message, false},
    {"open_app_website", "{}", Rule::Any, Form::Message, false},
    {"open_privacy_policy", "{}", Rule::Any, Form::Message, false},
    {"open_source_licenses", "{}", Rule::Any, Form::Message, false},
    {"startup_settings", "{}", Rule::MainSettings},
    {"set_startup", R"({"enabled":true})", Rule::MainSettings, Form::Message, false},
    {"open_startup_settings", "{}", Rule::MainSettings, Form::Message, false},
    {"run_security_probe", "{}", Rule::Main, Form::Plain},
    {"run_native_probe", "{}", Rule::Main, Form::Plain},
    {"run_capture_probe", "{}", Rule::Main, Form::Plain},
    {"device_preflight", "{}", Rule::Main, Form::Plain},
    {"cleanup_native_probe", R"({"account":"p0-0"})", Rule::Main, Form::Plain},
    {"pending_native_probes", "{}", Rule::Main, Form::Plain},
};

// The answer of a window the row refuses, or nothing when it admits the window.
std::optional<std::string> refusal(const Row& row, std::string_view window) {
  // The labels are compared exactly, so "Main" is neither window and is refused by each rule
  // except Any.
  const bool main = window == "main", settings = window == "settings";
  switch (row.rule) {
    case Rule::Any:
      return std::nullopt;
    case Rule::Main:
    case Rule::MainSettings:
      // Both rules admit main, and settings passes under MainSettings alone. For example, settings
      // asking for create_vault is refused, while settings asking for vault_status gets nullopt.
      if (main || (settings && row.rule == Rule::MainSettings)) return std::nullopt;
      return row.form == Form::Plain ? rejected_text(kRefusal) : rejected_message("error.unknown", kRefusal);
    case Rule::Activity:
      if (main || settings || window == "about" || window == "updates") return std::nullopt;
      return rejected_message("error.unknown", "Unknown app activity source.");
    case Rule::Closable:
      if (settings || window == "about" || window == "updates") return std::nullopt;
      return rejected_message("settings.windowError", "This window cannot be closed by this action.");
    case Rule::SettingsOnly:
      if (settings) return std::nullopt;
      return rejected_message("settings.windowError", "Only Settings can select its pane.");
    case Rule::UpdatesOnly:
      if (window == "updates") return std::nullopt;
      // This refusal is a success envelope with the value false, so a caller cannot tell it from a
      // real answer of false. The test below has to make an exception for it.
      return resolved("false");
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return std::nullopt;
}

// A row gets a fresh application, and the five labels are then tried on it in turn, so the effects
// of an admitted window are still there when a later one is refused. For create_vault, main runs
// first and may create the vault, and settings is refused afterwards; this is why state is
// compared with a snapshot taken just before the call and not with an empty application.
TEST(Dispatcher, EveryCommandAdmitsItsWindowsAndRefusesTheOthersWithoutEffect) {
  std::vector<std::string_view> names;
  for (const Row& row : kRows) names.push_back(row.name);
  // Both lists are sorted first, so the order of the table is free.
  std::vector<std::string_view> known = CommandDispatcher::names();
  std::sort(names.begin(), names.end());
  std::sort(known.begin(), known.end());
  EXPECT_EQ(names, known) << "the table covers every command";

  for (const Row& row : kRows) {
    AppFixture f;
    // The last label differs from main in case alone and stands for a window the application does
    // not know.
    for (std::string_view window : {"main", "settings", "about", "updates", "Main"}) {
      SCOPED_TRACE(std::string(row.name) + " from " + std::string(window));
      const auto expected = refusal(row, window);
      if (!expected) {
        if (!row.run_admitted) continue;
        const std::string answer = f.run(window, row.name, row.args);
        // An admitted command may succeed or fail here, as many rows name an entry that does not
        // exist. What counts is that it got past the argument reading and the window check.
        EXPECT_NE(answer.find(R"("ok":)"), std::string::npos) << "answered";
        EXPECT_EQ(answer.find("invalid args"), std::string::npos) << answer;
        // The label "Main" draws a refusal from each row whose rule is not Any, so this loop
        // gathers the refusal texts in use. UpdatesOnly is left out because its
        // {"ok":true,"value":false} can also be an ordinary result.
        for (const Row& other : kRows) {
          // Not any form of window refusal.
          if (auto refused = refusal(other, "Main"); refused && other.rule != Rule::UpdatesOnly) {
            EXPECT_NE(answer, *refused);
          }
        }
        continue;
      }
      const auto before = counters(*f.runtime);
      // Taken for each window, because an earlier admitted window may already have created the
      // vault.
      const bool vault_existed = std::filesystem::exists(f.h.vault_dir());
      auto reply = f.call(window, row.name, row.args);
      // Checked before the loop is pumped: the refusal is decided during the call itself, and one
      // queued task means that no window work was posted beside the answer.
      EXPECT_EQ(f.app->pending(), 1u) << "only the answer is queued";
      EXPECT_EQ(f.app->pump(), 1u);
      ASSERT_TRUE(reply->arrived());
      EXPECT_EQ(reply->envelope(), *expected);
      // Equal counters show that a refused lock_vault did not lock on its way to the refusal,
      // although that command takes its first lock step before its job.
      EXPECT_EQ(counters(*f.runtime), before);
      EXPECT_EQ(std::filesystem::exists(f.h.vault_dir()), vault_existed) << "no vault was created";
    }
  }
}

TEST(Dispatcher, NamesAreMatchedExactly) {
  AppFixture f;
  const auto before = counters(*f.runtime);
  // The near misses cover case, a space before or after, a shortened name, a lengthened one and
  // the empty name. For the empty name the expected text is "Command  not found", with two spaces.
  for (std::string_view name : {"Lock_vault", "lock_vault ", "LOCK_VAULT", "lock", " lock_vault", "lock_vaults", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(f.run("main", name), rejected_text("Command " + std::string(name) + " not found"));
  }
  EXPECT_EQ(counters(*f.runtime), before) << "nothing was locked";
}

TEST(Dispatcher, ArgumentsAreReadBeforeTheWindowCheck) {
  AppFixture f;
  struct Case {
    std::string_view window, name, args, expected;
  };
  // Each expected text is a prefix of the error. The first two give it in full, and the others
  // stop after the colon, which leaves the parser's own wording free. Several windows would also
  // be refused, such as about asking for delete_entry, yet the argument error comes first. In the
  // claim_original_entry case the id "x" draws no complaint: the missing copy key is what gets
  // reported.
  const Case cases[] = {
      {"settings", "create_vault", "{}",
       "invalid args `request` for command `create_vault`: command create_vault missing required key request"},
      {"about", "cleanup_native_probe", "{}",
       "invalid args `account` for command `cleanup_native_probe`: command cleanup_native_probe missing required key "
       "account"},
      {"about", "set_auto_lock", R"({"settings":{"focusLossSeconds":0,"inactivitySeconds":-1}})",
       "invalid args `settings` for command `set_auto_lock`: "},
      {"main", "set_settings_pane", R"({"pane":"General"})", "invalid args `pane` for command `set_settings_pane`: "},
      {"about", "set_startup", R"({"enabled":"yes"})", "invalid args `enabled` for command `set_startup`: "},
      {"main", "open_surface", R"({"surface":"desk"})", "invalid args `surface` for command `open_surface`: "},
      {"settings", "claim_original_entry", R"({"id":"x","grant":"y"})",
       "invalid args `copy` for command `claim_original_entry`: "},
      {"about", "delete_entry", R"({"confirmed":true})", "invalid args `id` for command `delete_entry`: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the calls recorded by the setup and by earlier cases, so that the check for an empty
    // list below speaks of this command alone.
    f.app->clear_calls();
    const std::string answer = f.run(c.window, c.name, c.args);
    // A search with rfind from position 0 can match only at the start, so this is a prefix test.
    // It also makes sure that the error is a bare string and not a key and detail object.
    ASSERT_EQ(answer.rfind(R"({"ok":false,"error":")", 0), 0u) << answer;
    // The opening {"ok":false,"error":" is 21 characters long, so the error text itself starts at
    // index 21.
    EXPECT_EQ(answer.substr(21, c.expected.size()), c.expected);
    EXPECT_TRUE(f.app->calls().empty()) << "no window work";
  }
  // No vault directory may exist at the end, although create_vault and delete_entry were among the
  // commands sent.
  EXPECT_FALSE(std::filesystem::exists(f.h.vault_dir()));
}

TEST(Dispatcher, RepliesAreCompactWithEveryKeyInOrder) {
  AppFixture f;
  // The path is pasted into the expected JSON without escaping, which holds as long as it contains
  // no quotation mark or backslash.
  const std::string location = f.h.vault_dir().string();
  // The common tail of both status answers below. Its last brace closes the status object, and
  // resolved() adds the one that closes the envelope.
  const std::string settings =
      R"("autoLock":{"focusLossSeconds":60,"inactivitySeconds":300},"sensitivity":{"enabled":true,"personalData":false}})";
  // The status before any vault exists: the epoch starts at 1 and travels as a string, as a 64-bit
  // number may not fit exactly in a JavaScript number. An unknown entryCount is null, not 0.
  EXPECT_EQ(f.run("settings", "vault_status"),
            resolved(R"({"state":"uninitialized","epoch":"1","capturing":false,"captureIssue":null,)"
                     R"("captureSkippedCount":0,"captureInitializing":false,"entryCount":null,"error":null,)"
                     R"("dataLocation":")" + location + "\"," + settings));
  EXPECT_EQ(f.run("main", "desktop_settings"),
            resolved(R"({"openShortcut":null,"shortcutEnabled":false,"shortcutActive":false,"shortcutError":null,)"
                     R"("platform":"macos","developmentBuild":false,"privacyPolicyUrl":")" +
                     std::string(website::kPrivacyPolicyEnglish) + "\"}"));
  EXPECT_EQ(f.run("about", "app_stage"), resolved(R"("local_vault")"));
  // A label that belongs to no window is accepted here, because platform_name has Rule::Any.
  EXPECT_EQ(f.run("Main", "platform_name"), resolved(R"("macos")"));
  EXPECT_EQ(f.run("main", "pending_native_probes"), resolved("[]"));
  EXPECT_EQ(f.run("main", "record_activity"), resolved("null"));
  // This list and the error of device_preflight come from scripted_checks(), so the two lines show
  // that a check's result and its error text pass through unchanged.
  EXPECT_EQ(f.run("main", "run_security_probe"), resolved(R"(["offline","done"])"));
  EXPECT_EQ(f.run("main", "device_preflight"), rejected_text("The store is unreachable."));
  for (std::string_view name : {"run_native_probe", "run_capture_probe"}) {
    EXPECT_EQ(f.run("main", name), rejected_text("Native P0 probes are only available in debug builds."));
  }
  // The text given as the account makes no difference: the answer is the same as for the other
  // native probes.
  EXPECT_EQ(f.run("main", "cleanup_native_probe", R"({"account":"not an account"})"),
            rejected_text("Native P0 probes are only available in debug builds."));

  const std::string created = f.run("main", "create_vault", kPassphraseArgs);
  // The prefix stops where the epoch value begins, because how far creation moves the epoch is not
  // fixed by this test.
  ASSERT_EQ(created.rfind(R"({"ok":true,"value":{"state":"unlocked","epoch":")", 0), 0u) << created;
  const std::uint64_t epoch = f.runtime->epoch();
  // Locking moves the epoch by two, once before the job and once within it, so an epoch of 3 after
  // creation would be answered as "5". The epoch is read before the call for this reason.
  // Capturing is now true because the creation request enabled it, and the entry count is null
  // again under lock.
  EXPECT_EQ(f.run("main", "lock_vault"),
            resolved(R"({"state":"locked","epoch":")" + std::to_string(epoch + 2) +
                     R"(","capturing":true,"captureIssue":null,"captureSkippedCount":0,"captureInitializing":false,)"
                     R"("entryCount":null,"error":null,"dataLocation":")" + location + "\"," + settings));
}

TEST(Dispatcher, EntryCommandsAnswerTheRuntimesRecords) {
  AppFixture f;
  ASSERT_NE(f.run("main", "create_vault", kPassphraseArgs).find(R"("state":"unlocked")"), std::string::npos);
  // The record is stored through the harness and not by a command, which gives the test the id
  // that the commands below must find.
  const std::string id = f.h.store(vault_runtime::test::record_of({{{"public.utf8-plain-text", "hello"}}}));
  const std::string epoch = "\"" + std::to_string(f.runtime->epoch()) + "\"";
  // The object is left open on purpose, so that each call can add its own keys and the closing
  // brace.
  const std::string with_id = R"({"id":")" + id + "\"";

  // "hell" is only part of the stored "hello", so a query matches within a word.
  const std::string page = f.run("main", "history_query", R"({"query":"hell"})");
  EXPECT_EQ(page.rfind(R"({"ok":true,"value":{"epoch":)" + epoch + R"(,"entries":[{"id":")" + id + "\"", 0), 0u)
      << page;
  // A query without a match is a success with an empty list, not an error.
  EXPECT_EQ(f.run("main", "history_query", R"({"query":"absent"})"),
            resolved(R"({"epoch":)" + epoch + R"(,"entries":[]})"));
  const std::string detail = f.run("main", "entry_detail", with_id + "}");
  EXPECT_EQ(detail.rfind(R"({"ok":true,"value":{"epoch":)" + epoch + R"(,"entry":{"id":")" + id, 0), 0u) << detail;
  EXPECT_NE(detail.find(R"("text":"hello")"), std::string::npos) << detail;
  EXPECT_EQ(f.run("main", "copy_entry", with_id + "}"), resolved("null"));
  // An id of four digits is answered as an invalid record, unlike the 32-digit ids used elsewhere
  // in these tests.
  EXPECT_EQ(f.run("main", "entry_detail", R"({"id":"0123"})"), vault_error(Kind::InvalidRecord));

  const std::string access = f.run("main", "prepare_original_entry", with_id + R"(,"copy":true})");
  ASSERT_EQ(access.rfind(R"({"ok":true,"value":{"epoch":)" + epoch + R"(,"grant":")", 0), 0u) << access;

  // The unconfirmed request is sent while the entry still exists, so the missing confirmation is
  // the reason for the error. The confirmed request then brings the entry count to 0.
  EXPECT_EQ(f.run("main", "delete_entry", with_id + R"(,"confirmed":false})"), vault_error(Kind::ConfirmationRequired));
  EXPECT_NE(f.run("main", "delete_entry", with_id + R"(,"confirmed":true})").find(R"("entryCount":0)"),
            std::string::npos);
}

TEST(Dispatcher, LockVaultLocksBeforeItsJobAndMovesTheCountersByTwo) {
  AppFixture f;
  ASSERT_NE(f.run("main", "create_vault", kPassphraseArgs).find(R"("state":"unlocked")"), std::string::npos);
  // Taken after creation, which moves the counters itself.
  const auto before = counters(*f.runtime);
  ASSERT_TRUE(before.unlocked);

  auto reply = f.call("settings", "lock_vault");
  // Made on the delivering thread, before the call returned.
  EXPECT_FALSE(f.runtime->unlocked_flag());
  // The unlocked epoch reads 0 while the vault is locked, which sets it apart from an epoch in
  // use.
  EXPECT_EQ(f.runtime->unlocked_epoch(), 0u);
  // The job may or may not have taken its own step by now, so the epoch is one or two ahead. The
  // exact value is checked once the answer has arrived, when both steps are done.
  EXPECT_GE(f.runtime->epoch(), before.epoch + 1);
  EXPECT_NE(f.answer(reply).find(R"("state":"locked")"), std::string::npos);
  const auto after = counters(*f.runtime);
  EXPECT_EQ(after.epoch, before.epoch + 2);
  EXPECT_EQ(after.lock, before.lock + 2);

  // Already locked: the same again, and the same answer.
  EXPECT_NE(f.run("main", "lock_vault").find(R"("state":"locked")"), std::string::npos);
  // A lock on a locked vault is not skipped. Counted from an epoch of 5, the first command ends at
  // 7 and the second at 9.
  EXPECT_EQ(counters(*f.runtime).epoch, after.epoch + 2);
  EXPECT_EQ(counters(*f.runtime).lock, after.lock + 2);
}

TEST(Dispatcher, AnOriginThatCannotPresentAPromptEndsTheCommandWithoutOne) {
  AppFixture f;
  const std::string hidden = rejected_message("error.cancelled", "The authentication window is hidden or unavailable.");
  // The number of prompts so far. It is compared again at the end, since the error text alone
  // would not show that no prompt was raised on the way.
  const std::size_t prompts = f.h.authenticator.prompts();
  // The settings window does not exist yet.
  EXPECT_EQ(f.run("settings", "unlock_vault"), hidden);
  EXPECT_EQ(f.run("settings", "set_sensitivity", R"({"settings":{"enabled":true,"personalData":true}})"), hidden);
  f.app->set_minimized("main", true);
  EXPECT_EQ(f.run("main", "create_vault", kPassphraseArgs), hidden);
  // Restored before the window is hidden, so that the calls after it fail for being hidden and not
  // for still being minimized.
  f.app->set_minimized("main", false);
  ASSERT_TRUE(f.app->hide("main").ok());
  EXPECT_EQ(f.run("main", "unlock_vault"), hidden);
  // There is no vault and no such entry, yet the answer is about the window: whether a prompt can
  // be presented is settled before the entry matters.
  EXPECT_EQ(f.run("main", "prepare_original_entry", R"({"id":"00000000000000000000000000000000","copy":false})"),
            hidden);
  EXPECT_EQ(f.h.authenticator.prompts(), prompts);
  EXPECT_FALSE(std::filesystem::exists(f.h.vault_dir()));
}

// Waits, without running the loop, until `count` tasks are queued for it.
bool queued(webview::FakeApplication& app, std::size_t count) {
  return tarnwick::testing::eventually([&] { return app.pending() >= count; });
}

TEST(Dispatcher, MainThreadWorkAnswersAtItsDeadlineAndALateJobStillRuns) {
  // All three deadlines are cut to 50 ms, so that they pass while the test leaves the loop
  // unpumped.
  AppFixture f(Deadlines{std::chrono::milliseconds(50), std::chrono::milliseconds(50), std::chrono::milliseconds(50)});
  auto opening = f.call("main", "open_surface", R"({"surface":"about"})");
  // The opening is queued at once but cannot run, as nobody pumps. When its deadline passes the
  // timeout answer is queued as the second task, and the wait for two ends.
  ASSERT_TRUE(queued(*f.app, 2)) << "the opening and its answer";
  f.app->pump();
  EXPECT_EQ(opening->envelope(), rejected_message("settings.windowError", "The window request timed out."));
  // The opening runs late, in the same pump that delivers the timeout. Its own result must not
  // reach the page as a second answer.
  EXPECT_EQ(opening->deliveries(), 1);
  EXPECT_TRUE(f.app->window("about")) << "the late opening still ran";

  auto appearance = f.call("settings", "appearance_settings");
  ASSERT_TRUE(queued(*f.app, 2));
  f.app->pump();
  EXPECT_EQ(appearance->envelope(), rejected_message("appearance.error", "The appearance request did not complete."));

  // The authentication window is brought forward on the main thread too: unanswered, the
  // creation gives up.
  const std::size_t prompts = f.h.authenticator.prompts();
  // The loop stays unpumped during the wait below, so the request to bring the window forward is
  // not served in time.
  auto created = f.call("main", "create_vault", kPassphraseArgs);
  // Both conditions are needed: before the authentication starts, authenticating() is false as
  // well, and the higher prompt count shows that it has begun and not merely failed to start yet.
  ASSERT_TRUE(tarnwick::testing::eventually(
      [&] { return f.h.authenticator.prompts() > prompts && !f.runtime->authenticating(); }));
  // The answer follows the end of the authentication.
  EXPECT_EQ(f.answer(created), vault_error(Kind::SessionUnavailable));
  EXPECT_FALSE(f.runtime->authenticating());
}

// A vault runtime on services a test changes, registered in an application of its own.
struct OwnRuntime {
  // Declared first and so destroyed last: the application and this handle on the runtime go before
  // the harness that supplies the vault directory.
  vault_runtime::test::Harness h;
  std::shared_ptr<vault_runtime::VaultRuntime> runtime;
  std::unique_ptr<webview::FakeApplication> app = shell::testing::built_app();

  // Takes the place of the setup hook and registers just the runtime and the requests, so there is
  // no status item or hot-key service here. The dispatcher keeps its default deadlines.
  void install(vault_runtime::Services services, bool with_vault, DiagnosticChecks checks = scripted_checks()) {
    runtime = vault_runtime::VaultRuntime::make(h.vault_dir(), services);
    if (with_vault) {
      // The vault is created directly on the runtime, without a command, so the loop need not run
      // and the test starts with an unlocked vault.
      EXPECT_TRUE(runtime->create(vault_runtime::test::request(), nullptr).ok());
    }
    app->state().manage(runtime);
    app->state().manage(std::make_shared<app_windows::Requests>());
    app->set_command_handler(CommandDispatcher(*app, std::move(checks)));
  }
  // Pumps the loop until the answer arrived.
  bool answered(const std::shared_ptr<webview::FakeReply>& reply) {
    // The loop is pumped at each poll, since the answer is delivered by a task on it. The result
    // is false if the answer has not come when the wait gives up.
    return tarnwick::testing::eventually([&] {
      app->pump();
      return reply->arrived();
    });
  }
};

// Its operations throw once armed.
struct Throwing : OwnRuntime {
  // Shared with the services, which have to see the flag change after they were handed over.
  std::shared_ptr<std::atomic<bool>> armed = std::make_shared<std::atomic<bool>>(false);

  Throwing(bool with_vault, DiagnosticChecks checks) {
    // Installed while the flag is still false, because creating the vault uses the same services
    // and would throw as well.
    install(h.throwing_services(armed), with_vault, std::move(checks));
    *armed = true;
  }
};

// Once armed, the next operation that reads the clock stops there until released.
struct Held : OwnRuntime {
  struct Gate {
    // The test sets armed, the thread that reads the clock clears it and sets entered, and the
    // test sets released to let that thread go on. They are atomic because two threads use them.
    std::atomic<bool> armed{false}, entered{false}, released{false};
  };
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  Held() {
    vault_runtime::Services services = h.services();
    // The captures are evaluated before the assignment, so the inner clock is the harness's
    // original one and the lambda does not call itself. The gate is held by shared pointer and
    // lives as long as the services do.
    services.clock = [clock = services.clock, gate = gate] {
      // The exchange disarms the gate as it is passed, so one reader stops and later ones go
      // through. Without it the lock command could stop at the clock too, and the test would hang.
      if (gate->armed.exchange(false)) {
        gate->entered = true;
        while (!gate->released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return clock();
    };
    // The gate is not armed yet, so creating the vault does not stop at the clock.
    install(services, true);
  }
};

TEST(Dispatcher, ALockVaultCancelsAHistoryQueryThatIsRunning) {
  Held f;
  f.h.store(vault_runtime::test::record_of({{{"public.utf8-plain-text", "hello"}}}));
  // Armed after the record is stored, so that the query is the operation that stops and not the
  // storing.
  f.gate->armed = true;
  auto history = f.app->invoke("main", "history_query", R"({"query":""})");
  // Waiting for entered puts the query in the middle of its work. A lock sent earlier could be
  // over before the search began, and nothing would be cancelled.
  ASSERT_TRUE(tarnwick::testing::eventually([&] { return f.gate->entered.load(); })) << "the search is under way";

  const auto before = counters(*f.runtime);
  auto lock = f.app->invoke("main", "lock_vault");
  // The job's own lock step moves the epoch again without waiting for the search, maybe already.
  EXPECT_GE(f.runtime->epoch(), before.epoch + 1) << "the lock step ran before the call returned";
  // Released only after the lock call has returned, so the search goes on in a session that is
  // already locked and must notice it.
  f.gate->released = true;

  ASSERT_TRUE(f.answered(history));
  // The query ends with a cancellation and does not return the entries it was reading from the old
  // session.
  EXPECT_EQ(history->envelope(), vault_error(Kind::OperationCancelled));
  ASSERT_TRUE(f.answered(lock));
  EXPECT_NE(lock->envelope().find(R"("state":"locked")"), std::string::npos) << lock->envelope();
  // The total is still two, one step before the job and one within it: the cancelled query adds
  // nothing to the counters.
  EXPECT_EQ(counters(*f.runtime).epoch, before.epoch + 2);
  EXPECT_EQ(counters(*f.runtime).lock, before.lock + 2);
  EXPECT_EQ(history->deliveries(), 1);
}

TEST(Dispatcher, AJobThatThrowsAnswersItsWorkerTextOnce) {
  constexpr std::string_view kEntry = R"({"id":"00000000000000000000000000000000"})";
  // The check throws where an ordinary failing check returns an error, so the dispatcher has to
  // supply the text itself.
  const Check throws = []() -> Result<std::vector<std::string>, std::string> { throw std::runtime_error("check"); };
  struct Case {
    std::string_view name, args, expected;
    bool with_vault = true;
  };
  // One row for each vault command with its own worker text. create_vault runs without a vault,
  // since here the creation itself has to fail.
  const Case cases[] = {
      {"lock_vault", "{}", "The lock worker failed."},
      {"unlock_vault", "{}", "The authentication worker failed."},
      {"create_vault", kPassphraseArgs, "The setup worker failed.", false},
      {"set_capture", R"({"enabled":true})", "The capture policy worker failed."},
      {"set_auto_lock", R"({"settings":{"focusLossSeconds":15,"inactivitySeconds":30}})",
       "The auto-lock settings worker failed."},
      {"set_sensitivity", R"({"settings":{"enabled":false,"personalData":false}})",
       "The protection settings worker failed."},
      {"record_activity", "{}", "The activity worker failed."},
      {"history_query", R"({"query":"hello"})", "The history worker failed."},
      {"entry_detail", kEntry, "The detail worker failed."},
      {"copy_entry", kEntry, "The clipboard worker failed."},
      {"delete_entry", R"({"id":"00000000000000000000000000000000","confirmed":true})", "The delete worker failed."},
      {"prepare_original_entry", R"({"id":"00000000000000000000000000000000","copy":true})",
       "The original authentication worker failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new runtime for each case, so that a failure in one job leaves no state behind for the
    // next.
    Throwing t(c.with_vault, {throws, throws});
    auto reply = t.app->invoke("main", c.name, c.args);
    ASSERT_TRUE(t.answered(reply));
    EXPECT_EQ(reply->envelope(), rejected_message("error.unknown", c.expected));
    // One more pump after the answer gives a second delivery, if one were queued, the chance to
    // show in the count.
    t.app->pump();
    EXPECT_EQ(reply->deliveries(), 1);
  }
  // The two checks throw by themselves and do not depend on the state of the vault, so one
  // instance serves both.
  Throwing t(true, {throws, throws});
  for (auto [name, text] : {std::pair{"run_security_probe", "The security check worker failed."},
                            std::pair{"device_preflight", "The device preflight worker failed."}}) {
    SCOPED_TRACE(name);
    auto reply = t.app->invoke("main", name);
    ASSERT_TRUE(t.answered(reply));
    // These commands reject with plain text, so the worker text is a bare string here and not the
    // detail under error.unknown.
    EXPECT_EQ(reply->envelope(), rejected_text(text));
    EXPECT_EQ(reply->deliveries(), 1);
  }
}

}  // namespace
}  // namespace tarnwick::desktop
