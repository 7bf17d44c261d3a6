// How X11 selection targets stand for the clipboard type names the core expects, both ways.
//
// Reading: UTF8_STRING (or text/plain;charset=utf-8, or Latin-1 STRING as a last resort) is
// "public.utf8-plain-text"; image/png "public.png" and the other image types their names;
// text/html "public.html"; text/rtf "public.rtf"; KDE's password-manager hint the concealed
// marker; each URI of text/uri-list becomes an item of its own ("public.file-url" for file
// URLs, "public.url" otherwise), the first one sharing item 0 with every other type. Protocol
// targets (TARGETS, TIMESTAMP, MULTIPLE, ...) and legacy text encodings are left out; any
// other target keeps its own name, so the markers round-trip.
// Writing is the reverse: item 0's types become targets, and the URLs of every item are
// joined into one text/uri-list; other types of later items have no X11 form and are dropped.
// Text is offered in each of X11's text targets that can carry it unchanged: UTF8_STRING and
// text/plain;charset=utf-8 always; STRING (the ICCCM's Latin-1, whose only control characters
// are tab and newline, the line separator) when every character has a place there;
// COMPOUND_TEXT, which is STRING's bytes for such a text and otherwise switches between the
// character sets of many scripts, whenever the caller's encoder carries the text whole;
// text/plain (US-ASCII, the default charset of MIME text) when the text is ASCII; TEXT always,
// answered as STRING when the text allows and as UTF8_STRING otherwise.
// A text that would lose characters in an encoding is not offered in it, so a program that
// cannot take it asks for another target instead of receiving a mangled text.
//
// A private board, which only this program reads, keeps every item instead: the types of
// item n > 0 travel as targets "TARNWICK_ITEM_<n>/<type>" with their bytes unchanged and read
// back as item n; item 0 keeps the shared form above, but its URLs too keep their own type
// names and bytes instead of joining a text/uri-list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/secret.h"
#include "platform/pasteboard/pasteboard.h"

namespace tarnwick::platform::x11 {

inline constexpr std::string_view kUriListTarget = "text/uri-list";
inline constexpr std::string_view kItemTargetPrefix = "TARNWICK_ITEM_";

// How many items a board carries: one as on the shared clipboard, or every item.
enum class Items : std::uint8_t { shared, all };

// Where one type's data comes from.
struct TypeSource {
  enum class Transform : std::uint8_t { none, latin1_to_utf8, uri };
  std::string type;    // the core's type name
  std::string target;  // the X11 target to convert (text/uri-list for URLs)
  Transform transform = Transform::none;
  std::size_t uri = 0;  // which URI of the list, for Transform::uri

  friend bool operator==(const TypeSource&, const TypeSource&) = default;
};

// The items of a selection that offers `targets` (in offer order, a repeated target counting
// once); `uris` is the parsed text/uri-list when it is offered.
std::vector<std::vector<TypeSource>> layout(const std::vector<std::string>& targets,
                                            const std::vector<std::string>& uris,
                                            Items items = Items::shared);

// The URIs of a text/uri-list: lines without their CR, comments and blank lines dropped.
std::vector<std::string> parse_uri_list(std::string_view text);

// One target of a selection being written.
struct Offer {
  std::string target;
  SecretBytes data;
  std::string type;  // the reply's type: the target itself, except for TEXT
};

// UTF-8 text as COMPOUND_TEXT, or nothing when that cannot carry it unchanged.
using CompoundTextEncoder = std::function<std::optional<SecretBytes>(std::span<const std::uint8_t> utf8)>;

// Targets to offer, in order, each with its bytes, for the items being written. Without an
// encoder, COMPOUND_TEXT is offered only for text that STRING carries.
std::vector<Offer> offer(const std::vector<PasteboardItem>& items, Items carried = Items::shared,
                         const CompoundTextEncoder& compound_text = {});

// UTF-8 text as the ICCCM's STRING: Latin-1, CR LF and lone CRs written as newline; nothing
// when the text is not UTF-8 or holds a character STRING cannot carry (beyond U+00FF, or a
// control character other than tab and newline).
std::optional<SecretBytes> utf8_to_string_target(std::span<const std::uint8_t> utf8);

// Protocol targets that are never clipboard content.
bool is_protocol_target(std::string_view target);

SecretBytes latin1_to_utf8(std::span<const std::uint8_t> latin1);

}  // namespace tarnwick::platform::x11
