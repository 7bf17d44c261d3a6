// A private D-Bus daemon for one test process, and a gnome-keyring daemon on it.
#pragma once

#include <gio/gio.h>

#include <string>

namespace tarnwick::platform::testing {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  std::string address() const;
  // Waits for a well-known name to get an owner; false after ten seconds.
  bool wait_for_name(const char* name) const;

 private:
  GTestDBus* bus_;
};

// gnome-keyring's Secret Service component with a fresh login keyring, unlocked, in a
// temporary home folder.
class KeyringDaemon {
 public:
  explicit KeyringDaemon(const PrivateBus& bus);
  ~KeyringDaemon();
  bool started() const { return pid_ > 0; }

 private:
  std::string home_;
  GPid pid_ = 0;
};

}  // namespace tarnwick::platform::testing
