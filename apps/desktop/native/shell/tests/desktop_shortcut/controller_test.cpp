/*
 * Runs ShortcutController against real files in a temporary folder, a hot-key service held in
 * memory, and renames that can be told to fail. The fixture's helper sends preferences through the
 * controller, and the tests then compare its snapshot, its registered identifier, the service's
 * call log and the text of the file. Path, service and file layer are handed over when the
 * controller is loaded, so a test that replaces the path or the service has to load again before
 * the change counts. The last test needs no fixture, as it checks only which window labels are let
 * in.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "adapters/tests/support/temp_dir.h"
#include "contracts/json_form.h"
#include "platform/hotkey/memory/memory_hotkey_service.h"
#include "shell/desktop_shortcut/controller.h"
#include "shell/website.h"

namespace tarnwick::desktop_shortcut {
namespace {

using adapters_testing::read_file;
using adapters_testing::TempDir;
using adapters_testing::write_file;
using contracts::ShortcutPreferences;
using platform::HotKey;
using platform::MemoryHotKeyService;
using Call = MemoryHotKeyService::Call;

// The text must be a valid accelerator: value() is taken without looking for an error.
HotKey key(const char* text) { return platform::parse_accelerator(text).value(); }

// The real file system, except that the renames of atomic writes follow a plan: each entry
// answers one rename (false: it fails with EIO); past the plan they succeed.
class PlannedRenames : public vault_files::Syscalls {
 public:
  // Failed attempts are counted too, as the counter moves before the plan is read. A planned
  // failure returns without calling the real rename, so the target file keeps its old contents.
  int rename(const char* from, const char* to) override {
    ++renames;
    // With {true, false}, the first rename really happens, the second fails, and a third would
    // succeed because the plan is used up.
    if (!plan.empty()) {
      const bool succeed = plan.front();
      plan.pop_front();
      if (!succeed) {
        // The caller learns the reason from errno, as with the system call, so it is set before
        // the return.
        errno = EIO;
        return -1;
      }
    }
    return Syscalls::rename(from, to);
  }
  std::deque<bool> plan;
  int renames = 0;
};

// What a planned EIO looks like once it reaches the answer of an update.
const std::string kWriteFailed = "The local filesystem operation failed (InputOutputError).";

class ShortcutControllerTest : public ::testing::Test {
 protected:
  // Reads the path and service members as they are now. Calling it again on the same path stands
  // for a restart of the application.
  std::shared_ptr<ShortcutController> load() { return ShortcutController::load(path, service, sys); }
  Result<contracts::DesktopSettings, std::string> update(std::optional<std::string> text, bool enabled) {
    return controller->update(ShortcutPreferences{std::move(text), enabled}, backend);
  }
  // The marker keeps a missing file apart from an existing empty one.
  std::string file() const { return std::filesystem::exists(path) ? read_file(path) : "<absent>"; }
  // Identifier 0 means that nothing is registered, so a key's identifier is its id plus one. The
  // id is widened to 64 bits before the addition, so a narrower id cannot wrap round to 0.
  std::uint64_t identifier_of(const char* text) const { return std::uint64_t{key(text).id()} + 1; }

  TempDir dir;
  // The subfolder does not exist at first; the first save has to create it.
  std::filesystem::path path = dir / "Tarnwick" / "desktop-settings.json";
  std::shared_ptr<MemoryHotKeyService> service = std::make_shared<MemoryHotKeyService>();
  // The initialisers below depend on the order of declaration: backend is built from sys, and
  // load() reads path, service and sys. The controller therefore has to stay last.
  PlannedRenames sys;
  NativeBackend backend{sys};
  std::shared_ptr<ShortcutController> controller = load();
};

// Loading with no file must be free of side effects: it neither writes defaults to disk nor calls
// the service.
TEST_F(ShortcutControllerTest, AFreshInstallationHasNoShortcut) {
  EXPECT_EQ(contracts::to_json(controller->snapshot()),
            R"({"openShortcut":null,"shortcutEnabled":false,"shortcutActive":false,"shortcutError":null,)"
            R"("platform":"macos","developmentBuild":false,"privacyPolicyUrl":")" +
                std::string(website::kPrivacyPolicyEnglish) + R"("})");
  EXPECT_EQ(controller->registered_identifier(), 0u);
  EXPECT_EQ(file(), "<absent>");
  EXPECT_TRUE(service->calls().empty());
}

TEST_F(ShortcutControllerTest, SavesRegistersSwitchesAndDisables) {
  auto saved = update("Cmd+Shift+K", true);
  ASSERT_TRUE(saved.ok()) << saved.error();
  // The answer and the file carry the canonical spelling, not the text that was typed:
  // "Cmd+Shift+K" becomes "shift+super+KeyK".
  EXPECT_EQ(saved.value().open_shortcut, "shift+super+KeyK");
  EXPECT_TRUE(saved.value().shortcut_active);
  EXPECT_EQ(file(), R"({"version":1,"shortcut":{"openShortcut":"shift+super+KeyK","enabled":true}})");
  EXPECT_EQ(controller->registered_identifier(), identifier_of("Cmd+Shift+K"));

  // The same shortcut again only rewrites the file.
  const int renames = sys.renames;
  // A different spelling of the key already held. Both parse to the same hot key, so the log stays
  // at its single Register call while the save still costs one rename.
  ASSERT_TRUE(update("super+shift+KeyK", true).ok());
  EXPECT_EQ(sys.renames, renames + 1);
  EXPECT_EQ(service->calls().size(), 1u);

  // A new shortcut is registered before the old one is released.
  ASSERT_TRUE(update("Ctrl+Alt+J", true).ok());
  EXPECT_EQ(controller->registered_identifier(), identifier_of("Ctrl+Alt+J"));

  // Disabling keeps the text and releases the hot key.
  auto disabled = update("Ctrl+Alt+J", false);
  ASSERT_TRUE(disabled.ok());
  EXPECT_EQ(disabled.value().open_shortcut, "control+alt+KeyJ");
  EXPECT_FALSE(disabled.value().shortcut_enabled);
  EXPECT_FALSE(disabled.value().shortcut_active);
  EXPECT_EQ(file(), R"({"version":1,"shortcut":{"openShortcut":"control+alt+KeyJ","enabled":false}})");
  EXPECT_EQ(controller->registered_identifier(), 0u);
  using K = Call::Kind;
  // The log fixes the order as well as the calls. Registering J before K is released means a
  // refused J still leaves K working.
  EXPECT_EQ(service->calls(), (std::vector<Call>{{K::Register, key("Cmd+Shift+K")},
                                                 {K::Register, key("Ctrl+Alt+J")},
                                                 {K::Unregister, key("Cmd+Shift+K")},
                                                 {K::Unregister, key("Ctrl+Alt+J")}}));

  // What was saved is what the next start finds.
  controller = load();
  EXPECT_EQ(controller->snapshot().open_shortcut, "control+alt+KeyJ");
  EXPECT_FALSE(controller->snapshot().shortcut_active);
}

// Every way a change can fail, from an active Cmd+Shift+K: the answer, and what is left.
TEST_F(ShortcutControllerTest, AFailedChangeLeavesTheOldShortcutOrSaysTheRollbackIsIncomplete) {
  struct Case {
    const char* name;
    ShortcutPreferences request;
    // Each list is used up in call order, one entry per call. The first release is normally that
    // of the old key, but when the save fails it is that of the new one.
    std::vector<std::string> register_failures, unregister_failures;
    // The first entry answers the save of the new preferences, the second the write that puts the
    // old file back.
    std::deque<bool> renames;
    std::string answer;
    // What the snapshot goes on showing afterwards; none where only the answer reports the
    // failure.
    std::optional<std::string> last_error;
    bool file_changed;        // the new preferences stayed on disk
    bool new_key_still_held;  // the service still holds Ctrl+Alt+J
  };
  const ShortcutPreferences to_j{"Ctrl+Alt+J", true};
  const ShortcutPreferences disable{"Cmd+Shift+K", false};
  const ShortcutPreferences invalid{"Cmd+K", true};
  const ShortcutPreferences no_text{std::nullopt, true};
  const std::string incomplete(kRollbackIncomplete);
  // A change runs as register new key, save, release old key; a failure undoes the earlier steps.
  // In "old key stuck, old file not restored" the save succeeds, releasing K fails with "busy",
  // and the restoring rename fails, so the file stays changed although J is released. In "old key
  // stuck, new key stuck" the file is restored, but releasing J fails with "stuck" and J stays
  // held. Both keep the incomplete-rollback message, while the answer still names the first
  // failure.
  const std::vector<Case> cases = {
      {"invalid", invalid, {}, {}, {}, std::string(kWrongModifiers), std::nullopt, false, false},
      {"enabled without text", no_text, {}, {}, {}, std::string(kRecordFirst), std::nullopt, false, false},
      {"taken",
       to_j,
       {"held elsewhere"},
       {},
       {},
       "Could not register shortcut; it may already be in use: held elsewhere",
       std::nullopt,
       false,
       false},
      {"save fails", to_j, {}, {}, {false}, kWriteFailed, std::nullopt, false, false},
      {"save fails, new key stuck",
       to_j,
       {},
       {"stuck"},
       {false},
       "Could not release the previous shortcut: stuck",
       std::nullopt,
       false,
       true},
      {"disable, save fails", disable, {}, {}, {false}, kWriteFailed, std::nullopt, false, false},
      {"old key stuck, rolled back",
       to_j,
       {},
       {"busy"},
       {},
       "Could not release the previous shortcut: busy",
       std::nullopt,
       false,
       false},
      {"disable, old key stuck, rolled back",
       disable,
       {},
       {"busy"},
       {},
       "Could not release the previous shortcut: busy",
       std::nullopt,
       false,
       false},
      {"old key stuck, old file not restored",
       to_j,
       {},
       {"busy"},
       {true, false},
       "Could not release the previous shortcut: busy",
       incomplete,
       true,
       false},
      {"old key stuck, new key stuck",
       to_j,
       {},
       {"busy", "stuck"},
       {},
       "Could not release the previous shortcut: busy",
       incomplete,
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    path = case_dir / "desktop-settings.json";
    // A fresh service for each case, since an earlier one may have left Ctrl+Alt+J held.
    service = std::make_shared<MemoryHotKeyService>();
    controller = load();
    // The starting shortcut is set before failures are queued; otherwise this update would use
    // them up.
    ASSERT_TRUE(update("Cmd+Shift+K", true).ok());
    const std::string before = file();
    const auto old_settings = controller->snapshot();

    for (const auto& r : c.register_failures) service->fail_next_register(r);
    for (const auto& u : c.unregister_failures) service->fail_next_unregister(u);
    sys.plan = c.renames;
    auto answer = controller->update(c.request, backend);
    // Entries left over would otherwise fail the starting save of the next case.
    sys.plan.clear();

    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.answer);
    auto now = controller->snapshot();
    // Whatever went wrong, the old shortcut has to remain the enabled and active one, even where J
    // is still held beside it.
    EXPECT_EQ(now.open_shortcut, old_settings.open_shortcut);
    EXPECT_TRUE(now.shortcut_enabled);
    EXPECT_TRUE(now.shortcut_active);
    EXPECT_EQ(now.shortcut_error, c.last_error
                                      ? std::optional(contracts::UserMessage("error.shortcut", *c.last_error))
                                      : std::nullopt);
    EXPECT_EQ(controller->registered_identifier(), identifier_of("Cmd+Shift+K"));
    EXPECT_TRUE(service->is_registered(key("Cmd+Shift+K")));
    EXPECT_EQ(service->is_registered(key("Ctrl+Alt+J")), c.new_key_still_held);
    // Compares with the text from before the change, so a restored file must match it byte for
    // byte.
    EXPECT_EQ(file() != before, c.file_changed);
  }
}

TEST_F(ShortcutControllerTest, ASuccessfulChangeClearsTheLastError) {
  ASSERT_TRUE(update("Cmd+Shift+K", true).ok());
  // "busy" meets the release of K and "stuck" the release of J during the rollback, which leaves
  // an error in the snapshot.
  service->fail_next_unregister("busy");
  service->fail_next_unregister("stuck");
  ASSERT_FALSE(update("Ctrl+Alt+J", true).ok());
  ASSERT_TRUE(controller->snapshot().shortcut_error);
  // Both queued failures are used up by now, so K can be released. J is still held by the service,
  // and the change goes to a third key.
  auto fixed = update("Ctrl+Alt+L", true);
  ASSERT_TRUE(fixed.ok());
  EXPECT_FALSE(fixed.value().shortcut_error);
}

TEST_F(ShortcutControllerTest, TheSettingsFolderIsCreatedAndALocationWithoutOneIsRefused) {
  ASSERT_TRUE(update("Cmd+Shift+K", true).ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Tarnwick"));

  // A file where the folder should be.
  write_file(dir / "blocked", "");
  path = dir / "blocked" / "desktop-settings.json";
  // Loading does not fail on an unusable location; the refusal comes only when something is to be
  // saved.
  controller = load();
  EXPECT_EQ(update("Ctrl+Alt+J", true).error(), "Could not prepare shortcut settings: NotADirectory");

  // The root has no file name and is its own parent, so no settings file can be placed there.
  path = "/";
  controller = load();
  EXPECT_EQ(update("Ctrl+Alt+L", true).error(), "Shortcut settings location is invalid.");
}

TEST_F(ShortcutControllerTest, StartUpRegistersTheSavedShortcutOrShowsWhyNot) {
  // The file is written by hand here, before any save has created the folder.
  std::filesystem::create_directories(path.parent_path());
  write_file(path, R"({"version":1,"shortcut":{"openShortcut":"Cmd+Shift+K","enabled":true}})");
  // The fixture's controller was loaded before this file existed, so it has to be replaced.
  controller = load();
  EXPECT_TRUE(controller->snapshot().shortcut_active);
  EXPECT_EQ(controller->snapshot().open_shortcut, "Cmd+Shift+K");  // as read, until saved again
  EXPECT_EQ(controller->registered_identifier(), identifier_of("Cmd+Shift+K"));

  // Held by another program: shown enabled but not active, with the reason.
  service = std::make_shared<MemoryHotKeyService>();
  service->fail_next_register("held elsewhere");
  controller = load();
  auto settings = controller->snapshot();
  EXPECT_EQ(settings.open_shortcut, "Cmd+Shift+K");
  EXPECT_TRUE(settings.shortcut_enabled);
  EXPECT_FALSE(settings.shortcut_active);
  EXPECT_EQ(settings.shortcut_error,
            contracts::UserMessage("error.shortcut", "Opening shortcut is unavailable: held elsewhere"));
  EXPECT_EQ(controller->registered_identifier(), 0u);

  // A stored shortcut that is no longer valid: nothing registered, the reason shown.
  write_file(path, R"({"version":1,"shortcut":{"openShortcut":"Cmd+K","enabled":true}})");
  controller = load();
  settings = controller->snapshot();
  // An invalid stored text is dropped together with its enabled flag: the file says true, the
  // snapshot says false.
  EXPECT_EQ(settings.open_shortcut, std::nullopt);
  EXPECT_FALSE(settings.shortcut_enabled);
  EXPECT_EQ(settings.shortcut_error, contracts::UserMessage("error.shortcut", std::string(kWrongModifiers)));
  // The one call is the refused registration of the previous load, on this same service. The
  // invalid text never reached it.
  EXPECT_EQ(service->calls().size(), 1u);
}

TEST(DesktopSettingsCommand, OnlyTheMainAndSettingsWindowsMayRead) {
  ShortcutController controller("unused", std::make_shared<MemoryHotKeyService>(), {}, std::nullopt,
                                std::nullopt);
  EXPECT_TRUE(desktop_settings("main", controller).ok());
  EXPECT_TRUE(desktop_settings("settings", controller).ok());
  // Labels are compared exactly: "Main" differs from "main" only in case and is refused, as is the
  // empty label.
  for (const char* label : {"about", "updates", "Main", ""}) {
    auto refused = desktop_settings(label, controller);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "This window cannot access the requested vault operation.");
  }
}

}  // namespace
}  // namespace tarnwick::desktop_shortcut
