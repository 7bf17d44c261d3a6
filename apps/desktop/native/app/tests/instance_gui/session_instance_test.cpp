// The application's name on a private session bus: the first start runs, a later one is handed
// to it, and the ways a later start meets an owner that cannot take it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/assembly/session_instance.h"
#include "testing/private_bus.h"

namespace tarnwick::desktop {
namespace {

constexpr std::string_view kIdentifier = "app.tarnwick.desktop";
using Role = SessionInstance::Role;
using Outcome = SessionInstance::Outcome;

// A reopen handler that records each startup id and answers `outcome`.
SessionInstance::Reopen recording(std::vector<std::string>& ids, Outcome outcome = {}) {
  return [&ids, outcome](const std::string& id) {
    ids.push_back(id);
    return outcome;
  };
}

// A later start runs on a thread of its own, as it would in a process of its own, while this
// thread runs the main context that serves the running instance's method.
struct LaterStart {
  std::optional<Result<std::unique_ptr<SessionInstance>, std::string>> outcome;
  std::atomic<bool> done{false};
  std::thread thread;

  explicit LaterStart(std::string startup_id)
      : thread([this, id = std::move(startup_id)] {
          outcome.emplace(SessionInstance::claim(kIdentifier, id));
          done = true;
          g_main_context_wakeup(nullptr);
        }) {}
  ~LaterStart() {
    if (thread.joinable()) thread.join();
  }
  // Runs the main context, waiting for its events, until `until` holds; false after a minute.
  static bool serve_until(const std::function<bool()>& until) {
    bool late = false;
    const guint guard = g_timeout_add_seconds(
        60,
        +[](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &late);
    while (!until() && !late) g_main_context_iteration(nullptr, TRUE);
    if (!late) g_source_remove(guard);
    return !late;
  }
  // Runs the main context until the start has its outcome.
  void serve_until_done() {
    serve_until([this] { return done.load(); });
    thread.join();
  }
  Role role() const { return outcome->value()->role(); }
};

class SessionInstanceTest : public ::testing::Test {
 protected:
  testing::PrivateBus bus_;  // also made the process's session bus
};

TEST_F(SessionInstanceTest, ALaterStartIsHandedToTheRunningInstanceWithItsStartupId) {
  EXPECT_EQ(SessionInstance::bus_name(kIdentifier), "app.tarnwick.desktop");
  EXPECT_EQ(SessionInstance::object_path(kIdentifier), "/app/tarnwick/desktop");
  EXPECT_EQ(SessionInstance::object_path("app.tarnwick.desktop-beta"), "/app/tarnwick/desktop_beta");

  auto running = SessionInstance::claim(kIdentifier, "");
  ASSERT_TRUE(running.ok()) << running.error();
  ASSERT_EQ(running.value()->role(), Role::Running);
  std::vector<std::string> reopened;
  running.value()->serve(recording(reopened));

  struct Case {
    std::string sent, received;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"panel-1234-host-tarnwick-0_TIME4711", "panel-1234-host-tarnwick-0_TIME4711"},
      // Outside text is passed on only as a startup id can be.
      {"two words_TIME1", ""},
      {"line\nbreak", ""},
      {std::string(SessionInstance::kMaxStartupId + 1, 'x'), ""},
      {std::string(SessionInstance::kMaxStartupId, 'x'), std::string(SessionInstance::kMaxStartupId, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent.substr(0, 40));
    reopened.clear();
    LaterStart later(c.sent);
    later.serve_until_done();
    ASSERT_TRUE(later.outcome->ok()) << later.outcome->error();
    EXPECT_EQ(later.role(), Role::HandedOver);
    EXPECT_EQ(reopened, std::vector<std::string>{c.received}) << "the running instance took it once";
  }
}

TEST_F(SessionInstanceTest, AStartThatArrivesBeforeServingIsPassedOnOnceServed) {
  auto running = SessionInstance::claim(kIdentifier, "");
  ASSERT_TRUE(running.ok());
  LaterStart later("early_TIME7");
  SessionInstance& instance = *running.value();
  ASSERT_TRUE(LaterStart::serve_until([&] { return later.done || instance.unanswered() > 0; }));
  EXPECT_FALSE(later.done) << "answered while the application is still being built";

  std::vector<std::string> reopened;
  instance.serve(recording(reopened));
  EXPECT_TRUE(reopened.empty()) << "never inside serve()";
  later.serve_until_done();
  ASSERT_TRUE(later.outcome->ok()) << later.outcome->error();
  EXPECT_EQ(later.role(), Role::HandedOver);
  EXPECT_EQ(reopened, std::vector<std::string>{"early_TIME7"});
  EXPECT_EQ(instance.unanswered(), 0u);
}

TEST_F(SessionInstanceTest, TheNextStartRunsOnceTheRunningInstanceIsGone) {
  auto first = SessionInstance::claim(kIdentifier, "");
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first.value()->role(), Role::Running);
  first.value().reset();
  auto next = SessionInstance::claim(kIdentifier, "");
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next.value()->role(), Role::Running);
}

// A later start reaches an instance that will show no window: its loop has ended and it waits for
// its threads, or it fails before its loop. The call is not answered as taken; once the instance
// is gone the later start is told that the owner left, claims the name again and runs.
TEST_F(SessionInstanceTest, AStartThatMeetsAQuittingInstanceRunsInItsPlace) {
  for (const bool served : {true, false}) {
    SCOPED_TRACE(served ? "its loop ended" : "it failed before its loop");
    auto quitting = SessionInstance::claim(kIdentifier, "");
    ASSERT_TRUE(quitting.ok());
    ASSERT_EQ(quitting.value()->role(), Role::Running);
    if (served) {
      quitting.value()->serve([](const std::string&) {
        ADD_FAILURE() << "a quitting instance serves nothing";
        return Outcome{};
      });
      quitting.value()->serve({});
    }
    LaterStart later("");
    SessionInstance& instance = *quitting.value();
    ASSERT_TRUE(LaterStart::serve_until([&] { return later.done || instance.unanswered() > 0; }));
    EXPECT_FALSE(later.done) << "told it was handed over to an instance that shows nothing";
    quitting.value().reset();
    later.serve_until_done();
    ASSERT_TRUE(later.outcome->ok()) << later.outcome->error();
    EXPECT_EQ(later.role(), Role::Running);
  }
}

// A reopen that meets the turn in which the instance decides to quit: declined once quitting has
// begun, or taken earlier in that turn. Neither is answered as taken: the instance is going with
// whatever it showed, so the later start runs by itself once it is gone.
TEST_F(SessionInstanceTest, AReopenInTheTurnOfAQuitLeavesTheLaterStartToRunByItself) {
  for (const bool declined : {true, false}) {
    SCOPED_TRACE(declined ? "declined, quitting had begun" : "taken, then the quit in the same turn");
    auto quitting = SessionInstance::claim(kIdentifier, "");
    ASSERT_TRUE(quitting.ok());
    SessionInstance& instance = *quitting.value();
    std::vector<std::string> reopened;
    instance.serve(recording(reopened, declined ? Outcome{Outcome::Kind::Declined, {}} : Outcome{}));
    LaterStart later("");
    ASSERT_TRUE(LaterStart::serve_until([&] { return later.done || !reopened.empty(); }));
    // The quit is decided later in the turn that passed the reopen on: the loop ends, and serving
    // stops before the context turns again.
    instance.serve({});
    // A second of turns, in which an answer would go out and reach the later start.
    const auto turning = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!later.done && std::chrono::steady_clock::now() < turning) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(later.done) << "told it was handed over to an instance that is quitting";
    EXPECT_EQ(instance.unanswered(), 1u);
    EXPECT_EQ(reopened.size(), 1u);
    quitting.value().reset();
    later.serve_until_done();
    ASSERT_TRUE(later.outcome->ok()) << later.outcome->error();
    EXPECT_EQ(later.role(), Role::Running);
  }
}

