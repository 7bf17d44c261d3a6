/*
 * Presents one X11 selection as a pasteboard: it owns the selection to offer its own items and
 * converts it to read those of other programs. The X work after setup runs on one connection
 * thread, to which the public methods hand closures together with a fallback value. While a read
 * waits for its owner, other events are still handled, so the board goes on serving requests in
 * the middle of its own read. A change counter links the parts: the list of items and types is
 * cached for the count at which it was built and made again when the count differs.
 */
#include "platform/pasteboard/linux/x11_pasteboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <random>

#include "common/hex.h"
#include "common/secret.h"
#include "common/utf8.h"
#include "platform/pasteboard/linux/x11_targets.h"
#include "platform/x11/connection_thread.h"
#include "platform/x11/error_trap.h"

namespace tarnwick::platform {

namespace {

using Clock = std::chrono::steady_clock;
// How long a peer may stay silent in the middle of a transfer before it counts as failed.
constexpr auto kTransferSilence = std::chrono::seconds(5);

// Xlib's conversion, which switches between the character sets of CJK and most other scripts.
// It drops what compound text has no place for (most control characters) without a word, so
// the result counts only when it reads back as the text itself. Its buffers held the text and
// are wiped before they go.
std::optional<SecretBytes> compound_text(Display* display, std::span<const std::uint8_t> utf8) {
  if (!utf8::is_valid(utf8)) return std::nullopt;
  // As in STRING, newline is the line separator; a NUL would end the text early.
  SecretBytes text;
  // Room for the text and its closing NUL is taken at once, so the buffer does not have to grow
  // and move while it is filled.
  text.reserve(utf8.size() + 1);
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    std::uint8_t c = utf8[i];
    if (c == 0) return std::nullopt;
    // Both "\r\n" and a lone "\r" become one newline: "a\r\nb\rc" turns into "a\nb\nc".
    if (c == '\r') {
      if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
      c = '\n';
    }
    text.push_back(c);
  }
  text.push_back(0);
  char* list[] = {reinterpret_cast<char*>(text.data())};
  XTextProperty property{};
  const int converted = Xutf8TextListToTextProperty(display, list, 1, XCompoundTextStyle, &property);
  std::optional<SecretBytes> encoded;
  if (property.value != nullptr) {
    // A positive result is the number of characters that could not be converted, so anything but
    // Success is a loss and is not kept.
    if (converted == Success) encoded.emplace(property.value, property.value + property.nitems);
    secure_wipe(property.value, property.nitems);
    XFree(property.value);
  }
  if (!encoded) return std::nullopt;

  XTextProperty again{encoded->data(), property.encoding, 8, encoded->size()};
  char** back = nullptr;
  int count = 0;
  const int read = Xutf8TextPropertyToTextList(display, &again, &back, &count);
  bool whole = false;
  if (back != nullptr) {
    // Compared with the text after its line ends were changed, not with the caller's bytes, so a
    // replaced "\r" does not count as a loss.
    whole = read == Success && count == 1 && std::strcmp(back[0], list[0]) == 0;
    for (int i = 0; i < count; ++i) secure_wipe(back[i], std::strlen(back[i]));
    XFreeStringList(back);
  }
  if (!whole) return std::nullopt;
  return encoded;
}

}  // namespace

// Everything the connection thread works on. open_carrying() fills the fields before that thread
// starts, and the destructor stops it before using the display again, so apart from the atomic
// counter the fields have no lock.
struct X11Pasteboard::Impl {
  Display* display = nullptr;
  Window window = 0;     // owns the selection, and reads the server time
  Window requestor = 0;  // receives what other owners send; replaced after an abandoned read
  std::string selection_name;
  x11::Items carried = x11::Items::shared;
  Atom selection = 0;
  Atom transfer = 0;  // our property for incoming data
  Atom clock = 0;     // our property for reading the server time
  Atom targets_atom = 0, timestamp_atom = 0, incr_atom = 0;
  // The number of the extension's first event, given by the server at run time.
  int fixes_event = 0;
  // In bytes. Data up to this size is sent in one property; larger data goes out in pieces of at
  // most this size.
  std::size_t max_chunk = 0;

