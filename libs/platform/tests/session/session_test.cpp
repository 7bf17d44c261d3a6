/*
 * Checks which desktop signals make a SessionLockObserver call its callback, using two private
 * D-Bus daemons instead of the machine's own. The test thread emits signals through FakeServices,
 * whose own thread answers the observer's method calls, and Counter turns the resulting callbacks
 * into something the test can wait for. The services must be up before an observer is built. Each
 * observer is declared after the counter, log and services it uses, so it is destroyed before
 * them.
 */
#include "platform/session/session.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace tarnwick::platform::session {
namespace {

// The fake logind answers with this path and session_active emits on it by default, so both must
// stay the same object.
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_7";

// Counts callback calls and lets the test wait for a number of them without sleeping.
struct Counter {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;

  Callback callback() {
    // The callback holds a bare pointer to this Counter, so the Counter must outlive every copy of
    // it.
    return std::make_shared<const std::function<void()>>([this] {
      std::lock_guard lock(mutex);
      ++calls;
      changed.notify_all();
    });
  }
  // The count is cumulative and a larger one also passes, so a test that must rule out extra calls
  // compares value() as well. False means ten seconds went by.
  bool wait_for(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= n; });
  }
  int value() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// Opens a separate connection on each call, unlike the shared one from g_bus_get, so each caller
// gets its own unique bus name. The result is null on failure, and the caller owns the reference.
GDBusConnection* connect(const char* address) {
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  return g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
}

bool own_name(GDBusConnection* c, const char* name) {
  // The call consumes the floating argument tuple, which leaves only the reply to release.
  GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply == nullptr) return false;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  return result == 1;  // primary owner
}

// A null destination broadcasts the signal. The flush returns once the message is written out, not
// once a receiver has handled it, so tests still have to wait on a Counter.
void emit(GDBusConnection* c, const char* path, const char* interface, const char* member, GVariant* args) {
  g_dbus_connection_emit_signal(c, nullptr, path, interface, member, args, nullptr);
  g_dbus_connection_flush_sync(c, nullptr, nullptr);
}

// A stand-in logind on the "system" bus and a screen saver on the "session" bus, served
// from a thread of their own so the observer's start-up call can be answered.
class FakeServices {
 public:
  explicit FakeServices(bool in_session = true) : in_session_(in_session) {
    system_.reset(g_test_dbus_new(G_TEST_DBUS_NONE));
    g_test_dbus_up(system_.get());
    session_.reset(g_test_dbus_new(G_TEST_DBUS_NONE));
    g_test_dbus_up(session_.get());
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Holds the constructor back until the names are requested and the object is registered. It
    // also makes the connection pointers written on the thread visible to the test thread.
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      // Must come before the object is registered: GDBus delivers method calls to the context that
      // is the thread's default at that moment, and only this one is run by loop_.
      g_main_context_push_thread_default(context_);
      logind_ = connect(system_address());
      screensaver_ = connect(session_address());
      own_name(logind_, "org.freedesktop.login1");
      own_name(screensaver_, "org.freedesktop.ScreenSaver");
      static const char* kXml =
          "<node><interface name='org.freedesktop.login1.Manager'>"
          "<method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
          "<method name='GetSession'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
          "</interface></node>";
      info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
             GDBusMethodInvocation* invocation, gpointer self) {
            // A process started by the user's service manager is in no login session of its
            // own; logind then names the user's display session as "auto".
            const bool in_session = static_cast<FakeServices*>(self)->in_session_;
            const bool by_pid = g_strcmp0(method, "GetSessionByPID") == 0;
            const gchar* id = nullptr;
            // Only GetSession carries a string. "&s" borrows it from args, so it must not be
            // freed.
            if (!by_pid) g_variant_get(args, "(&s)", &id);
            // With in_session_ false, GetSessionByPID gets the error while GetSession("auto")
            // still gets the path; any other id is refused in both modes. The PID itself is not
            // looked at.
            if (by_pid ? in_session : g_strcmp0(id, "auto") == 0) {
              g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSessionPath));
            } else {
              g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.login1.NoSessionForPID",
                                                         "PID does not belong to any known session");
            }
          },
          nullptr, nullptr, {}};
      g_dbus_connection_register_object(logind_, "/org/freedesktop/login1", info_->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // The loop is not running yet, but a call arriving now waits in the context until it is.
      ready.set_value();
      g_main_loop_run(loop_);
      g_object_unref(logind_);
      g_object_unref(screensaver_);
      g_dbus_node_info_unref(info_);
      g_main_context_pop_thread_default(context_);
    });
    started.wait();
  }
  ~FakeServices() {
    // The quit is queued to run inside the loop. Called directly before g_main_loop_run had begun,
    // it would be lost and the join below would hang.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // The thread uses the loop, the context and both connections until it ends, so they and the
    // daemons are let go only afterwards.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_test_dbus_down(session_.get());
    g_test_dbus_down(system_.get());
  }

  const char* system_address() { return g_test_dbus_get_bus_address(system_.get()); }
  const char* session_address() { return g_test_dbus_get_bus_address(session_.get()); }
  BusAddresses buses() { return {system_address(), session_address()}; }

  void sleep_edge(bool sleeping) {
    emit(logind_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
         g_variant_new("(b)", sleeping));
  }
  void session_active(bool active, const char* path = kSessionPath) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "Active", g_variant_new_boolean(active));
    // For false this sends the interface name, {"Active": false} and, from the nullptr, an empty
    // list of invalidated properties. g_variant_new also consumes the builder.
    emit(logind_, path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
         g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr));
  }
  void screen_locked(bool locked) {
    emit(screensaver_, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
         g_variant_new("(b)", locked));
  }

 private:
  struct TestDBusDeleter {
    // Only drops the reference; the daemon is stopped by g_test_dbus_down in the destructor.
    void operator()(GTestDBus* bus) const { g_object_unref(bus); }
  };
  std::unique_ptr<GTestDBus, TestDBusDeleter> system_;
  std::unique_ptr<GTestDBus, TestDBusDeleter> session_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* logind_ = nullptr;
  GDBusConnection* screensaver_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  // Set before the thread starts and not changed afterwards, so the handler reads it without a
  // lock.
  bool in_session_ = true;
  std::thread thread_;
};

