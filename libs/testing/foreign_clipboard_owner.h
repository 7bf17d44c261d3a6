// Another program that owns the X clipboard and misbehaves, for tests of how this program reads
// such an owner: it takes CLIPBOARD on its own connection and thread, then either never answers
// a request, or offers one image and sends it incrementally (INCR) without ever finishing.
// Header-only; tests that use it link Xlib. Errors on its connection (a requestor window that
// went away) are the test's to route: register the connection with the platform's error trap
// where the process has one (connection()), or install no handler at all.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {

class ForeignClipboardOwner {
 public:
  enum class Behaviour {
    never_answers,
    sends_forever,  // "image/png", INCR, one chunk after every deletion, never the last
  };

  ForeignClipboardOwner(const std::string& display, Behaviour behaviour) : behaviour_(behaviour) {
    display_ = XOpenDisplay(display.c_str());
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    png_ = XInternAtom(display_, "image/png", False);
    incr_ = XInternAtom(display_, "INCR", False);
  }
  ~ForeignClipboardOwner() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  ForeignClipboardOwner(const ForeignClipboardOwner&) = delete;
  ForeignClipboardOwner& operator=(const ForeignClipboardOwner&) = delete;

  Display* connection() const { return display_; }

  // Takes the clipboard and starts serving; false without a connection or ownership.
  bool take() {
    if (!display_) return false;
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    const bool owned = XGetSelectionOwner(display_, clipboard_) == window_;
    XSync(display_, False);
    if (owned) thread_ = std::thread([this] { serve(); });
    return owned;
  }

  // Waits until some program asked for the clipboard's contents; false after `limit`.
  bool wait_for_request(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return requests_ > 0; });
  }
  std::size_t chunks_sent() const { return chunks_; }

 private:
  void serve() {
    while (!stopping_) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == SelectionRequest) answer(event.xselectionrequest);
        if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) more(event.xproperty);
      }
      pollfd fd = {ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    {
      std::lock_guard lock(mutex_);
      ++requests_;
    }
    changed_.notify_all();
    if (behaviour_ == Behaviour::never_answers) return;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = request.property;
    if (request.target == targets_) {
      const long atoms[] = {static_cast<long>(targets_), static_cast<long>(png_)};
      XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms), 2);
    } else if (request.target == png_) {
      XSelectInput(display_, request.requestor, PropertyChangeMask);
      const long size = 1L << 30;
      XChangeProperty(display_, request.requestor, request.property, incr_, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&size), 1);
      transfers_.push_back({request.requestor, request.property});
    } else {
      reply.property = None;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  // The requestor took a chunk: the next one, never the empty one that would end the transfer.
  void more(const XPropertyEvent& deleted) {
    for (const auto& [requestor, property] : transfers_) {
      if (requestor != deleted.window || property != deleted.atom) continue;
      const std::vector<unsigned char> chunk(4096, 0x5a);
      XChangeProperty(display_, requestor, property, png_, 8, PropModeReplace, chunk.data(),
                      static_cast<int>(chunk.size()));
      XFlush(display_);
      ++chunks_;
      return;
    }
  }

  const Behaviour behaviour_;
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = 0, targets_ = 0, png_ = 0, incr_ = 0;
  std::vector<std::pair<Window, Atom>> transfers_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> chunks_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t requests_ = 0;
};

}  // namespace tarnwick::testing