  x11::ConnectionThread connection;

  // Starts at 0 and only grows: handle() raises it for each ownership notice, and own() does so
  // when no notice came.
  std::atomic<std::int64_t> count{0};

  // Everything below belongs to the X thread.
  struct Owned {
    // Server time at which the selection was taken. Requests and clears with an older time belong
    // to an earlier owner or an earlier ownership of ours.
    Time time = CurrentTime;
    struct Target {
      Atom atom;
      Atom type;  // of the reply
      // Shared with Outgoing, so a transfer under way keeps its bytes when the selection is lost
      // or replaced.
      std::shared_ptr<const SecretBytes> data;
    };
    std::vector<Target> offer;
    // Kept in step with `offer`: the name at index i belongs to offer[i], which owned_data()
    // relies on.
    std::vector<std::string> names;  // the offered targets' names, in order
  };
  // Set by own() and dropped by a SelectionClear. While it is set, reads take the bytes from here
  // and do not ask the server.
  std::optional<Owned> owned;
  struct Outgoing {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const SecretBytes> data;
    // Bytes already sent; `last` is the time of the latest piece, from which expire_outgoing()
    // measures silence.
    std::size_t offset = 0;
    Clock::time_point last;
  };
  std::vector<Outgoing> outgoing;
  // The value of `count` that `layout` was built for; -1 never occurs as a count and so forces a
  // rebuild.
  std::int64_t layout_count = -1;
  std::vector<std::vector<x11::TypeSource>> layout;
  std::vector<std::string> uris;

  ~Impl() {
    // The thread uses the display and the windows, so it has to end before they are destroyed.
    connection.stop();
    if (display) {
      if (requestor) XDestroyWindow(display, requestor);
      if (window) XDestroyWindow(display, window);
      XCloseDisplay(display);
      // Comes after the close because XCloseDisplay() still sends what is queued and can bring in
      // errors of this connection.
      x11::unregister_connection(display);
    }
  }

  // Handles every event already queued or readable.
  void pump() {
    connection.handle_pending([this](XEvent& event) { handle(event); });
  }

  // Waits for the first event that `wanted` accepts, handling every other one meanwhile: at most
  // kTransferSilence, never past `limit`, and not at all once the board is closing.
  std::optional<XEvent> wait_for(const std::function<bool(const XEvent&)>& wanted,
                                 Clock::time_point limit = Clock::time_point::max()) {
    // Fixed once for the whole wait, so a stream of unrelated events cannot push it back.
    const auto deadline = std::min(limit, Clock::now() + kTransferSilence);
    for (;;) {
      while (!connection.broken() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        // An accepted event goes to the caller alone and does not pass through handle().
        if (wanted(event)) return event;
        handle(event);
      }
      if (connection.broken()) return std::nullopt;
      const auto now = Clock::now();
      if (now >= deadline) return std::nullopt;
      // Rounded up, since 0.3 ms cut down to 0 would make the loop spin until the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      if (!connection.wait_readable(static_cast<int>(left.count()))) return std::nullopt;
    }
  }

  // A read given up half-way: its owner may still answer or send chunks, so what it sends goes to
  // a window that no longer exists (the owner then stops), never into a later read.
  PasteboardData abandon() {
    if (!connection.broken()) {
      XDestroyWindow(display, requestor);
      requestor = make_requestor(display);
    }
    return {};
  }

  // The window is never shown. It needs PropertyChangeMask because each chunk of an incremental
  // transfer is announced by a property event.
  static Window make_requestor(Display* d) {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    return w;
  }

