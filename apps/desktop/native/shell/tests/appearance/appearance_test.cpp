/*
 * Checks the setting that decides between a Dock icon and running in the menu bar only, from its
 * JSON file through the change itself up to the commands that windows call. A change applies the
 * activation policy, reads it back, then saves the file. A failure on the way undoes the earlier
 * steps, and retry_required records that the undoing was incomplete. ScriptedHost and
 * ScriptedBackend fail chosen calls by number, so a test can break one exact step. The app tests
 * call setup to load the file and register the controller, whose mutex has to be held while its
 * state is changed.
 */
#include "shell/appearance/appearance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapters/tests/support/temp_dir.h"
#include "shell/tests/fake_shell.h"

namespace tarnwick::appearance {
namespace {

using adapters_testing::read_file;
using adapters_testing::TempDir;
using adapters_testing::write_file;
using contracts::UserMessage;
using platform::appearance::ActivationPolicy;
using shell::testing::Awaited;

// These texts are compared in full with the errors that come back, so rewording a message in the
// tested code fails the tests.
constexpr std::string_view kRefused = "macOS rejected the requested activation policy.";
constexpr std::string_view kNotFollowed = "macOS did not confirm the requested Dock visibility.";
constexpr std::string_view kUnsupportedPolicy = "The app has an unsupported activation policy.";

// A system whose activation policy can refuse or ignore a change, and whose reads can be
// scripted one at a time.
class ScriptedHost final : public ApplicationHost {
 public:
  // Reads are counted from 1, because the counter moves before the lookup. A scripted answer
  // covers that one read and leaves policy alone, so the following read sees the real value again.
  ActivationPolicy activation_policy() override {
    ++reads;
    if (auto it = reported.find(reads); it != reported.end()) return it->second;
    return policy;
  }
  // A refusal returns false and changes nothing. An ignored change returns true and also changes
  // nothing, so a caller can discover it only by reading the policy back.
  bool set_activation_policy(ActivationPolicy wanted) override {
    ++sets;
    if (refused.count(sets)) return false;
    if (!ignores_changes) policy = wanted;
    return true;
  }
  bool is_active() override { return true; }

