// Xlib's error handler is process-wide. Every X connection of ours registers here, so that
// one handler serves them all and is installed once: errors on a registered connection go to
// its own sink (none: they are ignored), errors on any other connection (GTK's) go to the
// handler that was installed before ours.
//
// The same holds for the loss of a connection (Xlib's I/O error handler, whose default, and
// GTK's, end the process): the loss of a registered connection is left to that connection's
// exit handler (XSetIOErrorExitHandler), the loss of any other to the handler before ours.
//
// Register a connection after GTK has opened its display, so that GTK's handler is the one
// below ours. A sink runs on the thread that made the failing call on that connection.
#pragma once

#include <X11/Xlib.h>

#include <functional>

namespace tarnwick::platform::x11 {

using ErrorSink = std::function<void(const XErrorEvent& event)>;

void register_connection(Display* display, ErrorSink sink = nullptr);
// Call after XCloseDisplay, so that no late error of the connection finds no entry.
void unregister_connection(Display* display);

}  // namespace tarnwick::platform::x11