  void handle(XEvent& event) {
    // The event number is known only at run time, so it cannot be a case label in the switch
    // below.
    if (event.type == fixes_event + XFixesSelectionNotify) {
      const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (notify.selection == selection) ++count;
      return;
    }
    switch (event.type) {
      case SelectionClear:
        // Only a clear newer than our ownership ends it; one left from an earlier ownership
        // of ours may still be queued.
        if (owned && event.xselectionclear.selection == selection &&
            event.xselectionclear.time >= owned->time) {
          owned.reset();
        }
        break;
      case SelectionRequest:
        serve(event.xselectionrequest);
        break;
      case PropertyNotify:
        // A deletion is the peer's sign that it has taken a piece. Our own writes to its window
        // arrive as PropertyNewValue and must not trigger the next one.
        if (event.xproperty.state == PropertyDelete)
          continue_outgoing(event.xproperty.window, event.xproperty.atom);
        break;
      default:
        break;
    }
  }

  // Answers one request of another program. A SelectionNotify is sent on every path; its property
  // stays None, which means refusal, unless a reply was written first.
  void serve(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Old clients may leave the property unset; the convention is then to use the target's atom as
    // the property.
    const Atom property = request.property == None ? request.target : request.property;
    if (owned && request.selection == selection &&
        (request.time == CurrentTime || request.time >= owned->time)) {
      if (request.target == targets_atom) {
        // Xlib takes format-32 data as an array of long, even where long has 64 bits, so the atoms
        // may not be packed as 32-bit integers.
        std::vector<long> atoms = {static_cast<long>(targets_atom), static_cast<long>(timestamp_atom)};
        for (const auto& offered : owned->offer) atoms.push_back(static_cast<long>(offered.atom));
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        reply.property = property;
      } else if (request.target == timestamp_atom) {
        const long time = static_cast<long>(owned->time);
        XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        reply.property = property;
      } else {
        for (const auto& [atom, type, data] : owned->offer) {
          if (atom != request.target) continue;
          if (data->size() <= max_chunk) {
            XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace, data->data(),
                            static_cast<int>(data->size()));
          } else {
            // Too large for one request: the incremental protocol, one chunk per deletion.
            XSelectInput(display, request.requestor, PropertyChangeMask);
            // The INCR property carries the size as a hint for the receiver, not the data.
            const long size = static_cast<long>(data->size());
            XChangeProperty(display, request.requestor, property, incr_atom, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            // Nothing is sent yet: the peer first deletes the INCR property, and that deletion
            // brings the first call of continue_outgoing().
            outgoing.push_back({request.requestor, property, type, data, 0, Clock::now()});
          }
          reply.property = property;
          break;
        }
      }
    }
    // Sent after the property is written, so the data is in place when the peer hears of it.
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
  }

  // Sends the next piece after each deletion. With 600000 bytes and a max_chunk of 262144 the
  // pieces are 262144, 262144, 75712 and then 0; the empty one tells the peer that the data is
  // complete, and the transfer is dropped.
  void continue_outgoing(Window requestor, Atom property) {
    for (auto it = outgoing.begin(); it != outgoing.end(); ++it) {
      if (it->requestor != requestor || it->property != property) continue;
      const std::size_t chunk = std::min(max_chunk, it->data->size() - it->offset);
      XChangeProperty(display, requestor, property, it->type, 8, PropModeReplace,
                      it->data->data() + it->offset, static_cast<int>(chunk));
      it->offset += chunk;
      it->last = Clock::now();
      if (chunk == 0) {
        XSelectInput(display, requestor, NoEventMask);
        outgoing.erase(it);
      }
      XFlush(display);
      return;
    }
  }

  // Drops transfers whose peer has deleted nothing for more than 10 seconds (twice
  // kTransferSilence), which also lets go of their hold on the data.
  void expire_outgoing() {
    const auto now = Clock::now();
    std::erase_if(outgoing, [&](const Outgoing& o) { return now - o.last > 2 * kTransferSilence; });
  }

