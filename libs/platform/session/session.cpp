/*
 * Turns D-Bus signals into calls of one callback. The constructor starts a thread with its own
 * main context; run() connects to both buses there, subscribes, makes a round trip on each and
 * only then lets the constructor return. From then on the thread sits in the main loop, which
 * dispatches the static signal handlers, and those call fire(). The destructor posts a quit to
 * that loop and joins the thread, which drops subscriptions and connections on its way out, before
 * the loop and context are released.
 */
#include "platform/session/session.h"

#include <gio/gio.h>
#include <unistd.h>

#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::platform::session {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
// Limits each bus call, and so the wait in the constructor: two session look-ups and one round
// trip on the system bus plus one on the session bus come to at most 8 seconds, connecting not
// counted.
constexpr int kCallTimeoutMs = 2000;

// A private connection to the bus, or nullptr with the reason in `reason`.
GDBusConnection* connect(const std::optional<std::string>& address, GBusType type, std::string& reason) {
  GError* error = nullptr;
  gchar* resolved = nullptr;
  if (!address) {
    resolved = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
    if (resolved == nullptr) {
      reason = error != nullptr ? error->message : "no address";
      if (error != nullptr) g_error_free(error);
      return nullptr;
    }
  }
  // The message-bus flag makes GDBus introduce itself to the bus and receive a unique name;
  // without it the connection would be treated as a plain peer and bus traffic would not work.
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(address ? address->c_str() : resolved, flags,
                                                              nullptr, nullptr, &error);
  // Still null when the caller gave an address, which g_free accepts.
  g_free(resolved);
  if (error != nullptr) {
    reason = error->message;
    g_error_free(error);
  }
  return c;
}

}  // namespace

struct SessionLockObserver::State {
  Callback callback;
  BusAddresses buses;
  // Borrowed. Only run() writes to it, before it reports ready, so the stream is not used once the
  // constructor has returned.
  std::ostream* log = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  // Entries of one connection stand next to each other, because run() finishes with one bus before
  // starting the other; the shutdown relies on this to close each connection once.
  std::vector<std::pair<GDBusConnection*, guint>> subscriptions;
  std::thread thread;

  // Accepts both a null pointer and an empty function. It runs on the observer's thread, so a slow
  // callback holds up later signals and the join in the destructor.
  void fire() const {
    if (callback && *callback) (*callback)();
  }

  // One line on the log (standard error unless given).
  void say(const std::string& text) const {
    std::ostream& out = log != nullptr ? *log : std::cerr;
    out << (text + "\n") << std::flush;
  }

