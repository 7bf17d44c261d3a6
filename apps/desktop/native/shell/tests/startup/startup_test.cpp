#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <thread>

#include "adapters/tests/support/temp_dir.h"
#include "shell/startup/startup.h"

namespace tarnwick::startup {
namespace {

using contracts::StartupState;
using contracts::UserMessage;
using login_item::LoginItemState;
using Status = Result<std::optional<LoginItemState>, std::string>;

// Answers status reads from a script, then from its own state, which a successful change moves.
class ScriptedLoginItems final : public LoginItems {
 public:
  // Script entries are used up first, one per read, and after that the current state answers. A
  // script of exactly the expected length thus shows, together with reads, that no additional read
  // took place.
  Status status() override {
    std::lock_guard lock(mutex);
    ++reads;
    if (script.empty()) return state;
    Status next = std::move(script.front());
    script.pop_front();
    return next;
  }
  // Records the request before it waits at the gate, so another thread can tell that the change
  // has begun. The wait gives up the mutex, so a concurrent status call could get in, which is
  // what the overlap test looks for. A set failure leaves the state as it was.
  Result<void, std::string> set_enabled(bool enabled) override {
    std::unique_lock lock(mutex);
    changes.push_back(enabled);
    gate_cv.wait(lock, [&] { return open_gate; });
    if (set_failure) return err(*set_failure);
    state = enabled ? LoginItemState::Enabled : LoginItemState::NotRegistered;
    return {};
  }
  // Counts the attempt before it may fail, so opened includes failed ones.
  Result<void, std::string> open_settings() override {
    ++opened;
    if (open_failure) return err(*open_failure);
    return {};
  }