  // The property's bytes (deleted as it is read); format-32 items are 32-bit values.
  SecretBytes take_property(Atom* type) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    SecretBytes out;
    // The length is counted in 4-byte units, so LONG_MAX / 4 asks for the whole property. The
    // server deletes it in the same request, as nothing is left over.
    if (XGetWindowProperty(display, requestor, transfer, 0, LONG_MAX / 4, True, AnyPropertyType, &actual,
                           &format, &items, &after, &data) != Success) {
      *type = None;
      return out;
    }
    *type = actual;
    if (data) {
      if (format == 8) {
        out.assign(data, data + items);
      } else if (format == 16) {
        const auto* values = reinterpret_cast<const short*>(data);
        for (unsigned long i = 0; i < items; ++i) {
          const auto v = static_cast<std::uint16_t>(values[i]);
          out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&v),
                     reinterpret_cast<const std::uint8_t*>(&v) + 2);
        }
      } else if (format == 32) {
        // Each item fills a whole long in memory, of which the low 32 bits count: where long has 8
        // bytes, 3 items occupy 24 bytes and give 12.
        const auto* values = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < items; ++i) {
          const auto v = static_cast<std::uint32_t>(values[i]);
          out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&v),
                     reinterpret_cast<const std::uint8_t*>(&v) + 4);
        }
      }
      // The wipe must cover the size in memory, not the size on the wire, or half of a format-32
      // buffer would stay behind on 64-bit systems.
      const std::size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
      secure_wipe(data, items * unit);
      XFree(data);
    }
    return out;
  }

  // Converts the selection to `target`; absent when the owner refuses, stays silent, or takes
  // longer than kTransferDeadline for an incremental transfer.
  PasteboardData convert(Atom target, std::size_t limit) {
    // Removes anything left from an earlier read, so that it is not taken for this answer.
    XDeleteProperty(display, requestor, transfer);
    XConvertSelection(display, selection, target, transfer, requestor, CurrentTime);
    XFlush(display);
    auto notify = wait_for([&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == requestor &&
             e.xselection.selection == selection && e.xselection.target == target;
    });
    if (!notify) return abandon();
    // A refusal is a finished answer, so unlike a timeout it leaves the requestor window fit for
    // the next read.
    if (notify->xselection.property == None) return {};
    Atom type = None;
    SecretBytes bytes = take_property(&type);
    if (type == None) return {};
    if (type != incr_atom) {
      if (bytes.size() > limit) return {PasteboardData::State::too_large, {}};
      return {PasteboardData::State::ok, std::move(bytes)};
    }
    // Reading the INCR property deleted it, which asks the owner for the first chunk.
    const auto transfer_deadline = Clock::now() + kTransferDeadline;
    SecretBytes whole;
    bool too_large = false;
    for (;;) {
      // Two limits apply: each gap may last kTransferSilence, and the whole transfer may not pass
      // its deadline, which stops an owner that sends tiny pieces for ever. The notice for the
      // INCR property itself normally precedes SelectionNotify and was used up in the first wait,
      // so it is not mistaken for a chunk here.
      auto chunk_ready = wait_for(
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == requestor &&
                   e.xproperty.atom == transfer && e.xproperty.state == PropertyNewValue;
          },
          transfer_deadline);
      if (!chunk_ready) return abandon();
      SecretBytes chunk = take_property(&type);
      // An empty property marks the end. Reading any other chunk has deleted it, which asks the
      // owner for the next.
      if (chunk.empty()) break;
      // Past the limit the rest is still drained, so no stale chunk lands in a later transfer.
      if (!too_large && whole.size() + chunk.size() <= limit) {
        // With a limit of 100, 80 bytes held and a chunk of 30 would make 110, so the chunk is not
        // added and the branch below wipes the 80.
        whole.insert(whole.end(), chunk.begin(), chunk.end());
      } else if (!too_large) {
        too_large = true;
        whole.wipe();
      }
    }
    if (too_large) return {PasteboardData::State::too_large, {}};
    return {PasteboardData::State::ok, std::move(whole)};
  }

  // Appending zero bytes changes nothing but still makes the server send a PropertyNotify with its
  // current time. This works because open_carrying() selected property events on `window`.
  std::optional<Time> server_time() {
    XChangeProperty(display, window, clock, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XFlush(display);
    auto event = wait_for([&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == clock;
    });
    if (!event) return std::nullopt;
    return event->xproperty.time;
  }

  // After the round trip, events caused by anything the server handled earlier are in the queue,
  // so once pump() returns `count` is up to date.
  void sync() {
    XSync(display, False);
    pump();
  }

  // Expects the 4-byte values that take_property() makes from format-32 data. A cut-off last value
  // is ignored: 10 bytes give two atoms.
  std::vector<std::string> atom_names(const SecretBytes& atoms) {
    std::vector<Atom> list;
    for (std::size_t i = 0; i + 4 <= atoms.size(); i += 4) {
      std::uint32_t v = 0;
      std::copy(atoms.begin() + static_cast<std::ptrdiff_t>(i),
                atoms.begin() + static_cast<std::ptrdiff_t>(i + 4), reinterpret_cast<std::uint8_t*>(&v));
      if (v != None) list.push_back(v);
    }
    std::vector<std::string> names;
    if (list.empty()) return names;
    std::vector<char*> raw(list.size(), nullptr);
    if (XGetAtomNames(display, list.data(), static_cast<int>(list.size()), raw.data())) {
      for (char* name : raw) {
        names.emplace_back(name);
        XFree(name);
      }
    }
    return names;
  }

  // Call it only while `owned` is set; the pointer is good until the ownership is replaced or
  // dropped.
  const SecretBytes* owned_data(const std::string& target) const {
    for (std::size_t i = 0; i < owned->names.size(); ++i) {
      if (owned->names[i] == target) return owned->offer[i].data.get();
    }
    return nullptr;
  }

  void refresh_layout() {
    sync();
    // Read before any conversion. If the selection changes while convert() waits, `count` moves on
    // but layout_count gets this older value, so the next call builds the layout again.
    const std::int64_t now = count;
    if (now == layout_count) return;
    std::vector<std::string> names;
    uris.clear();
    if (owned) {
      names = owned->names;
      if (const SecretBytes* list = owned_data(std::string(x11::kUriListTarget))) {
        uris = x11::parse_uri_list({reinterpret_cast<const char*>(list->data()), list->size()});
      }
    } else {
      auto targets = convert(targets_atom, 1024 * 1024);
      if (targets.state != PasteboardData::State::ok && XGetSelectionOwner(display, selection) != None) {
        // An owner that will not say what it offers is not an empty clipboard: one item
        // without types makes the snapshot fail and be retried instead of counting as
        // handled. Not cached, so the next look asks the owner again.
        layout.assign(1, {});
        uris.clear();
        return;
      }
      // With no owner at all the names stay empty, and that result is cached, unlike the silent
      // owner above.
      if (targets.state == PasteboardData::State::ok) names = atom_names(targets.bytes);
      if (std::find(names.begin(), names.end(), x11::kUriListTarget) != names.end()) {
        auto list =
            convert(XInternAtom(display, std::string(x11::kUriListTarget).c_str(), False), 1024 * 1024);
        if (list.state == PasteboardData::State::ok) {
          uris = x11::parse_uri_list({reinterpret_cast<const char*>(list.bytes.data()), list.bytes.size()});
        }
      }
    }
    layout = x11::layout(names, uris, carried);
    layout_count = now;
  }

  PasteboardData read(std::size_t item, const std::string& type, std::size_t limit) {
    refresh_layout();
    if (item >= layout.size()) return {};
    const auto source = std::find_if(layout[item].begin(), layout[item].end(),
                                     [&](const x11::TypeSource& s) { return s.type == type; });
    if (source == layout[item].end()) return {};
    PasteboardData data;
    if (source->transform == x11::TypeSource::Transform::uri) {
      // The layout holds positions in `uris`, so both must come from the same refresh.
      if (source->uri >= uris.size()) return {};
      const std::string& uri = uris[source->uri];
      data = {PasteboardData::State::ok, SecretBytes(uri.begin(), uri.end())};
    } else if (owned) {
      const SecretBytes* bytes = owned_data(source->target);
      if (!bytes) return {};
      // A copy, so the offer remains complete for later reads and for other programs.
      data = {PasteboardData::State::ok, *bytes};
    } else {
      data = convert(XInternAtom(display, source->target.c_str(), False), limit);
    }
    if (data.state == PasteboardData::State::ok &&
        source->transform == x11::TypeSource::Transform::latin1_to_utf8) {
      data.bytes = x11::latin1_to_utf8(data.bytes);
    }
    // Checked again because Latin-1 text can grow as UTF-8, where é takes two bytes instead of
    // one, and because URIs and our own data have not met the limit yet.
    if (data.state == PasteboardData::State::ok && data.bytes.size() > limit)
      return {PasteboardData::State::too_large, {}};
    return data;
  }

  bool own(std::vector<PasteboardItem> items) {
    Owned next;
    // Compound text needs the display for its conversion, so offer() gets it as a callback.
    const auto encoder = [this](std::span<const std::uint8_t> utf8) { return compound_text(display, utf8); };
    for (auto& [name, bytes, type] : x11::offer(items, carried, encoder)) {
      next.offer.push_back({XInternAtom(display, name.c_str(), False),
                            XInternAtom(display, type.c_str(), False),
                            std::make_shared<const SecretBytes>(std::move(bytes))});
      next.names.push_back(std::move(name));
    }
    const auto time = server_time();
    // `owned` is untouched up to here, so a failure leaves the earlier contents on offer.
    if (!time) return false;
    next.time = *time;
    const std::int64_t before = count;
    XSetSelectionOwner(display, selection, window, next.time);
    // The server silently ignores a claim older than the last ownership change, so asking who owns
    // the selection is the way to learn whether it worked.
    if (XGetSelectionOwner(display, selection) != window) return false;
    // Set before sync() handles the queue, so a request already waiting there is checked against
    // the new ownership and not the old one.
    owned = std::move(next);
    sync();
    // Contents replaced by the owner that already had them still count as a change.
    if (count == before) ++count;
    layout_count = -1;
    return true;
  }
};