  // Tests also look at this field directly, which shows the policy really in force without using
  // up a numbered read.
  ActivationPolicy policy = ActivationPolicy::Regular;
  std::set<int> refused;                     // numbers of the set calls that are refused
  bool ignores_changes = false;              // accepts a change but keeps the policy
  std::map<int, ActivationPolicy> reported;  // read number -> what that one read answers
  int reads = 0;
  int sets = 0;
};

// The real writer, with chosen calls failing.
class ScriptedBackend final : public AppearanceBackend {
 public:
  // A failing call returns before the real writer runs, so the file keeps its earlier contents.
  // Calls are counted from 1 and include the failed ones.
  Result<void, std::string> save(const std::filesystem::path& path, bool menu_bar_only) override {
    ++calls;
    if (failing.count(calls)) return err(std::string("disk full"));
    return real.save(path, menu_bar_only);
  }
  NativeBackend real;
  std::set<int> failing;
  int calls = 0;
};

// Produces the exact bytes the writer is expected to leave, with the version first and no spaces.
// The tests compare whole file contents, so any change in the format has to be made here too.
std::string file_text(bool menu_bar_only) {
  return std::string(R"({"version":1,"menu_bar_only":)") + (menu_bar_only ? "true" : "false") + "}";
}

// The reader accepts the two expected keys in either order and rejects everything else in the
// table. An unknown version has its own error, apart from the one for malformed content.
TEST(AppearancePreferences, ReadsOnlyTheExactFile) {
  TempDir dir;
  const auto path = dir / "appearance-settings.json";
  EXPECT_EQ(load_preferences(path).value(), true) << "no file: menu bar only";
  const std::string compact = R"({"version":1,"menu_bar_only":false})";
  // The text itself is 35 bytes long and is followed by 2014 spaces, giving 2049. Trailing spaces
  // are valid in JSON, so the size is the only possible reason for the rejection.
  const std::string too_large = compact + std::string(2049 - compact.size(), ' ');
  ASSERT_EQ(too_large.size(), 2049u);
  struct Case {
    std::string contents;
    Result<bool, std::string> expected;
  };
  // Version 2 is a readable number that is not supported, while 65536 no longer fits in 16 bits
  // and counts as malformed. The repeated key is refused even though many JSON readers would
  // quietly keep one of the values.
  const std::vector<Case> cases = {
      {R"({"version":1,"menu_bar_only":false})", false},
      {R"({"menu_bar_only":true,"version":1})", true},
      {R"({"version":2,"menu_bar_only":false})", err(std::string(kSettingsUnsupported))},
      {R"({"version":1,"menu_bar_only":false,"dock":true})", err(std::string(kSettingsInvalid))},
      {R"({"version":1,"menu_bar_only":false,"menu_bar_only":true})", err(std::string(kSettingsInvalid))},
      {R"({"version":1})", err(std::string(kSettingsInvalid))},
      {R"({"version":1,"menu_bar_only":1})", err(std::string(kSettingsInvalid))},
      {R"({"version":65536,"menu_bar_only":true})", err(std::string(kSettingsInvalid))},
      {R"([1,true])", err(std::string(kSettingsInvalid))},
      {too_large, err(std::string("The record exceeds the size limit."))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents.substr(0, 60));
    write_file(path, c.contents);
    auto loaded = load_preferences(path);
    // Compared first and fatally, because the branches below read value() or error() from both
    // results and need them to agree on which one exists.
    ASSERT_EQ(loaded.ok(), c.expected.ok());
    if (loaded.ok()) {
      EXPECT_EQ(loaded.value(), c.expected.value());
    } else {
      EXPECT_EQ(loaded.error(), c.expected.error());
    }
    EXPECT_EQ(read_file(path), c.contents) << "the file is never changed by reading";
  }
}

// The first save has to create the missing folder, and the second replaces the existing file
// completely, leaving no trace of the longer text "false".
TEST(AppearancePreferences, TheWriterCreatesFoldersAndWritesCompactJson) {
  TempDir dir;
  NativeBackend backend;
  const auto path = dir / "Tarnwick" / "appearance-settings.json";
  ASSERT_TRUE(backend.save(path, false).ok());
  EXPECT_EQ(read_file(path), R"({"version":1,"menu_bar_only":false})");
  ASSERT_TRUE(backend.save(path, true).ok());
  EXPECT_EQ(read_file(path), R"({"version":1,"menu_bar_only":true})");

  // A plain file stands where a folder is needed, so preparing the folder fails before anything is
  // written. The root path fails differently, since it has no file name to write to.
  write_file(dir / "plain", "x");
  EXPECT_EQ(backend.save(dir / "plain" / "appearance-settings.json", true).error(),
            "Could not prepare appearance settings: NotADirectory");
  EXPECT_EQ(backend.save("/", true).error(), "Appearance settings location is invalid.");
}

class ChangeAppearanceTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_ / "appearance-settings.json"; }
  TempDir dir_;
};

