#include "platform/x11/error_trap.h"

#include <map>
#include <mutex>

namespace tarnwick::platform::x11 {
namespace {

std::mutex g_mutex;
std::map<Display*, ErrorSink> g_connections;
XErrorHandler g_previous = nullptr;
XIOErrorHandler g_previous_io = nullptr;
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

// Returning lets Xlib go on to the connection's own exit handler (ConnectionThread marks the
// connection broken there); the handlers before ours end the process on any lost connection.
int on_x_io_error(Display* display) {
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_mutex);
    if (g_connections.count(display) != 0) return 0;
    previous = g_previous_io;
  }
  return previous ? previous(display) : 0;
}

}  // namespace

void register_connection(Display* display, ErrorSink sink) {
  // Installed once and never replaced: installing again would make our own handler the
  // "previous" one and send foreign errors round in a circle.
  // Under the lock, so that an error arriving meanwhile finds the handler it passes on to.
  std::call_once(g_installed, [] {
    std::lock_guard lock(g_mutex);
    g_previous = XSetErrorHandler(on_x_error);
    g_previous_io = XSetIOErrorHandler(on_x_io_error);
  });
  std::lock_guard lock(g_mutex);
  g_connections[display] = std::move(sink);
}

void unregister_connection(Display* display) {
  std::lock_guard lock(g_mutex);
  g_connections.erase(display);
}

}  // namespace tarnwick::platform::x11
