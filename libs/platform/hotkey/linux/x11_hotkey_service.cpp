#include "platform/hotkey/linux/x11_hotkey_service.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>
#include <vector>

#include "platform/x11/connection_thread.h"
#include "platform/x11/error_trap.h"

namespace tarnwick::platform {
namespace {

// clang-format off
constexpr std::array<KeySym, kKeyCount> kKeySyms = {
  XK_a, XK_b, XK_c, XK_d, XK_e, XK_f, XK_g, XK_h, XK_i, XK_j, XK_k, XK_l, XK_m,
  XK_n, XK_o, XK_p, XK_q, XK_r, XK_s, XK_t, XK_u, XK_v, XK_w, XK_x, XK_y, XK_z,
  XK_0, XK_1, XK_2, XK_3, XK_4, XK_5, XK_6, XK_7, XK_8, XK_9,
  XK_grave, XK_minus, XK_equal, XK_bracketleft, XK_bracketright, XK_backslash, XK_semicolon,
  XK_apostrophe, XK_comma, XK_period, XK_slash,
  XK_F1, XK_F2, XK_F3, XK_F4, XK_F5, XK_F6, XK_F7, XK_F8, XK_F9, XK_F10, XK_F11, XK_F12,
  XK_F13, XK_F14, XK_F15, XK_F16, XK_F17, XK_F18, XK_F19, XK_F20, XK_F21, XK_F22, XK_F23, XK_F24,
  XK_Up, XK_Down, XK_Left, XK_Right,
  XK_Tab, XK_Return, XK_space, XK_Escape, XK_BackSpace, XK_Delete, XK_Insert, XK_Home, XK_End,
  XK_Page_Up, XK_Page_Down,
  XK_Caps_Lock, XK_Num_Lock, XK_Scroll_Lock, XK_Print, XK_Pause,
  XK_KP_0, XK_KP_1, XK_KP_2, XK_KP_3, XK_KP_4, XK_KP_5, XK_KP_6, XK_KP_7, XK_KP_8, XK_KP_9,
  XK_KP_Add, XK_KP_Subtract, XK_KP_Multiply, XK_KP_Divide, XK_KP_Decimal, XK_KP_Enter, XK_KP_Equal,
  XF86XK_AudioRaiseVolume, XF86XK_AudioLowerVolume, XF86XK_AudioMute,
  XF86XK_AudioPlay, XF86XK_AudioPause, XF86XK_AudioPlay, XF86XK_AudioStop, XF86XK_AudioNext, XF86XK_AudioPrev,
};
// clang-format on

constexpr std::string_view kConnectionLost = "The X display connection was lost.";

}  // namespace

struct X11HotKeyService::Impl {
  Display* display = nullptr;
  // The same connection seen through XCB, for the grabs (see grab()).
  xcb_connection_t* xcb = nullptr;
  Window root = 0;
  std::function<void(const HotKey&, HotKeyState)> deliver;

  x11::ConnectionThread connection;

  // Everything below belongs to the X thread (open() runs before it starts).
  unsigned alt_mask = Mod1Mask;
  unsigned super_mask = Mod4Mask;
  unsigned num_lock_mask = 0;
  struct Grab {
    HotKey hot_key;
    ::KeyCode code;
    unsigned mask;
  };
  std::vector<Grab> grabs;
  std::set<std::uint32_t> down;  // held combinations, so that auto-repeat is one press

  ~Impl() {
    connection.stop();
    if (display) {
      // The server releases every grab of a connection that closes.
      XCloseDisplay(display);
      x11::unregister_connection(display);
    }
  }

  // Handles every event already queued or readable.
  void pump() {
    connection.handle_pending([this](XEvent& event) { handle(event); });
  }

  void handle(XEvent& event) {
    switch (event.type) {
      case KeyPress: {
        const unsigned relevant = ShiftMask | ControlMask | alt_mask | super_mask;
        for (const auto& grab : grabs) {
          if (grab.code == event.xkey.keycode && grab.mask == (event.xkey.state & relevant)) {
            if (down.insert(grab.hot_key.id()).second) deliver(grab.hot_key, HotKeyState::Pressed);
            return;
          }
        }
        break;
      }
      case KeyRelease:
        // The modifiers may already be up: a release matches the held combination by key.
        for (const auto& grab : grabs) {
          if (grab.code == event.xkey.keycode && down.erase(grab.hot_key.id()) != 0) {
            deliver(grab.hot_key, HotKeyState::Released);
            return;
          }
        }
        break;
      case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        if (event.xmapping.request == MappingModifier) read_modifier_masks();
        break;
      default:
        break;
    }
  }