X11Pasteboard::X11Pasteboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Pasteboard::~X11Pasteboard() = default;

Result<std::unique_ptr<X11Pasteboard>, std::string> X11Pasteboard::open(const std::string& display_name,
                                                                        const std::string& selection) {
  return open_carrying(display_name, selection, x11::Items::shared);
}

// On an early error return, the destructor of Impl cleans up what was opened so far; windows still
// at 0 are skipped.
Result<std::unique_ptr<X11Pasteboard>, std::string> X11Pasteboard::open_carrying(
    const std::string& display_name, const std::string& selection, x11::Items carried) {
  auto impl = std::make_unique<Impl>();
  impl->carried = carried;
  // A null name makes Xlib use the DISPLAY environment variable.
  impl->display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!impl->display) return err(std::string("The X display could not be opened."));
  // Errors on our own connection (a requestor window that vanished, say) are expected.
  x11::register_connection(impl->display);
  impl->connection.watch(impl->display);
  int fixes_error = 0;
  if (!XFixesQueryExtension(impl->display, &impl->fixes_event, &fixes_error)) {
    return err(std::string("The X server lacks the XFixes extension."));
  }
  Display* d = impl->display;
  impl->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, impl->window, PropertyChangeMask);
  impl->requestor = Impl::make_requestor(d);
  impl->selection_name = selection;
  impl->selection = XInternAtom(d, selection.c_str(), False);
  impl->transfer = XInternAtom(d, "TARNWICK_TRANSFER", False);
  impl->clock = XInternAtom(d, "TARNWICK_CLOCK", False);
  impl->targets_atom = XInternAtom(d, "TARGETS", False);
  impl->timestamp_atom = XInternAtom(d, "TIMESTAMP", False);
  impl->incr_atom = XInternAtom(d, "INCR", False);
  // The extended size is 0 when the server lacks big requests, and then the basic limit applies.
  const long max_request = XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
  // Request sizes are in 4-byte units, and 1024 bytes are left for the request's own fields. A
  // limit of 65535 units gives 65535 * 4 - 1024 = 261116 bytes; larger limits are capped at
  // 262144.
  impl->max_chunk = std::min<std::size_t>(256 * 1024, static_cast<std::size_t>(max_request) * 4 - 1024);
  // Destroyed windows and closed clients are watched too, since a selection can lose its owner
  // without anyone taking it over.
  XFixesSelectSelectionInput(d, impl->window, impl->selection,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSync(d, False);
  // Stays valid when the unique_ptr moves into the board, as the object itself stays where it is
  // and its destructor stops the thread first.
  Impl* raw = impl.get();
  const bool started = impl->connection.start([raw] {
    raw->pump();
    if (raw->connection.broken()) return -1;
    raw->expire_outgoing();
    // A time is given only while a transfer is open, as a peer that falls silent sends no event
    // that would lead to its expiry.
    return raw->outgoing.empty() ? -1 : 1000;
  });
  if (!started) return err(std::string("The clipboard thread could not be started."));
  return std::unique_ptr<X11Pasteboard>(new X11Pasteboard(std::move(impl)));
}

