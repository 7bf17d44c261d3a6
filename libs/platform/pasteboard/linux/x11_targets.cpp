/*
 * Translates between X11 target names and the core's types in both directions, working on plain
 * values with no X calls and no shared state. For reading, parse_uri_list() has to run first,
 * because layout() takes its result and sorts the offered targets into items. Each source it
 * returns only records which conversion the bytes still need, such as latin1_to_utf8(); nothing is
 * converted there. For writing, offer() goes the other way and builds the bytes at once, with
 * utf8_to_string_target() deciding which text targets a text can have. kMappings serves both
 * directions.
 */
#include "platform/pasteboard/linux/x11_targets.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "common/utf8.h"

namespace tarnwick::platform::x11 {

namespace {

constexpr std::string_view kText = "public.utf8-plain-text";
constexpr std::string_view kFileUrl = "public.file-url";
constexpr std::string_view kUrl = "public.url";
constexpr std::string_view kConcealed = "org.nspasteboard.ConcealedType";
constexpr std::string_view kPasswordHint = "x-kde-passwordManagerHint";

struct Mapping {
  std::string_view target;
  std::string_view type;
};
// One X11 form per type; the first target of a type is also what writing offers.
constexpr Mapping kMappings[] = {
    {"image/png", "public.png"},        {"image/jpeg", "public.jpeg"},
    {"image/tiff", "public.tiff"},      {"image/gif", "com.compuserve.gif"},
    {"image/bmp", "com.microsoft.bmp"}, {"image/webp", "org.webmproject.webp"},
    {"text/html", "public.html"},       {"text/rtf", "public.rtf"},
    {"application/rtf", "public.rtf"},
};

// TEXT and COMPOUND_TEXT stand here so that reading passes over them. offer() still writes them,
// since add_text() doesn't consult this list.
constexpr std::string_view kProtocolTargets[] = {
    "TARGETS",          "MULTIPLE",        "TIMESTAMP", "SAVE_TARGETS",  "DELETE",
    "INSERT_SELECTION", "INSERT_PROPERTY", "INCR",      "LENGTH",        "ATOM",
    "INTEGER",          "ATOM_PAIR",       "TEXT",      "COMPOUND_TEXT",
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct Reading {
  std::string type;
  // Compared only between targets of the same type, so a rank says nothing about the order of
  // different types.
  int rank;  // lower wins when two targets give one type
  TypeSource::Transform transform = TypeSource::Transform::none;
};

std::optional<Reading> reading_of(const std::string& target) {
  if (target == "UTF8_STRING") return Reading{std::string(kText), 0};
  const std::string folded = lower(target);
  if (folded == "text/plain;charset=utf-8") return Reading{std::string(kText), 1};
  if (target == "STRING") return Reading{std::string(kText), 2, TypeSource::Transform::latin1_to_utf8};
  // Must follow the UTF-8 test above: this prefix drops every remaining text/plain form, whatever
  // its charset.
  if (folded.rfind("text/plain", 0) == 0 || is_protocol_target(target)) return std::nullopt;
  if (target == kPasswordHint) return Reading{std::string(kConcealed), 0};
  for (const auto& m : kMappings) {
    // text/rtf and application/rtf share rank 0, so the one the owner lists first is kept.
    if (m.target == target) return Reading{std::string(m.type), 0};
  }
  // The weakest rank: a target literally named "public.png" gives way to image/png.
  return Reading{target, 3};
}

std::string_view url_type(std::string_view uri) {
  // The scheme is matched in any case, and substr() shortens itself for a URI of fewer than five
  // characters.
  return lower(uri.substr(0, 5)) == "file:" ? kFileUrl : kUrl;
}

std::string item_target(std::size_t item, std::string_view type) {
  return std::string(kItemTargetPrefix) + std::to_string(item) + "/" + std::string(type);
}

// The item and type of a "TARNWICK_ITEM_<n>/<type>" target, n > 0.
std::optional<std::pair<std::size_t, std::string>> parse_item_target(std::string_view target) {
  if (!target.starts_with(kItemTargetPrefix)) return std::nullopt;
  target.remove_prefix(kItemTargetPrefix.size());
  const std::size_t slash = target.find('/');
  // At most three digits may precede the slash, which caps the item at 999 and so bounds the
  // resize in layout(). "TARNWICK_ITEM_12/public.png" gives item 12; a name refused here is
  // treated as an ordinary target.
  if (slash == 0 || slash == std::string_view::npos || slash > 3 || slash + 1 == target.size())
    return std::nullopt;
  std::size_t item = 0;
  for (const char c : target.substr(0, slash)) {
    if (c < '0' || c > '9') return std::nullopt;
    item = item * 10 + static_cast<std::size_t>(c - '0');
  }
  // layout() indexes with the item number minus one, which would wrap around for zero.
  if (item == 0) return std::nullopt;
  return std::pair{item, std::string(target.substr(slash + 1))};
}

}  // namespace

bool is_protocol_target(std::string_view target) {
  return std::find(std::begin(kProtocolTargets), std::end(kProtocolTargets), target) !=
         std::end(kProtocolTargets);
}

std::vector<std::vector<TypeSource>> layout(const std::vector<std::string>& targets,
                                            const std::vector<std::string>& uris, Items carried) {
  std::vector<std::vector<TypeSource>> items(1);
  std::vector<std::vector<TypeSource>> tagged;  // items 1.. of a private board
  // Runs parallel to items.front(): ranks[i] belongs to its entry i, so both must grow together.
  std::vector<int> ranks;
  // Keeps one source per type in item 0. A strictly lower rank replaces the entry where it stands:
  // with STRING then UTF8_STRING, rank 2 gives way to rank 0 in the same slot. On equal ranks the
  // earlier target stays.
  const auto place = [&](TypeSource source, int rank) {
    // Looked up on each call, because adding a URI item below can reallocate `items` and leave an
    // older reference dangling.
    auto& first = items.front();
    for (std::size_t i = 0; i < first.size(); ++i) {
      if (first[i].type != source.type) continue;
      if (rank < ranks[i]) {
        first[i] = std::move(source);
        ranks[i] = rank;
      }
      return;
    }
    first.push_back(std::move(source));
    ranks.push_back(rank);
  };
  std::set<std::string_view> seen;
  for (const auto& target : targets) {
    // An owner may name a target more than once; it still offers one thing.
    if (!seen.insert(target).second) continue;
    if (carried == Items::all) {
      if (auto tag = parse_item_target(target)) {
        // Tags may arrive in any order or with gaps; a missing number stays as an empty item so
        // that the later ones keep their index.
        if (tagged.size() < tag->first) tagged.resize(tag->first);
        tagged[tag->first - 1].push_back({std::move(tag->second), target});
        continue;
      }
    }
    if (target == kUriListTarget) {
      for (std::size_t i = 0; i < uris.size(); ++i) {
        TypeSource source{std::string(url_type(uris[i])), target, TypeSource::Transform::uri, i};
        if (i == 0) {
          place(std::move(source), 0);
        } else {
          items.push_back({std::move(source)});
        }
      }
      continue;
    }
    if (auto reading = reading_of(target)) {
      place({std::move(reading->type), target, reading->transform}, reading->rank);
    }
  }
  // Tagged items go directly after item 0, so tag n lands at index n. With tags up to 2 and three
  // URIs, the second and third URI become items 3 and 4.
  if (!tagged.empty()) items.insert(items.begin() + 1, tagged.begin(), tagged.end());
  // An empty item 0 is dropped only when it is alone; before later items it must stay, or their
  // indexes would shift.
  if (items.front().empty() && items.size() == 1) items.clear();
  return items;
}

std::vector<std::string> parse_uri_list(std::string_view text) {
  std::vector<std::string> uris;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline counts too, and leaves the text empty, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    uris.emplace_back(line);
  }
  return uris;
}

std::vector<Offer> offer(const std::vector<PasteboardItem>& items, Items carried,
                         const CompoundTextEncoder& compound_text) {
  std::vector<Offer> out;
  // The first offer of a target wins, so a later entry can't replace its bytes.
  const auto add = [&](std::string target, SecretBytes data, std::string type = {}) {
    for (const auto& existing : out) {
      if (existing.target == target) return;
    }
    if (type.empty()) type = target;
    out.push_back({std::move(target), std::move(data), std::move(type)});
  };
  const auto add_text = [&](const SecretBytes& utf8) {
    add("UTF8_STRING", utf8);
    add("text/plain;charset=utf-8", utf8);
    // "é" (C3 A9) becomes the single byte E9 for STRING, while "€" has no such form and leaves
    // TEXT to carry UTF-8.
    const auto latin1 = utf8_to_string_target(utf8);
    if (latin1) {
      add("COMPOUND_TEXT", *latin1);
      add("TEXT", *latin1, "STRING");
      add("STRING", *latin1);
    } else {
      if (compound_text) {
        if (auto encoded = compound_text(utf8)) add("COMPOUND_TEXT", std::move(*encoded));
      }
      add("TEXT", utf8, "UTF8_STRING");
    }
    const bool ascii = utf8::is_valid(utf8) &&
                       std::all_of(utf8.begin(), utf8.end(), [](std::uint8_t c) { return c < 0x80; });
    if (ascii) add("text/plain", utf8);
  };
  SecretBytes uri_list;
  // An index, since `out` may reallocate as it grows. The list takes its place in the offer order
  // at the first URL, and its bytes are filled in after the loop.
  std::optional<std::size_t> uri_slot;
  const auto add_uri = [&](const SecretBytes& uri) {
    if (!uri_slot) {
      uri_slot = out.size();
      out.push_back({std::string(kUriListTarget), SecretBytes(), std::string(kUriListTarget)});
    }
    uri_list.insert(uri_list.end(), uri.begin(), uri.end());
    uri_list.push_back('\r');
    uri_list.push_back('\n');
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (const auto& entry : items[i].entries) {
      // Comes before the text, URL and marker cases, so a later item's bytes bypass all their
      // conversions.
      if (i > 0 && carried == Items::all) {
        add(item_target(i, entry.type), entry.data);
        continue;
      }
      // A private board keeps item 0's URLs as its own types, byte for byte: joined into
      // the one URI list, the second would come back as an item of its own.
      if (carried == Items::shared && (entry.type == kFileUrl || entry.type == kUrl)) {
        add_uri(entry.data);
        continue;
      }
      // Placed after the URL case, because on a shared board later items still add their URLs.
      if (i > 0) continue;
      if (entry.type == kText) {
        add_text(entry.data);
        continue;
      }
      if (entry.type == kConcealed) {
        add(std::string(kConcealed), entry.data);
        const std::string_view secret = "secret";
        // Both names read back as the concealed type, and the hint's better rank wins, so a reader
        // gets "secret" and not the entry's own bytes.
        add(std::string(kPasswordHint), SecretBytes(secret.begin(), secret.end()));
        continue;
      }
      const auto mapped = std::find_if(std::begin(kMappings), std::end(kMappings),
                                       [&](const Mapping& m) { return m.type == entry.type; });
      if (mapped != std::end(kMappings)) {
        add(std::string(mapped->target), entry.data);
      } else if (!is_protocol_target(entry.type)) {
        add(entry.type, entry.data);
      }
    }
  }
  if (uri_slot) out[*uri_slot].data = std::move(uri_list);
  return out;
}

std::optional<SecretBytes> utf8_to_string_target(std::span<const std::uint8_t> utf8) {
  if (!utf8::is_valid(utf8)) return std::nullopt;
  SecretBytes out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    std::uint8_t c = utf8[i];
    if (c >= 0x80) {
      // Valid UTF-8: only the leads C2 and C3 begin a character up to U+00FF.
      if (c > 0xc3) return std::nullopt;
      // The validity check above guarantees the second byte. C3 A9 gives (3 << 6) | 29 hex, which
      // is E9.
      c = static_cast<std::uint8_t>(((c & 0x1f) << 6) | (utf8[++i] & 0x3f));
    }
    if (c == '\r') {
      // Skips the LF of a pair, so that CR LF yields one newline and not two.
      if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
      c = '\n';
    }
    // Tested after decoding, so C2 85, which becomes the control character 85, is refused as well.
    const bool graphic = (c >= 0x20 && c < 0x7f) || c >= 0xa0;
    if (!graphic && c != '\t' && c != '\n') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

SecretBytes latin1_to_utf8(std::span<const std::uint8_t> latin1) {
  SecretBytes out;
  out.reserve(latin1.size() * 2);
  for (const std::uint8_t c : latin1) {
    if (c < 0x80) {
      out.push_back(c);
    } else {
      // The reverse of the two-byte decoding: E9 gives C3, then A9.
      out.push_back(static_cast<std::uint8_t>(0xc0 | (c >> 6)));
      out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

}  // namespace tarnwick::platform::x11