TEST_F(ChangeAppearanceTest, AppliesConfirmsSavesOrRollsBack) {
  // The defaults describe a successful change from a visible Dock icon to menu bar only, with one
  // save. Each row names only what differs, so a field missing from a row means the value given
  // here.
  struct Case {
    std::string name;
    ActivationPolicy start = ActivationPolicy::Regular;  // the Dock icon is shown
    // In order: the stored mode, the stored error and whether a retry is required.
    AppearanceState state{false, std::nullopt, false};
    std::set<int> refused_sets{};
    bool ignores_changes = false;
    std::map<int, ActivationPolicy> reported{};
    std::set<int> failing_saves{};
    // Expected:
    std::optional<std::string> error{};
    bool menu_bar_only = true;
    bool retry_required = false;
    ActivationPolicy policy = ActivationPolicy::Accessory;
    bool file_menu_bar_only = true;
    int saves = 1;
  };
  // Appended to the original error when undoing also fails, so the first cause stays at the front
  // of the message.
  const std::string incomplete(kRollbackIncomplete);
  std::vector<Case> cases;
  cases.push_back({.name = "applied, confirmed, saved"});
  // The shortcut needs the stored mode and the real policy to agree already and no error to be
  // stored. The next row differs only in the stored error, and it saves once.
  cases.push_back({.name = "already in force: nothing is written",
                   .start = ActivationPolicy::Accessory,
                   .state = {true, std::nullopt, false},
                   .saves = 0});
  cases.push_back({.name = "already in force with a stored error: runs in full",
                   .start = ActivationPolicy::Accessory,
                   .state = {true, "earlier", false}});
  // The very first step fails, so there is nothing to undo. The error stands alone, no save is
  // tried and no retry is required.
  cases.push_back({.name = "the system refuses",
                   .refused_sets = {1},
                   .error = std::string(kRefused),
                   .menu_bar_only = false,
                   .policy = ActivationPolicy::Regular,
                   .file_menu_bar_only = false,
                   .saves = 0});
  // The system says yes but keeps the old policy, which shows up when the policy is read back.
  // Trusting the returned true would save a mode that is not in force.
  cases.push_back({.name = "the system does not follow",
                   .ignores_changes = true,
                   .error = std::string(kNotFollowed),
                   .menu_bar_only = false,
                   .policy = ActivationPolicy::Regular,
                   .file_menu_bar_only = false,
                   .saves = 0});
  // Reads: 1 before, 2 and 3 inside the bridge's change, 4 the confirmation.
  cases.push_back({.name = "the confirmation reads the old mode",
                   .reported = {{4, ActivationPolicy::Regular}},
                   .error = std::string(kUnconfirmed),
                   .menu_bar_only = false,
                   .policy = ActivationPolicy::Regular,
                   .file_menu_bar_only = false,
                   .saves = 0});
  // Prohibited stands for neither Dock mode, so the confirmation yields an error instead of a
  // mode. The policy had already changed by then and is put back to Regular.
  cases.push_back({.name = "the confirmation cannot be read",
                   .reported = {{4, ActivationPolicy::Prohibited}},
                   .error = std::string(kUnsupportedPolicy),
                   .menu_bar_only = false,
                   .policy = ActivationPolicy::Regular,
                   .file_menu_bar_only = false,
                   .saves = 0});
  // Two saves are counted: the failed one with the new mode, then one writing the old mode back.
  // The second is needed because a failed save does not tell what state the file was left in.
  cases.push_back({.name = "the save fails: Dock and file restored",
                   .failing_saves = {1},
                   .error = "disk full",
                   .menu_bar_only = false,
                   .policy = ActivationPolicy::Regular,
                   .file_menu_bar_only = false,
                   .saves = 2});
  // The file still holds the old mode here, but only because the scripted failure never reaches
  // the writer. The code cannot know that, so it asks for a retry.
  cases.push_back({.name = "the save and the file restore fail",
                   .failing_saves = {1, 2},
                   .error = "disk full" + incomplete,
                   .menu_bar_only = false,
                   .retry_required = true,
                   .policy = ActivationPolicy::Regular,
                   .file_menu_bar_only = false,
                   .saves = 2});
  // Set call 1 applied the change and call 2 is the refused restore, so the policy stays at
  // Accessory while the stored mode says false. The file is still restored, hence two saves: one
  // failed undo step does not cancel the other.
  cases.push_back({.name = "the save fails and the Dock cannot be restored",
                   .refused_sets = {2},
                   .failing_saves = {1},
                   .error = "disk full" + incomplete,
                   .menu_bar_only = false,
                   .retry_required = true,
                   .policy = ActivationPolicy::Accessory,
                   .file_menu_bar_only = false,
                   .saves = 2});
  // The failure comes before any save, so only the Dock needs undoing and the file is left alone.
  // That one refused restore is enough to require a retry.
  cases.push_back({.name = "the confirmation reads the old mode and the Dock cannot be restored",
                   .refused_sets = {2},
                   .reported = {{4, ActivationPolicy::Regular}},
                   .error = std::string(kUnconfirmed) + incomplete,
                   .menu_bar_only = false,
                   .retry_required = true,
                   .policy = ActivationPolicy::Accessory,
                   .file_menu_bar_only = false,
                   .saves = 0});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file begins in agreement with the starting state, so a row without saves has known
    // contents to compare with at the end.
    write_file(path(), file_text(c.state.menu_bar_only));
    ScriptedHost host;
    host.policy = c.start;
    host.refused = c.refused_sets;
    host.ignores_changes = c.ignores_changes;
    host.reported = c.reported;
    ScriptedBackend backend;
    backend.failing = c.failing_saves;
    // Works on a copy because the change writes its outcome into the state, while the row itself
    // is constant.
    AppearanceState state = c.state;

    // Each row asks for menu bar only. What varies is the starting point and the step that fails.
    auto changed = change_appearance(state, true, path(), backend, host);
    if (c.error) {
      ASSERT_FALSE(changed.ok());
      EXPECT_EQ(changed.error(), *c.error);
    } else {
      EXPECT_TRUE(changed.ok()) << changed.error();
    }
    EXPECT_EQ(state.error, c.error) << "the failure is stored; a success clears it";
    EXPECT_EQ(state.menu_bar_only, c.menu_bar_only);
    EXPECT_EQ(state.retry_required, c.retry_required);
    EXPECT_EQ(host.policy, c.policy);
    EXPECT_EQ(backend.calls, c.saves);
    EXPECT_EQ(read_file(path()), file_text(c.file_menu_bar_only));
  }
}

