// The plain vault commands, the outside pages and the setup on the fake framework.
#include <fstream>
#include <thread>

#include "localization/controller.h"
#include "vault_commands/commands.h"
#include "vault_commands/setup.h"
#include "vault_runtime/tests/support/harness.h"
#include "webview/fake/fake_application.h"

namespace tarnwick::vault_commands {
namespace {

using vault_runtime::test::Harness;

// Checks the commands that a window calls for status, notices and outside pages, and the setup
// that builds and registers the runtime. The launcher here records each address and answers as
// told, so no browser opens. For the setup, parts_for supplies shell steps that write into a
// ShellRecord and a container inside the harness's temporary directory. The observers post their
// updates to the main loop, so a test pumps the application before it reads the record. Tests
// whose setup succeeds end by stopping the runtime.
class RecordingLauncher : public file_url::Launcher {
 public:
  bool open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return answer;
  }
  std::vector<std::string> opened;
  bool answer = true;
};

// The window's label decides what it may do: settings may read the status but not acknowledge the
// capture notice, and the other two labels are refused both.
TEST(VaultStatusCommand, OnlyMainAndSettingsReachTheVault) {
  Harness h;
  auto runtime = h.make_vault();
  const struct {
    std::string_view window;
    bool status;
    bool acknowledge;
  } rows[] = {
      {"main", true, true}, {"settings", true, false}, {"about", false, false}, {"updates", false, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.window);
    auto status = vault_status(row.window, *runtime);
    ASSERT_EQ(status.ok(), row.status);
    if (!status.ok()) {
      EXPECT_EQ(status.error(), window_refused());
    }
    auto acknowledged = acknowledge_capture_notice(row.window, *runtime);
    ASSERT_EQ(acknowledged.ok(), row.acknowledge);
    if (!acknowledged.ok()) {
      EXPECT_EQ(acknowledged.error(), window_refused());
    }
  }
  // The rows compare refusals with window_refused() itself, so its code and wording are pinned
  // once here.
  EXPECT_EQ(
      window_refused(),
      contracts::UserMessage("error.unknown", "This window cannot access the requested vault operation."));
}

TEST(PrivacyPolicy, PageByLocale) {
  // The locale is compared whole: "jav" does not count as "ja" and gets the English page, as does
  // every row without a page of its own. The page for "vi" is the one without a suffix.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"ja", "/tarnwick/privacy-policy-ja.html"},
      {"vi", "/tarnwick/privacy-policy.html"},
      {"zh-Hans", "/tarnwick/privacy-policy-en.html"},
      {"en-US", "/tarnwick/privacy-policy-en.html"},
      {"jav", "/tarnwick/privacy-policy-en.html"}};
  for (const auto& [locale, page] : rows) {
    SCOPED_TRACE(locale);
    // A new launcher for each row, so that the count of one below belongs to this locale.
    RecordingLauncher launcher;
    ASSERT_TRUE(open_privacy_policy(locale, launcher).ok());
    ASSERT_EQ(launcher.opened.size(), 1u);
    EXPECT_TRUE(launcher.opened[0].starts_with("https://"));
    EXPECT_TRUE(launcher.opened[0].ends_with(page));
  }
  RecordingLauncher refusing;
  // The launcher's refusal has to come back as a message for the user, not as success.
  refusing.answer = false;
  EXPECT_EQ(
      open_privacy_policy("ja", refusing).error(),
      localization::message("error.unknown", "Could not open the privacy policy in the default browser."));
}

// Goes from no resource directory, through a directory without the file, to the file in place. One
// launcher serves all three, so the single address at the end also shows that the first two
// attempts opened nothing.
TEST(SourceLicenses, OpensTheNoticesFileAmongTheResources) {
  adapters_testing::TempDir resources;
  RecordingLauncher launcher;
  EXPECT_EQ(open_source_licenses(std::nullopt, launcher).error(),
            localization::message("error.unknown", "Could not locate bundled licenses."));
  // The launcher would answer true here, so the error comes from the missing file.
  EXPECT_EQ(open_source_licenses(resources.path(), launcher).error(),
            localization::message("error.unknown", "Could not open the bundled open source notices."));
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // opened.
  std::ofstream(resources / "ThirdPartyNotices.txt") << "notices";
  ASSERT_TRUE(open_source_licenses(resources.path(), launcher).ok());
  ASSERT_EQ(launcher.opened.size(), 1u);
  EXPECT_TRUE(launcher.opened[0].starts_with("file://"));
  EXPECT_TRUE(launcher.opened[0].ends_with("/ThirdPartyNotices.txt"));
}