  // Where Alt, Super and Num Lock sit among the modifiers of this server's keyboard.
  void read_modifier_masks() {
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return;
    unsigned alt = 0, super = 0, num_lock = 0;
    for (int index = Mod1MapIndex; index <= Mod5MapIndex; ++index) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        const ::KeyCode code = map->modifiermap[index * map->max_keypermod + k];
        if (code == 0) continue;
        const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
        const unsigned mask = 1u << index;
        if ((sym == XK_Alt_L || sym == XK_Alt_R) && alt == 0) alt = mask;
        if ((sym == XK_Super_L || sym == XK_Super_R) && super == 0) super = mask;
        if (sym == XK_Num_Lock && num_lock == 0) num_lock = mask;
      }
    }
    XFreeModifiermap(map);
    alt_mask = alt != 0 ? alt : Mod1Mask;
    super_mask = super != 0 ? super : Mod4Mask;
    num_lock_mask = num_lock;
  }

  unsigned mask_of(const HotKey& hot_key) const {
    unsigned mask = 0;
    if (hot_key.has(Modifier::Shift)) mask |= ShiftMask;
    if (hot_key.has(Modifier::Control)) mask |= ControlMask;
    if (hot_key.has(Modifier::Alt)) mask |= alt_mask;
    if (hot_key.has(Modifier::Super)) mask |= super_mask;
    return mask;
  }

  // The lock states a combination is grabbed under, so that it works with either lock on.
  std::vector<unsigned> lock_states() const {
    std::vector<unsigned> states = {0, LockMask};
    if (num_lock_mask != 0) states.insert(states.end(), {num_lock_mask, num_lock_mask | LockMask});
    return states;
  }

  // Grabs and releases are checked requests, whose errors XCB hands back to the call that waits
  // for them. Through Xlib they would reach the process-wide error handler, which GTK swaps for
  // its own around many of its X calls and which drops errors of connections GTK did not open:
  // a refused grab would then pass for a success.
  std::vector<xcb_void_cookie_t> send_grabs(::KeyCode code, unsigned mask) const {
    std::vector<xcb_void_cookie_t> cookies;
    for (unsigned extra : lock_states())
      cookies.push_back(xcb_grab_key_checked(xcb, 0, static_cast<xcb_window_t>(root),
                                             static_cast<std::uint16_t>(mask | extra), code,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    return cookies;
  }

  std::vector<xcb_void_cookie_t> send_ungrabs(::KeyCode code, unsigned mask) const {
    std::vector<xcb_void_cookie_t> cookies;
    for (unsigned extra : lock_states())
      cookies.push_back(xcb_ungrab_key_checked(xcb, code, static_cast<xcb_window_t>(root),
                                               static_cast<std::uint16_t>(mask | extra)));
    return cookies;
  }

  // Waits for every request's answer: the first error code among them, 0 when none failed.
  Result<std::uint8_t, std::string> first_error(const std::vector<xcb_void_cookie_t>& cookies) const {
    std::uint8_t first = 0;
    for (const auto& cookie : cookies) {
      if (xcb_generic_error_t* error = xcb_request_check(xcb, cookie)) {
        if (first == 0) first = error->error_code;
        std::free(error);
      }
    }
    if (xcb_connection_has_error(xcb) != 0) return err(std::string(kConnectionLost));
    return first;
  }

  std::string error_text(int code) {
    char text[256] = {};
    XGetErrorText(display, code, text, sizeof text);
    return text;
  }

  Result<void, std::string> grab(const HotKey& hot_key) {
    const ::KeyCode code = XKeysymToKeycode(display, kKeySyms[static_cast<std::size_t>(hot_key.key)]);
    if (code == 0) return err("The key " + std::string(code_name(hot_key.key)) + " is not on this keyboard.");
    const unsigned mask = mask_of(hot_key);
    for (const auto& other : grabs) {
      if (other.code == code && other.mask == mask)
        return err("The shortcut " + canonical_text(hot_key) + " is the same key combination as " +
                   canonical_text(other.hot_key) + ".");
    }
    TARNWICK_ASSIGN_OR_RETURN(const std::uint8_t refused, first_error(send_grabs(code, mask)));
    if (refused != 0) {
      // Releases only what this connection got; another client's grabs stay its own.
      first_error(send_ungrabs(code, mask)).ignore();
      return err("The X server refused to grab " + canonical_text(hot_key) + ": " + error_text(refused));
    }
    grabs.push_back({hot_key, code, mask});
    return {};
  }

  Result<void, std::string> release(const HotKey& hot_key) {
    for (auto it = grabs.begin(); it != grabs.end(); ++it) {
      if (it->hot_key != hot_key) continue;
      TARNWICK_ASSIGN_OR_RETURN(const std::uint8_t refused, first_error(send_ungrabs(it->code, it->mask)));
      if (refused != 0)
        return err("The X server refused to release " + canonical_text(hot_key) + ": " + error_text(refused));
      down.erase(hot_key.id());
      grabs.erase(it);
      return {};
    }
    return {};
  }
};

X11HotKeyService::X11HotKeyService() : impl_(std::make_unique<Impl>()) {}

X11HotKeyService::~X11HotKeyService() { impl_.reset(); }

Result<std::unique_ptr<X11HotKeyService>, std::string> X11HotKeyService::open(
    const std::string& display_name) {
  std::unique_ptr<X11HotKeyService> service(new X11HotKeyService());
  Impl& impl = *service->impl_;
  impl.display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!impl.display) return err(std::string("The X display could not be opened."));
  // Errors of the few unchecked calls (the keyboard's maps) are ignored.
  x11::register_connection(impl.display);
  impl.xcb = XGetXCBConnection(impl.display);
  impl.connection.watch(impl.display);
  impl.root = DefaultRootWindow(impl.display);
  Bool repeat_detectable = False;
  XkbSetDetectableAutoRepeat(impl.display, True, &repeat_detectable);
  impl.read_modifier_masks();
  XSync(impl.display, False);
  impl.deliver = [raw = service.get()](const HotKey& hot_key, HotKeyState state) {
    raw->deliver(hot_key, state);
  };
  const bool started = impl.connection.start([&impl] {
    impl.pump();
    return -1;
  });
  if (!started) return err(std::string("The hot-key thread could not be started."));
  return service;
}

Result<void, std::string> X11HotKeyService::backend_register(const HotKey& hot_key) {
  return impl_->connection.run<Result<void, std::string>>([this, hot_key] { return impl_->grab(hot_key); },
                                                          err(std::string(kConnectionLost)));
}

Result<void, std::string> X11HotKeyService::backend_unregister(const HotKey& hot_key) {
  return impl_->connection.run<Result<void, std::string>>([this, hot_key] { return impl_->release(hot_key); },
                                                          err(std::string(kConnectionLost)));
}

}  // namespace tarnwick::platform