Result<std::unique_ptr<X11Pasteboard>, std::string> X11Pasteboard::open_private(const std::string& display) {
  std::array<std::uint8_t, 16> id{};
  std::random_device device;
  // 16 random bytes make 32 hex digits, so two private boards will in practice not share a
  // selection name.
  for (auto& byte : id) byte = static_cast<std::uint8_t>(device());
  return open_carrying(display, "TARNWICK_BOARD_" + hex::encode(id), x11::Items::all);
}

const std::string& X11Pasteboard::selection_name() const { return impl_->selection_name; }

// Ends the thread but leaves the windows and the display to the destructor.
void X11Pasteboard::close() { impl_->connection.stop(); }

// Synchronises first, so changes the server already knows of are included. The fallback -1 cannot
// be confused with a real count.
std::int64_t X11Pasteboard::change_count() {
  return impl_->connection.run<std::int64_t>(
      [this]() -> std::int64_t {
        impl_->sync();
        return impl_->count;
      },
      -1);
}

PasteboardAccessBehavior X11Pasteboard::access_behavior() {
  return PasteboardAccessBehavior::default_behavior;
}

std::vector<std::vector<std::string>> X11Pasteboard::types() {
  return impl_->connection.run<std::vector<std::vector<std::string>>>(
      [this] {
        impl_->refresh_layout();
        std::vector<std::vector<std::string>> out;
        for (const auto& item : impl_->layout) {
          auto& names = out.emplace_back();
          for (const auto& source : item) names.push_back(source.type);
        }
        return out;
      },
      {});
}