// The first read already fails, so there is no known mode to return to and the change must not
// begin. The error is returned but not stored, unlike failures that happen after the change has
// started.
TEST_F(ChangeAppearanceTest, AnUnreadableDockChangesNothing) {
  ScriptedHost host;
  host.policy = ActivationPolicy::Prohibited;
  ScriptedBackend backend;
  AppearanceState state{false, std::nullopt, false};
  EXPECT_EQ(change_appearance(state, true, path(), backend, host).error(), kUnsupportedPolicy);
  EXPECT_EQ(host.sets, 0);
  EXPECT_EQ(backend.calls, 0);
  EXPECT_FALSE(state.error.has_value());
}

// While an undo is incomplete, the stored mode and the real policy may disagree. Reapplying is
// refused in that condition, and a full change is the way out.
TEST_F(ChangeAppearanceTest, AnIncompleteRollbackBlocksReapplyingUntilTheNextChange) {
  auto app = shell::testing::built_app();
  auto host = std::make_shared<ScriptedHost>();
  auto backend = std::make_shared<ScriptedBackend>();
  setup(*app, path(), backend, host);  // no file: menu bar only
  auto controller = app->state().get<AppearanceController>();
  EXPECT_EQ(host->policy, ActivationPolicy::Accessory);

  // Setup made no save, so the next one is call 1. Only that call fails, and the file restore that
  // follows it goes through.
  backend->failing = {1};
  // Numbered from the current count because setup has already made set calls. The next call, sets
  // + 1, shows the Dock icon, and sets + 2 is the attempt to hide it again.
  host->refused = {host->sets + 2};  // the change goes through, the Dock restore is refused
  {
    // The lock is limited to this block. Reapply skips its work and reports success while the
    // mutex is held, so keeping it any longer would hide the refusal checked below.
    std::lock_guard lock(controller->mutex);
    ASSERT_FALSE(change_appearance(controller->state, false, path(), *backend, *host).ok());
    ASSERT_TRUE(controller->state.retry_required);
  }
  // The stored mode is menu bar only, but the Dock icon is still showing. Reapply declines to
  // correct this and also replaces the stored error with its own message.
  EXPECT_EQ(reapply(*app).error(), kRetryFirst);
  EXPECT_EQ(controller->state.error, std::string(kRetryFirst));

  // The next change runs in full, even to the mode already stored, and clears the block.
  std::lock_guard lock(controller->mutex);
  ASSERT_TRUE(change_appearance(controller->state, true, path(), *backend, *host).ok());
  EXPECT_FALSE(controller->state.retry_required);
  EXPECT_FALSE(controller->state.error.has_value());
  // The refused call number has passed, so hiding the icon now works and the policy, the stored
  // mode and the file agree again.
  EXPECT_EQ(host->policy, ActivationPolicy::Accessory);
  EXPECT_EQ(read_file(path()), file_text(true));
}

