// The desktop clipboard: an X11 selection (CLIPBOARD, or a private one), read and owned on a
// connection and thread of its own, so it never needs the GTK main thread.
//
// The change count grows with every owner change XFixes reports (this program's own writes
// included). Reads convert the selection's targets, INCR transfers included, and map them to
// the core's type names (x11_targets.h). A write takes ownership of the selection and serves
// the data until another program takes it over or this board goes away. The access
// behaviour is always the default: X11 has no per-program clipboard permission.
//
// Every wait for another owner is bounded: kTransferSilence without a word from it, and
// kTransferDeadline for a whole incremental transfer (an owner that keeps sending would hold
// the read forever). A read cut short answers nothing.
//
// Open the board after GTK has set up its display, so that Xlib's process-wide error handler
// chain has GTK's below ours (errors on our own connection, such as a requestor window that
// vanished, are ignored).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/pasteboard/linux/x11_targets.h"
#include "platform/pasteboard/pasteboard.h"

namespace tarnwick::platform {

// The longest an incremental read may take from its first chunk to its last. A capture reads at
// most 32 MiB a type, which a local X server moves in well under a second; twice the silence
// allowed between two chunks still leaves a slow but steady owner room, and past it the read
// fails like any other, so that capture retries with its back-off instead of hanging on one
// owner.
inline constexpr std::chrono::seconds kTransferDeadline{10};

class X11Pasteboard final : public Pasteboard {
 public:
  // `display` empty: $DISPLAY. An English reason when the display or XFixes is unavailable.
  static Result<std::unique_ptr<X11Pasteboard>, std::string> open(const std::string& display = {},
                                                                  const std::string& selection = "CLIPBOARD");
  // A board no other program uses: a selection with a unique name, which keeps every item
  // of what is written to it (x11_targets.h).
  static Result<std::unique_ptr<X11Pasteboard>, std::string> open_private(const std::string& display = {});
  ~X11Pasteboard() override;

  const std::string& selection_name() const;
  // Ends the board's thread for good: a read waiting for another owner gives up at once and
  // later calls answer nothing (what this board owned is no longer served). For the end of the
  // program, so that no clipboard read outlasts it.
  void close();

  std::int64_t change_count() override;
  PasteboardAccessBehavior access_behavior() override;
  std::vector<std::vector<std::string>> types() override;
  std::size_t item_count() override;
  PasteboardData data(std::size_t item, const std::string& type, std::size_t limit) override;
  bool write(std::vector<PasteboardItem> items) override;
  bool clear() override;

  struct Impl;

 private:
  explicit X11Pasteboard(std::unique_ptr<Impl> impl);
  static Result<std::unique_ptr<X11Pasteboard>, std::string> open_carrying(const std::string& display,
                                                                          const std::string& selection,
                                                                          x11::Items carried);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick::platform