  // Guards the script, the state and the records between the threads of the overlap test and is
  // the mutex the gate waits on.
  std::mutex mutex;
  std::deque<Status> script;
  std::optional<LoginItemState> state = LoginItemState::NotRegistered;
  std::optional<std::string> set_failure, open_failure;
  std::vector<bool> changes;
  int reads = 0, opened = 0;
  // Open by default, so that changes pass straight through unless a test closes the gate first.
  bool open_gate = true;
  std::condition_variable gate_cv;
};

// Folds both results into one string, the state's name on success or the error's detail on
// failure, so that a table needs a single column. The key is checked here for each failure.
std::string outcome(const Result<contracts::StartupSettings, UserMessage>& r) {
  if (r.ok()) return std::string(contracts::to_string(r.value().state));
  EXPECT_EQ(r.error().key, "startup.error");
  return r.error().detail.value_or("<no detail>");
}

TEST(SetStartup, ChangesOnlyWhatDiffersAndTrustsTheStateReadBack) {
  using S = LoginItemState;
  // Has to outlive the table, which keeps pointers into this string.
  const std::string unconfirmed = "The system did not confirm the requested startup change.";
  // The state read back decides, not the result of the call. With NotRegistered then Enabled, a
  // refused enable still answers enabled; with NotRegistered then NotFound it answers refused.
  // When the call reported no failure but the state did not follow, the answer is the unconfirmed
  // text. A failing second read wins over a refused call, hence gone.
  const struct {
    const char* name;
    bool enable;
    std::vector<Status> reads;  // the state before and, when a change is made, after
    std::optional<std::string> set_failure;
    const char* outcome;
  } cases[] = {
      {"enable, needs approval already", true, {S::RequiresApproval}, {}, "requires_approval"},
      {"enable, enabled already", true, {S::Enabled}, {}, "enabled"},
      {"disable, not found", false, {S::NotFound}, {}, "not_found"},
      {"disable, disabled already", false, {S::NotRegistered}, {}, "disabled"},
      {"enable, left needing approval",
       true,
       {S::NotRegistered, S::RequiresApproval},
       {},
       "requires_approval"},
      {"enable", true, {S::NotRegistered, S::Enabled}, {}, "enabled"},
      {"enable, call fails but state follows", true, {S::NotRegistered, S::Enabled}, "refused", "enabled"},
      {"enable, state does not follow", true, {S::NotRegistered, S::NotRegistered}, {}, unconfirmed.c_str()},
      {"enable, call fails and state stays", true, {S::NotRegistered, S::NotFound}, "refused", "refused"},
      {"disable, call fails but state follows", false, {S::Enabled, S::NotRegistered}, "refused", "disabled"},
      {"disable, not found after the call", false, {S::Enabled, S::NotFound}, {}, "not_found"},
      {"disable, call fails, not found", false, {S::Enabled, S::NotFound}, "refused", "refused"},
      {"disable, still enabled", false, {S::Enabled, S::Enabled}, {}, unconfirmed.c_str()},
      {"disable, read back unsupported", false, {S::Enabled, std::nullopt}, {}, unconfirmed.c_str()},
      {"first read fails", true, {err(std::string("unreadable"))}, {}, "unreadable"},
      {"read back fails", true, {S::NotRegistered, err(std::string("gone"))}, "refused", "gone"},
      {"no login items", true, {std::nullopt}, {}, "Startup registration is unavailable for this app."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLoginItems items;
    items.script.assign(c.reads.begin(), c.reads.end());
    items.set_failure = c.set_failure;
    EXPECT_EQ(outcome(set_startup("settings", c.enable, items)), c.outcome);
    // Two scripted reads mean that a change is expected between them; one read means that the
    // first state already satisfied the wish or ended the attempt.
    const bool changed = c.reads.size() == 2;
    // Exactly one request with the wanted value, or none; a retry would show up as a second
    // element.
    EXPECT_EQ(items.changes, changed ? std::vector<bool>{c.enable} : std::vector<bool>{});
    EXPECT_EQ(items.reads, static_cast<int>(c.reads.size()));
  }
}

// Covers three outcomes of the state: a normal one, no support at all, and a failed read.
TEST(StartupSettings, ReadsTheStateAndOpensTheSettingsWhereSupported) {
  ScriptedLoginItems items;
  items.state = LoginItemState::RequiresApproval;
  EXPECT_EQ(outcome(startup_settings("main", items)), "requires_approval");
  EXPECT_TRUE(open_startup_settings("main", items).ok());
  EXPECT_EQ(items.opened, 1);
  // The opener's own error text becomes the detail of the message.
  items.open_failure = "no file manager";
  EXPECT_EQ(open_startup_settings("settings", items).error(),
            UserMessage("startup.error", "no file manager"));

  items.state = std::nullopt;  // no login-item support: a state, not a failure
  EXPECT_EQ(outcome(startup_settings("main", items)), "unsupported");
  EXPECT_EQ(open_startup_settings("main", items).error(),
            UserMessage("startup.error", "Login item settings are unavailable for this app."));
  // One success and one failure were counted before. The unsupported case adds nothing, because it
  // is turned away before the opener is called.
  EXPECT_EQ(items.opened, 2);

  // The scripted error is used before the state, which still says unsupported, so this answer can
  // come from the failed read alone.
  items.script.push_back(err(std::string("unreadable")));
  EXPECT_EQ(outcome(startup_settings("main", items)), "unreadable");
}

TEST(StartupSettings, TheAboutAndUpdatesWindowsAreRefused) {
  ScriptedLoginItems items;
  const UserMessage refused("error.unknown", "This window cannot access the requested vault operation.");
  // The capital S shows that labels are compared exactly: settings is allowed, Settings is not.
  for (const char* window : {"about", "updates", "Settings"}) {
    SCOPED_TRACE(window);
    EXPECT_EQ(startup_settings(window, items).error(), refused);
    EXPECT_EQ(set_startup(window, true, items).error(), refused);
    EXPECT_EQ(open_startup_settings(window, items).error(), refused);
  }
  // The window is checked before the login items are touched, so a refused window causes no system
  // read.
  EXPECT_EQ(items.reads, 0);
}

// A second change waits for the first and sees the state it left.
TEST(SetStartup, TwoChangesNeverOverlap) {
  ScriptedLoginItems items;
  // Closed before the first thread starts, so that its change stops halfway, after reading the
  // state and before moving it.
  items.open_gate = false;
  std::optional<Result<contracts::StartupSettings, UserMessage>> first, second;
  std::thread a([&] { first.emplace(set_startup("main", true, items)); });
  // Once a request is recorded, the first thread has done its read and is in set_enabled; starting
  // the second earlier could let it go first.
  while (true) {
    std::lock_guard lock(items.mutex);
    if (!items.changes.empty()) break;
  }
  std::thread b([&] { second.emplace(set_startup("settings", true, items)); });
  // Gives the second thread time to reach its read. If changes could overlap, reads would be 2 by
  // now.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    // The mutex is free although the first change is unfinished, because the gate's wait released
    // it. Opening the gate under it means that the waiting thread cannot miss the change.
    std::lock_guard lock(items.mutex);
    EXPECT_EQ(items.reads, 1);  // the second has not read the state yet
    items.open_gate = true;
  }
  items.gate_cv.notify_all();
  a.join();
  b.join();
  EXPECT_EQ(outcome(*first), "enabled");
  EXPECT_EQ(outcome(*second), "enabled");
  // The second call read Enabled, found nothing to do and made no request. Had both read
  // NotRegistered, two entries would stand here.
  EXPECT_EQ(items.changes, std::vector<bool>{true});
}

// The real bridge on an autostart folder of the test's own.
TEST(SetStartup, RegistersAndRemovesTheAutostartEntry) {
  adapters_testing::TempDir dir;
  // The autostart folder does not exist yet, and that reads as disabled rather than as an error.
  // The entry's file name is the identifier with .desktop added.
  BridgeLoginItems items({dir / "autostart", "app.tarnwick.test", "/bin/true"});
  EXPECT_EQ(outcome(startup_settings("main", items)), "disabled");
  EXPECT_EQ(outcome(set_startup("settings", true, items)), "enabled");
  EXPECT_TRUE(std::filesystem::exists(dir / "autostart" / "app.tarnwick.test.desktop"));
  EXPECT_EQ(outcome(set_startup("settings", false, items)), "disabled");
  EXPECT_FALSE(std::filesystem::exists(dir / "autostart" / "app.tarnwick.test.desktop"));
}

}  // namespace
}  // namespace tarnwick::startup
