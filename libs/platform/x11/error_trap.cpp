#include "platform/x11/error_trap.h"

#include <map>
#include <mutex>

namespace tarnwick::platform::x11 {
namespace {

std::mutex g_mutex;
std::map<Display*, ErrorSink> g_connections;
XErrorHandler g_previous = nullptr;
std::once_flag g_installed;

int on_x_error(Display* display, XErrorEvent* event) {
  ErrorSink sink;
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_connections.find(display);
    if (it == g_connections.end()) {
      previous = g_previous;
    } else {
      sink = it->second;
      if (!sink) return 0;
    }
  }
  if (sink) {
    sink(*event);
    return 0;
  }
  return previous ? previous(display, event) : 0;
}

}  // namespace

void register_connection(Display* display, ErrorSink sink) {
  // Installed once and never replaced: installing again would make our own handler the
  // "previous" one and send foreign errors round in a circle.
  std::call_once(g_installed, [] {
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    std::lock_guard lock(g_mutex);
    g_previous = previous;
  });
  std::lock_guard lock(g_mutex);
  g_connections[display] = std::move(sink);
}

void unregister_connection(Display* display) {
  std::lock_guard lock(g_mutex);
  g_connections.erase(display);
}

}  // namespace tarnwick::platform::x11