TEST(SessionLockObserver, EachOfTheFiveEventsCallsOnce) {
  FakeServices services;
  Counter counter;
  SessionLockObserver observer(counter.callback(), services.buses());

  // Waiting after each event ties it to its own call; a single wait for five could let one event
  // counted twice hide another that was missed.
  services.sleep_edge(true);
  ASSERT_TRUE(counter.wait_for(1));
  services.sleep_edge(false);
  ASSERT_TRUE(counter.wait_for(2));
  services.session_active(false);
  ASSERT_TRUE(counter.wait_for(3));
  services.screen_locked(true);
  ASSERT_TRUE(counter.wait_for(4));
  services.screen_locked(false);
  ASSERT_TRUE(counter.wait_for(5));

  // Not locking events: the session becoming active, another user's session. A marker
  // event after them proves they were delivered (in order) and ignored.
  services.session_active(true);
  services.session_active(false, "/org/freedesktop/login1/session/_99");
  services.sleep_edge(true);
  ASSERT_TRUE(counter.wait_for(6));
  EXPECT_EQ(counter.value(), 6);
}

// Once the observer exists it listens: events sent the moment it was made are not lost.
TEST(SessionLockObserver, ListensAsSoonAsItExists) {
  // Every round builds new buses and a new observer, because the gap being tested exists only at
  // start-up.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    FakeServices services;
    Counter counter;
    SessionLockObserver observer(counter.callback(), services.buses());
    services.screen_locked(true);
    services.session_active(false);
    // The two signals travel over different buses, so their order is open and only the total is
    // checked.
    ASSERT_TRUE(counter.wait_for(2));
  }
}

TEST(SessionLockObserver, OutsideALoginSessionFollowsTheDisplaySession) {
  // The PID lookup now fails, so the path used below can be learned only by asking for "auto".
  FakeServices services(/*in_session=*/false);
  Counter counter;
  SessionLockObserver observer(counter.callback(), services.buses());
  services.session_active(false);
  ASSERT_TRUE(counter.wait_for(1));
}

TEST(SessionLockObserver, IgnoresSignalsFromOtherSenders) {
  FakeServices services;
  Counter counter;
  SessionLockObserver observer(counter.callback(), services.buses());

  GDBusConnection* impostor = connect(services.system_address());
  ASSERT_NE(impostor, nullptr);
  // Same path, interface, member and argument as sleep_edge(true), so the sender is all that tells
  // them apart.
  emit(impostor, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
       g_variant_new("(b)", TRUE));
  g_object_unref(impostor);
  services.sleep_edge(true);  // marker from the real owner, on the same bus
  ASSERT_TRUE(counter.wait_for(1));
  EXPECT_EQ(counter.value(), 1);
}

// Without a bus the observer says once which watch it cannot keep, and goes on with the other.
TEST(SessionLockObserver, SaysOnceWhichBusIsMissing) {
  const std::string nowhere = "unix:path=/nonexistent/tarnwick-bus";
  {
    Counter counter;
    // The inner braces destroy the observer before its log is read.
    std::ostringstream log;
    { SessionLockObserver observer(counter.callback(), {nowhere, nowhere}, &log); }
    // The pattern must match the whole log and [^\n]+ cannot cross a line end, so a repeated
    // message fails too.
    EXPECT_THAT(log.str(), ::testing::MatchesRegex("Could not watch for sleep and session switches: [^\n]+\n"
                                                   "Could not watch for the screen lock: [^\n]+\n"));
    EXPECT_EQ(counter.value(), 0);
  }
  // The session bus alone: the screen lock is still watched, and only the system bus is named.
  FakeServices services;
  Counter counter;
  std::ostringstream log;
  SessionLockObserver observer(counter.callback(), {nowhere, services.session_address()}, &log);
  EXPECT_THAT(log.str(), ::testing::MatchesRegex("Could not watch for sleep and session switches: [^\n]+\n"));
  services.screen_locked(true);
  EXPECT_TRUE(counter.wait_for(1));
}

}  // namespace
}  // namespace tarnwick::platform::session