// The assembly's shell steps as a test records them.
struct ShellRecord {
  std::vector<std::string> steps;
  // The values passed to update_lock_items in order, so a test sees both the last state and how
  // many refreshes there were.
  std::vector<bool> lock_items;
  int capture_updates = 0;
  // Kept by the test, which calls it in place of a system notification.
  platform::session::Callback session_lock;
};

// The steps hold the harness, the record and the log by reference. All three must outlive the
// application and the runtime, so the tests declare them first.
SetupParts parts_for(Harness& h, ShellRecord& record, std::ostream& log) {
  SetupParts parts;
  parts.services = h.services();
  // The directory is named but not created here; the setup places its own data folder below it.
  parts.container = [&h]() -> Result<std::filesystem::path, std::string> { return h.temp.path() / "group"; };
  parts.shortcut_setup = [&](webview::Application&, const std::filesystem::path& p) {
    // The file name alone is recorded, as the directory above it differs from run to run.
    record.steps.push_back("shortcut " + p.filename().string());
  };
  parts.appearance_setup = [&](webview::Application&, const std::filesystem::path& p) {
    record.steps.push_back("appearance " + p.filename().string());
  };
  parts.update_capture = [&](webview::Application&, bool, bool, const std::optional<contracts::UserMessage>&,
                             bool) -> webview::Result<void> {
    ++record.capture_updates;
    return {};
  };
  parts.update_lock_items = [&](webview::Application&, bool unlocked) -> webview::Result<void> {
    record.lock_items.push_back(unlocked);
    return {};
  };
  parts.observe_session_lock = [&](platform::session::Callback callback) { record.session_lock = callback; };
  parts.log = &log;
  return parts;
}

TEST(Setup, RegistersTheRuntimeAndCreatesNoVault) {
  Harness h;
  ShellRecord record;
  std::ostringstream log;
  webview::FakeApplication app;
  ASSERT_TRUE(setup(app, parts_for(h, record, log)).ok());
  const auto runtime = app.state().get<vault_runtime::VaultRuntime>();
  ASSERT_TRUE(runtime);
  ASSERT_TRUE(app.state().get<localization::LanguageController>());
  const auto data_dir = h.temp.path() / "group" / "Tarnwick";
  EXPECT_EQ(runtime->vault_directory(), data_dir / "vault");
  // The order counts too: the shortcut is set up before the appearance, each with its own settings
  // file.
  EXPECT_EQ(record.steps, (std::vector<std::string>{"shortcut desktop-settings.json",
                                                    "appearance appearance-settings.json"}));
  // The setup names the vault directory without creating it. Creation refuses with
  // VaultAlreadyExists when it finds the directory, so an empty one left here would block the
  // user's first vault.
  EXPECT_FALSE(std::filesystem::exists(data_dir / "vault"));
  EXPECT_EQ(runtime->status()->state, core::VaultState::Uninitialized);
  ASSERT_TRUE(record.session_lock);

  // The first observer calls only posted their tasks.
  EXPECT_EQ(record.capture_updates, 0);
  app.pump();
  EXPECT_EQ(record.capture_updates, 1);
  EXPECT_EQ(record.lock_items, std::vector<bool>{false});
  // The runtime's threads are stopped while the record and the log they report to still exist.
  vault_runtime::test::stop_and_wait(*runtime);
}

