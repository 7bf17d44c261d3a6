// Locks the vault on the system events that should lock it: sleep, wake, the user session
// becoming inactive (switched away), and the screen locking or unlocking. Here these come
// from logind (system bus) and the screen saver (session bus). Without one of the buses it
// says so once ("Could not watch ...") and listens on the other.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::platform::session {

using Callback = std::shared_ptr<const std::function<void()>>;

// D-Bus addresses to listen on; nullopt means the standard system or session bus.
struct BusAddresses {
  std::optional<std::string> system;
  std::optional<std::string> session;
};

// Listens on a thread of its own and calls the callback once per event, from that thread.
// Signals are accepted only from the owners of the logind and screen-saver names.
class SessionLockObserver {
 public:
  // `log` receives the lines about a missing bus; standard error when none is given.
  explicit SessionLockObserver(Callback callback, BusAddresses buses = {}, std::ostream* log = nullptr);
  ~SessionLockObserver();
  SessionLockObserver(const SessionLockObserver&) = delete;
  SessionLockObserver& operator=(const SessionLockObserver&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Registers an observer for the life of the process.
void observe_session_lock(Callback callback);

}  // namespace tarnwick::platform::session