  static void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer self) {
    // Both the going-to-sleep (true) and the woken-up (false) edges lock.
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) static_cast<State*>(self)->fire();
  }

  static void on_screensaver(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer self) {
    // Locked (true) and unlocked (false) both lock.
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) static_cast<State*>(self)->fire();
  }

  static void on_session_properties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                    GVariant* parameters, gpointer self) {
    // The signal carries the interface name, the changed properties and the invalidated names. The
    // shape is checked first because child 1 may only be taken as a dictionary if it is one.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    GVariant* changed = g_variant_get_child_value(parameters, 1);
    // Stays TRUE when the look-up finds no boolean "Active", so a change to other properties does
    // not fire.
    gboolean active = TRUE;
    // Only the session becoming inactive (switched away from) locks.
    if (g_variant_lookup(changed, "Active", "b", &active) && !active) static_cast<State*>(self)->fire();
    g_variant_unref(changed);
  }

  // Call this on the thread that has pushed the context, since GDBus delivers to the context that
  // is the default at subscription. The handlers receive this object as a bare pointer, so it must
  // outlive the thread.
  void subscribe(GDBusConnection* c, const char* sender, const char* interface, const char* member,
                 const char* path, const char* arg0, GDBusSignalCallback handler) {
    const guint id = g_dbus_connection_signal_subscribe(c, sender, interface, member, path, arg0,
                                                        G_DBUS_SIGNAL_FLAGS_NONE, handler, this, nullptr);
    subscriptions.emplace_back(c, id);
  }

  // Returns a reply the caller must unref, or null on an error, a timeout or a reply that is not a
  // single object path. The error text is dropped, as the caller falls back to something else.
  static GVariant* call_manager(GDBusConnection* system, const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(system, kLogind, "/org/freedesktop/login1",
                                                  "org.freedesktop.login1.Manager", method, parameters,
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return reply;
  }

  // The object path of this process's logind session. A process started by the user's service
  // manager (as desktops launch applications) belongs to no session; it follows the user's
  // display session, which logind names "auto".
  static std::optional<std::string> own_session_path(GDBusConnection* system) {
    GVariant* reply =
        call_manager(system, "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(getpid())));
    if (reply == nullptr) reply = call_manager(system, "GetSession", g_variant_new("(s)", "auto"));
    if (reply == nullptr) return std::nullopt;
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // The path points into the reply, so it is copied before the reply is released.
    std::string out(path);
    g_variant_unref(reply);
    return out;
  }

  // A round trip to the bus: it answers in order, so once it replies the match rules and
  // name-owner look-ups sent before are in force and no event after start-up is missed.
  static void settle(GDBusConnection* c) {
    GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }

  // The promise lives in the constructor's frame and must not be touched after set_value(), when
  // that frame may be gone.
  void run(std::promise<void>& ready) {
    g_main_context_push_thread_default(context);
    std::string reason;
    GDBusConnection* system = connect(buses.system, G_BUS_TYPE_SYSTEM, reason);
    if (system == nullptr) say("Could not watch for sleep and session switches: " + reason);
    if (system != nullptr) {
      subscribe(system, kLogind, "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
                nullptr, on_prepare_for_sleep);
      // Without a session path only the switch-away event is lost; sleep and wake are still
      // watched.
      if (auto path = own_session_path(system)) {
        subscribe(system, kLogind, "org.freedesktop.DBus.Properties", "PropertiesChanged", path->c_str(),
                  "org.freedesktop.login1.Session", on_session_properties);
      }
      settle(system);
    }
    GDBusConnection* session = connect(buses.session, G_BUS_TYPE_SESSION, reason);
    if (session == nullptr) say("Could not watch for the screen lock: " + reason);
    if (session != nullptr) {
      subscribe(session, "org.freedesktop.ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", nullptr,
                nullptr, on_screensaver);
      subscribe(session, "org.gnome.ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", nullptr, nullptr,
                on_screensaver);
      settle(session);
    }
    // Signals that arrive between this and the loop's start wait in the context and are dispatched
    // once it runs.
    ready.set_value();
    g_main_loop_run(loop);

    // Every subscription goes before its connection's reference does.
    for (auto& [c, id] : subscriptions) g_dbus_connection_signal_unsubscribe(c, id);
    GDBusConnection* last = nullptr;
    // With both buses and a session path the list is system, system, session, session, so the
    // first and third entries close a connection. Each connected bus has at least one entry, so no
    // reference is left over.
    for (auto& [c, id] : subscriptions) {
      if (c != last) {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
        last = c;
      }
    }
    // Let pending unsubscribe notifications run before the context goes away.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  }
};

SessionLockObserver::SessionLockObserver(Callback callback, BusAddresses buses, std::ostream* log)
    : state_(std::make_unique<State>()) {
  state_->callback = std::move(callback);
  state_->buses = std::move(buses);
  state_->log = log;
  state_->context = g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, FALSE);
  std::promise<void> ready;
  auto started = ready.get_future();
  state_->thread = std::thread([this, &ready] { state_->run(ready); });
  started.wait();
}

// Must not run from inside the callback, because the thread would then join itself.
SessionLockObserver::~SessionLockObserver() {
  // The quit is posted as work for the context. Called directly, it would be lost if the thread
  // had reported ready but not yet entered the loop.
  g_main_context_invoke(
      state_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop);
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

// The observer is built before the lock is taken, so a slow bus does not block other callers.
// Nothing removes an entry, so observers last until static destruction.
void observe_session_lock(Callback callback) {
  static std::mutex mutex;
  static std::vector<std::unique_ptr<SessionLockObserver>> observers;
  auto observer = std::make_unique<SessionLockObserver>(std::move(callback));
  std::lock_guard lock(mutex);
  observers.push_back(std::move(observer));
}

}  // namespace tarnwick::platform::session