// Setup is left to each test, because the file present at that moment decides the starting mode
// and one case needs an app without a controller.
class AppearanceAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = shell::testing::built_app();
    ASSERT_NE(app_, nullptr);
  }
  std::filesystem::path path() const { return dir_ / "appearance-settings.json"; }

  TempDir dir_;
  std::unique_ptr<webview::FakeApplication> app_;
};

TEST_F(AppearanceAppTest, FirstStartHidesTheDockIcon) {
  app_->clear_calls();
  // Without an explicit backend and host, the policy change goes through the fake app, which is
  // why it shows up in the call log.
  setup(*app_, path());
  EXPECT_THAT(app_->calls(), ::testing::ElementsAre("set_activation_policy accessory"));
  EXPECT_TRUE(app_->window("main")->skip_taskbar);
  Awaited<Result<contracts::AppearanceSettings, UserMessage>> answer;
  appearance_settings("settings", *app_, answer.callback());
  ASSERT_TRUE(answer.wait(*app_));
  // The answer is kept in a variable of its own so that the reference taken from it on the next
  // line stays valid for the checks.
  const auto result = answer.value();
  const auto& settings = result.value();
  EXPECT_TRUE(settings.menu_bar_only);
  EXPECT_EQ(settings.dock_visible, false);
  EXPECT_TRUE(settings.supported);
  EXPECT_FALSE(settings.error.has_value());
  EXPECT_FALSE(std::filesystem::exists(path())) << "nothing is written at start";
}

// An unsupported file is treated as menu bar only, although this one says false, and it is left as
// it is. The first successful change then overwrites it and clears the reported error.
TEST_F(AppearanceAppTest, AnUnsupportedFileStartsMenuBarOnlyAndReportsUntilAChangeSucceeds) {
  const std::string contents = R"({"version":2,"menu_bar_only":false})";
  write_file(path(), contents);
  setup(*app_, path());
  EXPECT_EQ(app_->activation_policy(), webview::ActivationPolicy::Accessory);

  Awaited<Result<contracts::AppearanceSettings, UserMessage>> snapshot_answer;
  appearance_settings("main", *app_, snapshot_answer.callback());
  ASSERT_TRUE(snapshot_answer.wait(*app_));
  EXPECT_TRUE(snapshot_answer.value().value().menu_bar_only);
  EXPECT_EQ(snapshot_answer.value().value().error,
            UserMessage("appearance.error", std::string(kSettingsUnsupported)));
  EXPECT_EQ(read_file(path()), contents);

  // The same mode again still runs, because an error is stored, and answers a fresh snapshot.
  Awaited<Result<contracts::AppearanceSettings, UserMessage>> change_answer;
  // The mode asked for is already in force, so without the stored error this would take the
  // shortcut and write nothing. The file would then still hold version 2.
  set_menu_bar_only("settings", *app_, true, change_answer.callback());
  ASSERT_TRUE(change_answer.wait(*app_));
  EXPECT_FALSE(change_answer.value().value().error.has_value());
  EXPECT_EQ(read_file(path()), file_text(true));

  // With no error stored any more, this is an ordinary change of mode. The Dock icon, the main
  // window's taskbar flag and the file all have to follow it.
  Awaited<Result<contracts::AppearanceSettings, UserMessage>> show_dock;
  set_menu_bar_only("main", *app_, false, show_dock.callback());
  ASSERT_TRUE(show_dock.wait(*app_));
  EXPECT_FALSE(show_dock.value().value().menu_bar_only);
  EXPECT_EQ(show_dock.value().value().dock_visible, true);
  EXPECT_FALSE(app_->window("main")->skip_taskbar);
  EXPECT_EQ(read_file(path()), file_text(false));
}