// The instance took the start but could not show its window: the later start fails and says why,
// rather than ending as handed over with nothing on the screen.
TEST_F(SessionInstanceTest, AReopenThatCouldNotShowTheWindowFailsTheLaterStart) {
  auto running = SessionInstance::claim(kIdentifier, "");
  ASSERT_TRUE(running.ok());
  std::vector<std::string> reopened;
  running.value()->serve(
      recording(reopened, {Outcome::Kind::Failed, "Could not reopen the main window: window not found"}));
  LaterStart later("");
  later.serve_until_done();
  ASSERT_FALSE(later.outcome->ok());
  EXPECT_EQ(later.outcome->error(),
            "The running instance could not show its window: Could not reopen the main window: window not found");
  EXPECT_EQ(reopened.size(), 1u);
  EXPECT_EQ(running.value()->unanswered(), 0u);
}

// An instance that holds the name but starts slowly, past the bus's usual 25 s reply limit: the
// later start waits for it and is handed over, one start with one outcome.
TEST_F(SessionInstanceTest, ALaterStartWaitsForASlowStartingOwner) {
  auto slow = SessionInstance::claim(kIdentifier, "");
  ASSERT_TRUE(slow.ok());
  LaterStart later("slow_TIME9");
  // The owner's main context does not run while it builds its application.
  const auto building = std::chrono::steady_clock::now() + std::chrono::seconds(27);
  while (std::chrono::steady_clock::now() < building && !later.done)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_FALSE(later.done) << (later.outcome->ok() ? "handed over" : later.outcome->error());
  std::vector<std::string> reopened;
  slow.value()->serve(recording(reopened));
  later.serve_until_done();
  ASSERT_TRUE(later.outcome->ok()) << later.outcome->error();
  EXPECT_EQ(later.role(), Role::HandedOver);
  EXPECT_EQ(reopened, std::vector<std::string>{"slow_TIME9"});
}

// Another program holds the name and serves no such method: the start fails with the reason
// rather than opening the vault beside it.
TEST_F(SessionInstanceTest, AnOwnerThatDoesNotTakeTheStartFailsIt) {
  GDBusConnection* other = g_dbus_connection_new_for_address_sync(
      bus_.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "app.tarnwick.desktop", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);

  auto start = SessionInstance::claim(kIdentifier, "");
  ASSERT_FALSE(start.ok());
  EXPECT_EQ(start.error().rfind("The running instance did not take the start: ", 0), 0u) << start.error();
  g_dbus_connection_close_sync(other, nullptr, nullptr);
  g_object_unref(other);
}

TEST(SessionInstance, WithoutASessionBusEveryStartRuns) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnwick-no-bus", 1);
  for (int start = 0; start < 2; ++start) {
    auto claimed = SessionInstance::claim(kIdentifier, "");
    ASSERT_TRUE(claimed.ok());
    EXPECT_EQ(claimed.value()->role(), Role::Unclaimed);
  }
}

}  // namespace
}  // namespace tarnwick::desktop