// Can be 1 while types() shows an item without types: that is the sign of an owner that did not
// say what it offers.
std::size_t X11Pasteboard::item_count() {
  return impl_->connection.run<std::size_t>(
      [this] {
        impl_->refresh_layout();
        return impl_->layout.size();
      },
      0);
}

PasteboardData X11Pasteboard::data(std::size_t item, const std::string& type, std::size_t limit) {
  // The index is looked up in the layout as it is now. If the selection changed after types() was
  // called, it refers to the new contents; comparing change_count() shows this.
  return impl_->connection.run<PasteboardData>(
      [this, item, type, limit] { return impl_->read(item, type, limit); }, {});
}

bool X11Pasteboard::write(std::vector<PasteboardItem> items) {
  // Held through a pointer so that own() can move the items out of a closure that is itself
  // constant; the closure is therefore good for one run.
  auto shared = std::make_shared<std::vector<PasteboardItem>>(std::move(items));
  return impl_->connection.run<bool>([this, shared] { return impl_->own(std::move(*shared)); }, false);
}

// Since it goes through own(), it raises the change count just as a write does.
bool X11Pasteboard::clear() {
  // X11 cannot empty another program's selection; owning it with nothing on offer does.
  return impl_->connection.run<bool>([this] { return impl_->own({}); }, false);
}

}  // namespace tarnwick::platform
