/*
 * Checks which executables count as running from a startup probe bundle, and what the login-item
 * round trip and cleanup do with the service they are given. The bundle tests copy the running
 * test binary into a temporary probe bundle and examine that copy from outside, then from inside
 * by running it. The login-item tests mostly use a scripted service that fixes the answers and
 * records the order of calls; the last two write autostart entries to a temporary folder.
 * Throughout, the probe may change only its own item, and only if it was absent before or cleanup
 * was asked for.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/tests/support/temp_dir.h"
#include "diagnostics/login_item_probe.h"
#include "diagnostics/probe_bundle.h"

namespace tarnwick::login_item {
namespace {

using adapters_testing::TempDir;
using State = std::optional<LoginItemState>;
using Status = Result<State, std::string>;
using Set = Result<void, std::string>;

constexpr const char* kUuid = "123e4567-e89b-42d3-a456-426614174000";
// The prefix has 35 characters and the UUID 36, so a valid identifier has 71; the wrong lengths
// tested below, 70 and 72, sit on either side.
const std::string kProbeId = std::string("app.tarnwick.desktop.startup-probe.") + kUuid;

// The paths need not exist: tests with a scripted service only need an identifier that passes as a
// probe bundle.
RunningBundle probe_bundle(std::filesystem::path path = "/opt/probes/bundle") {
  return {path, path / "tarnwick", kProbeId};
}

TEST(ProbeBundle, OnlyThePrefixAndAWellFormedUuidMakeAProbeBundle) {
  const std::string prefix = "app.tarnwick.desktop.startup-probe.";
  EXPECT_TRUE(is_startup_probe_identifier(kProbeId));
  // Upper-case hex digits are accepted as well as lower-case ones.
  EXPECT_TRUE(is_startup_probe_identifier(prefix + "123E4567-E89B-42D3-A456-426614174ABC"));
  for (const std::string& bad : {
           // Still 36 characters with four hyphens, but the first stands at offset 9 instead of 8,
           // so checking the length and counting hyphens would not be enough.
           prefix + "123e4567e-89b-42d3-a456-426614174000",   // hyphen moved
           prefix + "123e4567-e89b-42d3-a456-4266141740000",  // 72 characters
           prefix + "123e4567-e89b-42d3-a456-42661417400",    // 70 characters
           prefix + "123e4567-e89b-42d3-a456x426614174000",   // hyphen missing
           prefix + "123e4567-e89b-42d3-a456-42661417400g",   // not a hex digit
           std::string("app.tarnwick.desktop.startup-probx.") + kUuid,
           std::string("app.tarnwick.desktop"),
           std::string(""),
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_startup_probe_identifier(bad));
  }
  // A bundle without an identifier is an ordinary one, not an error.
  EXPECT_FALSE(is_startup_probe_bundle({"/opt/app", "/opt/app/tarnwick", std::nullopt}));
}

TEST(ProbeBundle, TheProbeDirectoryIsTheBundlesParentAndOnlyForAProbeBundle) {
  EXPECT_EQ(probe_bundle_directory(probe_bundle()).value(), "/opt/probes");
  EXPECT_EQ(probe_bundle_directory({"/opt/app", "/opt/app/tarnwick", "app.tarnwick.desktop"}).error(),
            "Only an isolated probe bundle may use a probe directory.");
  // The parent of "/" is "/" itself, so no separate directory holds the bundle, and it is refused
  // despite its valid identifier.
  EXPECT_EQ(probe_bundle_directory(probe_bundle("/")).error(), "The probe bundle directory is invalid.");
}

TEST(ProbeBundle, TheIdentityFileBesideTheExecutableNamesTheBundle) {
  TempDir dir;
  // On Linux /proc/self/exe is the running test binary, so the copy is a real executable. The
  // result is the path of that copy, from which bundle_of finds the bundle.
  const auto copy = create_startup_probe_bundle(dir.path(), "/proc/self/exe", kUuid);
  ASSERT_TRUE(copy.ok()) << copy.error();
  const RunningBundle bundle = bundle_of(*copy);
  EXPECT_EQ(bundle.identifier, kProbeId);
  EXPECT_TRUE(is_startup_probe_bundle(bundle));
  EXPECT_EQ(probe_bundle_directory(bundle).value(), dir.path());

  // One trailing newline in the identity file is tolerated, while the trailing spaces written next
  // become part of the identifier and spoil it. Each check calls bundle_of again, because the
  // earlier value does not follow the file.
  adapters_testing::write_file(bundle.path / "bundle-identifier", kProbeId + "\n");
  EXPECT_TRUE(is_startup_probe_bundle(bundle_of(*copy)));
  adapters_testing::write_file(bundle.path / "bundle-identifier", kProbeId + "  ");
  EXPECT_FALSE(is_startup_probe_bundle(bundle_of(*copy)));
  // Without the identity file the identifier is empty rather than an error, which makes the copy
  // an ordinary program again.
  std::filesystem::remove(bundle.path / "bundle-identifier");
  EXPECT_EQ(bundle_of(*copy).identifier, std::nullopt);
  // The test program itself is no probe bundle.
  EXPECT_FALSE(is_startup_probe_bundle());
}

// Reports what this process finds about its own bundle (the test below runs it from a copy):
// a probe directory exactly inside a probe bundle.
TEST(ProbeBundleSelf, ReportsItsOwnBundle) {
  // False in the normal test run and true in the child started by the next test, so both branches
  // get exercised across the two processes.
  const bool inside = is_startup_probe_bundle();
  const auto directory = probe_bundle_directory();
  // The two answers must agree before the directory is used below; reading it from a failed result
  // would be invalid.
  ASSERT_EQ(directory.ok(), inside);
  if (!inside) {
    EXPECT_EQ(directory.error(), "Only an isolated probe bundle may use a probe directory.");
  }
  // The parent test searches for this exact line. The flag prints as 0 or 1, since the stream is
  // not set to boolalpha.
  std::cout << "inside=" << inside << " directory=" << (inside ? directory->string() : "") << "\n";
}

TEST(ProbeBundle, ACopiedExecutableKnowsItRunsInsideTheProbeBundle) {
  TempDir dir;
  const auto copy = create_startup_probe_bundle(dir.path(), "/proc/self/exe", kUuid);
  ASSERT_TRUE(copy.ok()) << copy.error();
  // The filter keeps the child to the one reporting test. Without it the copy would run this test
  // too and start a child of its own.
  const std::string command = copy->string() + " --gtest_filter=ProbeBundleSelf.ReportsItsOwnBundle";
  FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  // A line longer than the buffer arrives in pieces, and appending them restores it.
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, child) != nullptr) output += buffer;
  // The status is 0 only if the child exited normally with code 0, so a failed expectation inside
  // the child fails here too.
  EXPECT_EQ(::pclose(child), 0);
  // The newline belongs to the match: without it a longer path that merely starts with this
  // directory would pass.
  EXPECT_THAT(output, ::testing::HasSubstr("inside=1 directory=" + dir.path().string() + "\n"));
}

// A login-item service that answers from a script and records the calls it gets.
struct ScriptedService {
  // Answers are taken from the front, one for each call, so a script must hold at least as many as
  // the code under test will ask for.
  std::deque<Status> statuses;
  std::deque<Set> sets;
  std::vector<std::string> calls;

  // Both callbacks keep a pointer to this object, so it must outlive the returned service and stay
  // where it is.
  LoginItemService service() {
    return {[this] {
              calls.push_back("status");
              Status next = std::move(statuses.front());
              statuses.pop_front();
              return next;
            },
            [this](bool enabled) {
              // Recorded before the answer is taken, so a refused call appears in the list as
              // well.
              calls.push_back(enabled ? "register" : "unregister");
              Set next = std::move(sets.front());
              sets.pop_front();
              return next;
            }};
  }
};

const State kAbsent = LoginItemState::NotRegistered;
const State kEnabled = LoginItemState::Enabled;
// Status and Set hold different values, so each has its own helper for building a failure.
Status fails(const char* text) { return err(std::string(text)); }
Set refused(const char* text) { return err(std::string(text)); }

// R1 and R2 are the answers to registering and unregistering, S1 and S2 the status reads that
// follow each of them.
TEST(LoginItemProbe, TheRoundTripRunsAllFourStepsAndDecidesInItsOrder) {
  const std::vector<std::string> pass = {"The owned synthetic login item was absent before testing.",
                                         "The system confirmed the synthetic app was enabled for launch at login.",
                                         "The synthetic login item is inactive after unregistering."};
  struct Case {
    const char* name;
    Set r1;
    Status s1;
    Set r2;
    Status s2;
    std::string expected;  // empty: the three lines
  };
  // S2's error wins over everything. Then comes an item still present, with R2's error before the
  // general text, then R1's error, S1's error, a state other than enabled, and R2's error last.
  // With approval pending, for example, R2 was refused too, but the item is gone, so the missing
  // approval is what gets reported.
  const std::vector<Case> cases = {
      {"all confirmed", {}, kEnabled, {}, kAbsent, ""},
      {"not found afterwards counts as removed", {}, kEnabled, {}, State(LoginItemState::NotFound), ""},
      {"S2 unreadable", refused("r1"), fails("s1"), refused("r2"), fails("s2"), "s2"},
      {"still present after unregistering", refused("r1"), kEnabled, {}, kEnabled,
       "The synthetic login item was not removed."},
      {"still present: R2's error first", refused("r1"), kEnabled, refused("r2"), kEnabled, "r2"},
      {"registration refused", refused("r1"), kAbsent, refused("r2"), kAbsent, "r1"},
      {"S1 unreadable", {}, fails("s1"), refused("r2"), kAbsent, "s1"},
      {"approval pending", {}, State(LoginItemState::RequiresApproval), refused("r2"), kAbsent,
       "The synthetic login item was removed, but startup approval was not confirmed."},
      {"unregistration refused, yet gone", {}, kEnabled, refused("r2"), kAbsent, "r2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The leading kAbsent answers the check made before registering; without it the round trip
    // would stop at the first read.
    ScriptedService script{{kAbsent, c.s1, c.s2}, {c.r1, c.r2}, {}};
    const auto result = run_login_item_probe(false, probe_bundle(), script.service());
    // The sequence is the same in every case: a refused registration may still have taken effect,
    // so unregistering and the last read must not be skipped.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"status", "register", "status", "unregister", "status"}));
    if (c.expected.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, pass);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

TEST(LoginItemProbe, APresentOrUnreadableItemIsLeftAlone) {
  const std::string refusal = "The synthetic login item must be absent before testing; existing items are preserved.";
  // The empty State stands for a status that names no known state. It is refused like a present
  // item, since absence was not shown.
  for (const State& before : {kEnabled, State(LoginItemState::RequiresApproval), State()}) {
    ScriptedService script{{before}, {}, {}};
    EXPECT_EQ(run_login_item_probe(false, probe_bundle(), script.service()).error(), refusal);
    // One read and no change: an item that existed before is neither registered again nor removed.
    EXPECT_EQ(script.calls, std::vector<std::string>{"status"});
  }
  ScriptedService unreadable{{fails("no service")}, {}, {}};
  EXPECT_EQ(run_login_item_probe(false, probe_bundle(), unreadable.service()).error(), "no service");

  // The script is empty because the bundle check has to come before even the first status read.
  ScriptedService untouched;
  const auto outside = run_login_item_probe(false, {"/opt/app", "/opt/app/tarnwick", "app.tarnwick.desktop"},
                                            untouched.service());
  EXPECT_EQ(outside.error(), "Only an owned synthetic startup probe bundle may change login items.");
  EXPECT_TRUE(untouched.calls.empty());
}

// Unlike the round trip, cleanup accepts an item that is already there, since removing it is its
// purpose.
TEST(LoginItemProbe, CleanupRemovesOnlyWhatIsThereAndConfirmsIt) {
  struct Case {
    const char* name;
    std::deque<Status> statuses;
    std::deque<Set> sets;
    std::vector<std::string> calls;
    std::string expected;  // empty: the one line
  };
  // An absent item is still read twice, because the closing confirmation is made either way. A
  // refused removal ends at once with its own error, so that case scripts no second status.
  const std::vector<Case> cases = {
      {"absent: nothing to do", {kAbsent, kAbsent}, {}, {"status", "status"}, ""},
      {"present: removed", {kEnabled, kAbsent}, {Set()}, {"status", "unregister", "status"}, ""},
      {"removal refused", {kEnabled}, {refused("r")}, {"status", "unregister"}, "r"},
      {"still there", {kEnabled, kEnabled}, {Set()}, {"status", "unregister", "status"},
       "The synthetic login item cleanup was not confirmed."},
      {"second read fails", {kAbsent, fails("s")}, {}, {"status", "status"}, "s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedService script{c.statuses, c.sets, {}};
    const auto result = run_login_item_probe(true, probe_bundle(), script.service());
    EXPECT_EQ(script.calls, c.calls);
    if (c.expected.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, std::vector<std::string>{"The synthetic login item is inactive."});
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

TEST(LoginItemProbe, RoundTripsTheBundlesOwnAutostartEntry) {
  TempDir dir;
  const auto autostart = dir.path() / "config" / "autostart";
  std::filesystem::create_directories(autostart);
  // Its name shares the start "app.tarnwick.desktop." with the probe's entry, so a removal that
  // matched by prefix would take it too.
  adapters_testing::write_file(autostart / "app.tarnwick.desktop.desktop", "the application's own entry");
  const auto copy = create_startup_probe_bundle(dir.path() / "probes", "/proc/self/exe", kUuid);
  ASSERT_TRUE(copy.ok()) << copy.error();
  const RunningBundle bundle = bundle_of(*copy);
  const LoginItemService service = bundle_login_item(bundle, autostart);

  const auto round_trip = run_login_item_probe(false, bundle, service);
  ASSERT_TRUE(round_trip.ok()) << round_trip.error();
  EXPECT_EQ(round_trip->size(), 3u);
  // Only the application's entry is left, so the entry the probe registered was really deleted
  // from the folder.
  EXPECT_EQ(adapters_testing::entries(autostart), std::vector<std::string>{"app.tarnwick.desktop.desktop"});

  // A registration left behind: the round trip keeps it, cleanup removes it.
  ASSERT_TRUE(service.set_enabled(true).ok());
  // The entry is named after the full bundle identifier, which keeps it apart from the
  // application's own.
  const auto entry = autostart / (kProbeId + ".desktop");
  const std::string left = adapters_testing::read_file(entry);
  EXPECT_FALSE(run_login_item_probe(false, bundle, service).ok());
  // Comparing the contents as well shows that the refused round trip did not rewrite the entry.
  EXPECT_EQ(adapters_testing::read_file(entry), left);
  const auto cleaned = run_login_item_probe(true, bundle, service);
  ASSERT_TRUE(cleaned.ok()) << cleaned.error();
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(adapters_testing::read_file(autostart / "app.tarnwick.desktop.desktop"), "the application's own entry");
}

// The read-back after registering throws: the registration is removed before the exception goes
// on, and only the probe's own entry is touched.
TEST(LoginItemProbe, AStepThatThrowsLeavesNoLoginItemBehind) {
  TempDir dir;
  const auto autostart = dir.path() / "autostart";
  std::filesystem::create_directories(autostart);
  const auto copy = create_startup_probe_bundle(dir.path() / "probes", "/proc/self/exe", kUuid);
  ASSERT_TRUE(copy.ok()) << copy.error();
  const RunningBundle bundle = bundle_of(*copy);
  const LoginItemService real = bundle_login_item(bundle, autostart);
  // Counts the status reads so that the first, the absence check, passes through and the second,
  // after registering, throws.
  int reads = 0;
  const LoginItemService throwing{[&]() -> Status {
                                    if (++reads == 2) throw std::runtime_error("status exploded");
                                    return real.status();
                                  },
                                  real.set_enabled};

  EXPECT_THROW(run_login_item_probe(false, bundle, throwing).ignore(), std::runtime_error);
  // No third read follows, so the item is removed on the way out without asking for its status
  // again.
  EXPECT_EQ(reads, 2);
  // Registration went through the real service, so an empty folder shows that an entry was written
  // and then removed.
  EXPECT_TRUE(adapters_testing::entries(autostart).empty());
}

}  // namespace
}  // namespace tarnwick::login_item