TEST_F(AppearanceAppTest, CommandsAnswerEveryFailureAsAnAppearanceError) {
  {
    SCOPED_TRACE("another window");
    Awaited<Result<contracts::AppearanceSettings, UserMessage>> answer;
    appearance_settings("about", *app_, answer.callback());
    // Refused windows are answered within the call, before any work reaches the main thread, so
    // the test checks for arrival without pumping.
    ASSERT_TRUE(answer.arrived());
    EXPECT_EQ(answer.value().error(),
              UserMessage("error.unknown", "This window cannot access the requested vault operation."));
    Awaited<Result<contracts::AppearanceSettings, UserMessage>> change;
    set_menu_bar_only("updates", *app_, false, change.callback());
    ASSERT_TRUE(change.arrived());
    EXPECT_EQ(change.value().error().key, "error.unknown");
  }
  {
    SCOPED_TRACE("no controller");
    Awaited<Result<contracts::AppearanceSettings, UserMessage>> answer;
    // A request without a value asks for the current settings, while one holding a mode asks for a
    // change. This block has to run before setup below, which registers the controller.
    dispatch(*app_, Request{}, answer.callback());
    ASSERT_TRUE(answer.wait(*app_));
    EXPECT_EQ(answer.value().error(), failure("Appearance settings are unavailable."));
  }
  setup(*app_, path());
  {
    SCOPED_TRACE("the change fails");
    app_->fail_next("set_activation_policy");
    Awaited<Result<contracts::AppearanceSettings, UserMessage>> answer;
    dispatch(*app_, Request{false}, answer.callback());
    ASSERT_TRUE(answer.wait(*app_));
    EXPECT_EQ(answer.value().error(), failure(std::string(kRefused)));
  }
  {
    SCOPED_TRACE("the main thread does not answer in time");
    webview::ManualClock clock;
    Awaited<Result<contracts::AppearanceSettings, UserMessage>> answer;
    dispatch(*app_, Request{}, answer.callback(), clock);
    const auto waited = shell::testing::advance_until_answered(clock, answer);
    ASSERT_TRUE(answer.wait(*app_, /*pump=*/false));
    EXPECT_GE(waited, kRequestLimit);
    EXPECT_EQ(answer.value().error(), failure("The appearance request did not complete."));
    // Runs the request that was still queued when the time limit was reached, so it does not stay
    // behind in the queue of the shared app.
    app_->pump();
  }
  {
    SCOPED_TRACE("the event loop has ended");
    auto app = shell::testing::built_app();
    app->exit(0);
    ASSERT_EQ(app->run([](webview::Application&, webview::RunEvent&) {}), 0);
    Awaited<Result<contracts::AppearanceSettings, UserMessage>> answer;
    dispatch(*app, Request{}, answer.callback());
    ASSERT_TRUE(answer.arrived());
    // The scheduling error text is passed on in the usual appearance error, so callers handle this
    // case like any other failure.
    EXPECT_EQ(answer.value().error(), failure("the event loop is not running"));
  }
}

TEST_F(AppearanceAppTest, ReapplyRestoresTheStoredModeUnlessBusy) {
  EXPECT_TRUE(reapply(*app_).ok()) << "no controller: nothing to do";
  setup(*app_, path());
  auto controller = app_->state().get<AppearanceController>();

  // Changes the policy without going through the controller, whose stored mode stays menu bar
  // only. That difference is what reapply has to repair.
  ASSERT_TRUE(app_->set_activation_policy(webview::ActivationPolicy::Regular).ok());
  {
    // The lock stands for a change in progress. Reapply has to return without waiting, since this
    // same thread keeps the lock until the end of the block.
    std::lock_guard busy(controller->mutex);
    EXPECT_TRUE(reapply(*app_).ok());
    EXPECT_EQ(app_->activation_policy(), webview::ActivationPolicy::Regular)
        << "skipped while the lock is held";
  }
  ASSERT_TRUE(reapply(*app_).ok());
  EXPECT_EQ(app_->activation_policy(), webview::ActivationPolicy::Accessory);

  ASSERT_TRUE(app_->set_activation_policy(webview::ActivationPolicy::Regular).ok());
  app_->fail_next("set_activation_policy");
  EXPECT_EQ(reapply(*app_).error(), kRefused);
  EXPECT_EQ(controller->state.error, std::string(kRefused));
  // A refused reapply stores its error but does not set the block that an incomplete undo sets, so
  // the next attempt may succeed. Only a successful change clears the stored error, and until then
  // asking for the same mode again runs in full.
  ASSERT_TRUE(reapply(*app_).ok());
  EXPECT_EQ(controller->state.error, std::string(kRefused)) << "a success leaves the stored error";
}

}  // namespace
}  // namespace tarnwick::appearance