TEST(Setup, StopsWithTheContainersReason) {
  Harness h;
  ShellRecord record;
  std::ostringstream log;
  webview::FakeApplication app;
  SetupParts parts = parts_for(h, record, log);
  // The container is the root of every path the setup uses, so its failure must end the setup
  // before a runtime is registered or a shell step runs, with the text passed on unchanged.
  parts.container = []() -> Result<std::filesystem::path, std::string> {
    return err(std::string("The authorized shared container is unavailable; no fallback vault was opened."));
  };
  auto result = setup(app, std::move(parts));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "The authorized shared container is unavailable; no fallback vault was opened.");
  EXPECT_FALSE(app.state().get<vault_runtime::VaultRuntime>());
  EXPECT_TRUE(record.steps.empty());
  EXPECT_TRUE(std::filesystem::is_empty(h.temp.path())) << "nothing written anywhere";
}

TEST(Setup, SessionNotificationLocksAndRefreshesTheLockItems) {
  Harness h;
  ShellRecord record;
  std::ostringstream log;
  webview::FakeApplication app;
  SetupParts parts = parts_for(h, record, log);
  // A vault of this container, created by an earlier run.
  const auto vault_dir = h.temp.path() / "group" / "Tarnwick" / "vault";
  {
    // This runtime ends with the block. What remains is the vault on disk and its keys with the
    // harness, whose services the setup's runtime shares and can therefore unlock with.
    auto earlier = vault_runtime::VaultRuntime::make(vault_dir, h.services());
    ASSERT_TRUE(earlier->create(vault_runtime::test::request(), nullptr).ok());
  }
  ASSERT_TRUE(setup(app, std::move(parts)).ok());
  const auto runtime = app.state().get<vault_runtime::VaultRuntime>();
  // Without a window callback the unlock needs no turn of the main loop, so it can run on this
  // thread.
  ASSERT_TRUE(runtime->unlock(nullptr).ok());
  // Delivers the refreshes from the setup and the unlock, so that after the clear the record holds
  // just what the notification causes.
  app.pump();
  record.lock_items.clear();

  // Reading the history uses the session's key; the next check makes sure there is a key for the
  // notification to wipe.
  ASSERT_TRUE(runtime->history("").ok());
  ASSERT_TRUE(runtime->session_keys_for_testing().private_key);
  const std::uint64_t lock_counter = runtime->lock_counter();
  (*record.session_lock)();  // sleep, wake, session resign or screen lock
  EXPECT_FALSE(runtime->unlocked_at_current_epoch()) << "at once, before the lock job runs";
  EXPECT_EQ(runtime->session_keys_for_testing(), (vault_runtime::VaultRuntime::SessionKeys{false, 0}))
      << "the keys too";
  // The lock step of the notification, then the one of the lock job on the pool.
  for (int i = 0; i < 500 && runtime->lock_counter() != lock_counter + 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait gives up after 500 turns of 10 ms, about five seconds, so the count is checked again
  // here. It also fails if a third lock step came.
  EXPECT_EQ(runtime->lock_counter(), lock_counter + 2);
  EXPECT_EQ(runtime->status()->state, core::VaultState::Locked);
  app.pump();
  // Two lock steps, but a single refresh of the menu items.
  EXPECT_EQ(record.lock_items, std::vector<bool>{false});
  vault_runtime::test::stop_and_wait(*runtime);
}

TEST(Setup, FailedIndicatorUpdatesAreLogged) {
  Harness h;
  ShellRecord record;
  std::ostringstream log;
  webview::FakeApplication app;
  SetupParts parts = parts_for(h, record, log);
  // An indicator that cannot be updated must not stop the application: the setup still succeeds,
  // and the error appears in the log once the posted task has run.
  parts.update_capture = [](webview::Application&, bool, bool, const std::optional<contracts::UserMessage>&,
                            bool) -> webview::Result<void> { return err(webview::Error("no status item")); };
  parts.update_lock_items = [](webview::Application&, bool) -> webview::Result<void> {
    return err(webview::Error("no menu"));
  };
  ASSERT_TRUE(setup(app, std::move(parts)).ok());
  app.pump();
  // The whole text is compared, so each failure is logged once, the capture indicator before the
  // menu.
  EXPECT_EQ(log.str(),
            "Could not update capture indicator: no status item\n"
            "Could not update the vault menu state: no menu\n");
  vault_runtime::test::stop_and_wait(*app.state().get<vault_runtime::VaultRuntime>());
}

}  // namespace
}  // namespace tarnwick::vault_commands
