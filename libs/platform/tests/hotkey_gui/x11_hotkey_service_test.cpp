// Global hot keys against a private Xvfb, pressed by another program (xdotool) and contested
// by another X client.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/hotkey/linux/x11_hotkey_service.h"
#include "platform/x11/error_trap.h"
#include "testing/xvfb_display.h"

namespace tarnwick::platform {
namespace {

using tarnwick::testing::eventually;

// Takes the parse result's value without checking it, so it is only for accelerator literals that
// are known to parse.
HotKey key(const char* text) { return parse_accelerator(text).value(); }

// What the handler saw, from the service's thread.
struct Seen {
  // Guards events: the handler appends on the service's thread while the test thread polls size()
  // and takes copies.
  std::mutex mutex;
  std::vector<std::pair<std::string, HotKeyState>> events;
  void add(const HotKey& h, HotKeyState s) {
    std::lock_guard lock(mutex);
    events.emplace_back(canonical_text(h), s);
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  // Returns a copy made under the lock, so a test can compare the whole sequence while the handler
  // goes on appending.
  std::vector<std::pair<std::string, HotKeyState>> copy() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// Another X client that grabs keys for itself; its errors are recorded instead of ending
// the test.
class OtherClient {
 public:
  // Xlib's default error handler ends the process, so the connection is registered with a callback
  // that only stores the error code. The callback captures this, so the object has to stay where
  // it was constructed.
  explicit OtherClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_) x11::register_connection(display_, [this](const XErrorEvent& e) { error_ = e.error_code; });
  }
  ~OtherClient() {
    if (!display_) return;
    // XCloseDisplay syncs with the server and can still deliver errors, so the connection is
    // unregistered only afterwards.
    XCloseDisplay(display_);
    x11::unregister_connection(display_);
  }
  bool opened() const { return display_ != nullptr; }
  // True when the server gave this client the grab.
  bool grab(KeySym sym, unsigned modifiers) {
    // XGrabKey has no reply; a refusal arrives later as an error event. Clearing error_ first
    // forgets earlier failures, and XSync waits until the server has handled the grab and the
    // callback has run, so error_ then speaks for this grab alone.
    error_ = 0;
    XGrabKey(display_, XKeysymToKeycode(display_, sym), modifiers, DefaultRootWindow(display_), False,
             GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    return error_ == 0;
  }
  void ungrab(KeySym sym, unsigned modifiers) {
    XUngrabKey(display_, XKeysymToKeycode(display_, sym), modifiers, DefaultRootWindow(display_));
    // Without this sync the request could still sit in the output buffer when the service tries
    // the same grab over its own connection.
    XSync(display_, False);
  }

 private:
  Display* display_;
  int error_ = 0;
};

class X11HotKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.started()) << "Xvfb did not start";
    auto opened = X11HotKeyService::open(xvfb.name());
    ASSERT_TRUE(opened.ok()) << opened.error();
    service = std::move(opened).value();
    subscription = service->subscribe([this](const HotKey& h, HotKeyState s) { seen.add(h, s); });
  }
  void press(const std::string& keys) { ASSERT_EQ(xvfb.run({"xdotool", "key", keys}).exit_code, 0); }

  // Members are destroyed in reverse order: the subscription goes first, while seen and the
  // service still exist, and the X server goes last.
  tarnwick::testing::XvfbDisplay xvfb;
  std::unique_ptr<X11HotKeyService> service;
  Seen seen;
  HotKeyService::Subscription subscription;
};

TEST_F(X11HotKeys, PressAndReleaseReachTheHandlerWhateverTheLocks) {
  ASSERT_TRUE(service->register_hot_key(key("Ctrl+Shift+K")).ok());
  ASSERT_TRUE(service->register_hot_key(key("Alt+Super+F5")).ok());
  press("ctrl+shift+k");
  ASSERT_TRUE(eventually([&] { return seen.size() == 2; }));
  // Both locks stay on from here to the end of the test. An X grab matches the exact modifier
  // state, lock bits included, so a grab for the bare combination alone would miss these presses.
  press("Num_Lock");
  press("Caps_Lock");
  press("alt+super+F5");
  ASSERT_TRUE(eventually([&] { return seen.size() == 4; }));
  press("ctrl+k");  // not a registered combination
  press("ctrl+shift+l");
  press("ctrl+shift+k");
  ASSERT_TRUE(eventually([&] { return seen.size() == 6; }));
  using S = HotKeyState;
  EXPECT_EQ(seen.copy(),
            (std::vector<std::pair<std::string, HotKeyState>>{{"shift+control+KeyK", S::Pressed},
                                                              {"shift+control+KeyK", S::Released},
                                                              {"alt+super+F5", S::Pressed},
                                                              {"alt+super+F5", S::Released},
                                                              {"shift+control+KeyK", S::Pressed},
                                                              {"shift+control+KeyK", S::Released}}));

  // Once released, the combination no longer reaches the handler.
  ASSERT_TRUE(service->unregister(key("Ctrl+Shift+K")).ok());
  // The second press serves as a marker. Waiting for "no event" proves nothing, but if the first
  // press had still been delivered, index 6 would hold shift+control+KeyK instead of alt+super+F5.
  press("ctrl+shift+k");
  press("alt+super+F5");
  ASSERT_TRUE(eventually([&] { return seen.size() == 8; }));
  EXPECT_EQ(seen.copy()[6].first, "alt+super+F5");
}

TEST_F(X11HotKeys, ACombinationAnotherClientHoldsIsRefusedUntilItLetsGo) {
  OtherClient other(xvfb.name());
  ASSERT_TRUE(other.opened());
  ASSERT_TRUE(other.grab(XK_j, ControlMask | Mod1Mask));

  auto refused = service->register_hot_key(key("Ctrl+Alt+J"));
  ASSERT_FALSE(refused.ok());
  // rfind with position 0 tests for a prefix, so the message may go on after the error name.
  EXPECT_EQ(refused.error().rfind("The X server refused to grab control+alt+KeyJ: BadAccess", 0), 0u)
      << refused.error();
  EXPECT_FALSE(service->is_registered(key("Ctrl+Alt+J")));

  other.ungrab(XK_j, ControlMask | Mod1Mask);
  ASSERT_TRUE(service->register_hot_key(key("Ctrl+Alt+J")).ok());
  // Now ours: the other client is refused, until the service lets go.
  EXPECT_FALSE(other.grab(XK_j, ControlMask | Mod1Mask));
  ASSERT_TRUE(service->unregister(key("Ctrl+Alt+J")).ok());
  // Tried with no wait after unregister, so the service's ungrab must have reached the server by
  // the time unregister returns.
  EXPECT_TRUE(other.grab(XK_j, ControlMask | Mod1Mask));
}

}  // namespace
}  // namespace tarnwick::platform
