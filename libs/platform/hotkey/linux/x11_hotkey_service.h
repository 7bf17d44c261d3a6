// Global hot keys on X11: passive key grabs on the root window, made and released on an X
// connection and thread of their own, so that neither a registration nor a key press ever
// needs the GTK main thread (and a press never waits for a registration in progress).
//
// A combination is grabbed with and without Caps Lock and Num Lock, so that neither lock
// stops it. Another X client that holds the combination makes the grab fail with the
// server's BadAccess, which comes back to the call itself (checked XCB requests), whatever
// the process's Xlib error handler is at that moment. Auto-repeat is reported as one press.
//
// Open the service after GTK has set up its display (see platform/x11/error_trap.h).
#pragma once

#include <memory>
#include <string>

#include "platform/hotkey/hotkey_service.h"

namespace tarnwick::platform {

class X11HotKeyService final : public HotKeyService {
 public:
  // `display` empty: $DISPLAY. An English reason when the display cannot be opened.
  static Result<std::unique_ptr<X11HotKeyService>, std::string> open(const std::string& display = {});
  // Ends the thread and closes the connection, which releases every grab.
  ~X11HotKeyService() override;

  struct Impl;

 protected:
  Result<void, std::string> backend_register(const HotKey& hot_key) override;
  Result<void, std::string> backend_unregister(const HotKey& hot_key) override;

 private:
  X11HotKeyService();
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick::platform
