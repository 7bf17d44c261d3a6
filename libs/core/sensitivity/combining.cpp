#include "core/sensitivity/combining.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/unorm2.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>

#include "common/utf8.h"
#include "core/sensitivity/unicode.h"

namespace tarnwick::core::sensitivity {
namespace {

// What the two steps need to know of one character: its canonical combining class, and the
// non-starters at the ends of its compatibility decomposition; and what Normalization Form C's
// quick check says of it.
struct Combining {
  std::uint8_t ccc = 0;
  std::uint8_t leading = 0;
  std::uint8_t trailing = 0;
  bool only = false;     // the decomposition holds non-starters only (then leading == trailing)
  bool composed = true;  // NFC_Quick_Check is Yes: no text is out of NFC for holding it
};

Combining look_up(const icu::Normalizer2& nfkd, UChar32 c) {
  Combining out;
  out.composed = u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK) == UNORM_YES;
  // Most characters neither decompose nor combine.
  if (nfkd.isInert(c)) return out;
  out.ccc = nfkd.getCombiningClass(c);
  icu::UnicodeString decomposition;
  if (!nfkd.getDecomposition(c, decomposition)) {
    const std::uint8_t non_starter = out.ccc != 0 ? 1 : 0;
    out.leading = out.trailing = non_starter;
    out.only = non_starter != 0;
    return out;
  }
  std::size_t length = 0;
  bool starter_seen = false;
  for (int32_t i = 0; i < decomposition.length(); i += U16_LENGTH(decomposition.char32At(i))) {
    ++length;
    if (nfkd.getCombiningClass(decomposition.char32At(i)) != 0) {
      ++out.trailing;
      if (!starter_seen) ++out.leading;
    } else {
      starter_seen = true;
      out.trailing = 0;
    }
  }
  out.only = out.leading == length;
  return out;
}

// The answers for the Basic Multilingual Plane, where nearly all text lies, worked out once.
class CombiningTable {
 public:
  explicit CombiningTable(const icu::Normalizer2& nfkd) : nfkd_(nfkd) {
    for (UChar32 c = 0; c < 0x10000; ++c) {
      const Combining d = look_up(nfkd, c);
      // Decompositions hold at most three non-starters at either end (Unicode 15). No class is
      // 255, so no character packs into kAskAgain.
      if (d.leading < 8 && d.trailing < 8) {
        packed_[static_cast<std::size_t>(c)] =
            static_cast<std::uint16_t>(d.ccc | d.leading << 8 | d.trailing << 11 | (d.only ? 1 << 14 : 0) |
                                       (d.composed ? 0 : kNotComposed));
      } else {
        packed_[static_cast<std::size_t>(c)] = kAskAgain;
      }
    }
  }

  // Neither a mark nor a character that decomposes into any: a starter as ASCII is.
  bool plain(UChar32 c) const noexcept {
    return c < 0x10000 && (packed_[static_cast<std::size_t>(c)] & ~kNotComposed) == 0;
  }
  // For a plain character: whether NFC's quick check passes it (not the Kelvin sign, nor a
  // compatibility ideograph, nor a vowel jamo).
  bool composed(UChar32 c) const noexcept {
    return (packed_[static_cast<std::size_t>(c)] & kNotComposed) == 0;
  }

  Combining operator()(UChar32 c) const {
    if (c >= 0x10000) return look_up(nfkd_, c);
    const std::uint16_t p = packed_[static_cast<std::size_t>(c)];
    if (p == kAskAgain) return look_up(nfkd_, c);
    return {static_cast<std::uint8_t>(p & 0xFF), static_cast<std::uint8_t>((p >> 8) & 7),
            static_cast<std::uint8_t>((p >> 11) & 7), (p & (1 << 14)) != 0, (p & kNotComposed) == 0};
  }

 private:
  static constexpr std::uint16_t kAskAgain = 0xFFFF;
  static constexpr std::uint16_t kNotComposed = 1 << 15;
  const icu::Normalizer2& nfkd_;
  std::array<std::uint16_t, 0x10000> packed_{};
};

const CombiningTable* table() {
  static const std::unique_ptr<const CombiningTable> instance =
      []() -> std::unique_ptr<const CombiningTable> {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status) || nfkd == nullptr) return nullptr;
    return std::make_unique<const CombiningTable>(*nfkd);
  }();
  return instance.get();
}

bool fits(std::string_view text) {
  return text.size() <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
}

// Walks the characters of `text` through UAX #15's stream-safe process, telling `visit` each
// character's offset, length and classes, and whether a joiner goes before it. A run of ASCII
// comes as one character, and so does a run that begins with another plain starter (one that
// neither is a mark nor decomposes into any) and goes on with plain starters or ASCII: the process
// does the same for each of them, and the run passes NFC's quick check when all of them do. Stops
// when `visit` answers false. False if `text` is not valid UTF-8 (as far as it was walked) or the
// table cannot be built.
template <typename Visit>
bool walk(std::string_view text, Visit&& visit) {
  const CombiningTable* classes = table();
  if (classes == nullptr || !fits(text)) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::size_t run = 0;
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    Combining d;
    if (bytes[i] < 0x80) {
      i = static_cast<int32_t>(utf8::ascii_end({bytes, text.size()}, static_cast<std::size_t>(i)));
    } else {
      UChar32 c;
      U8_NEXT(bytes, i, length, c);
      if (c < 0) return false;
      if (classes->plain(c)) {
        d.composed = classes->composed(c);
        while (i < length) {
          if (bytes[i] < 0x80) {
            i = static_cast<int32_t>(utf8::ascii_end({bytes, text.size()}, static_cast<std::size_t>(i)));
            continue;
          }
          int32_t next = i;
          U8_NEXT(bytes, next, length, c);
          if (c < 0) return false;
          if (!classes->plain(c)) break;
          d.composed = d.composed && classes->composed(c);
          i = next;
        }
      } else {
        d = (*classes)(c);
      }
    }
    const bool joiner = run + d.leading > kMaxNonStarters;
    if (joiner) run = 0;
    run = d.only ? run + d.leading : d.trailing;
    if (!visit(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start), d, joiner)) break;
  }
  return true;
}

// What composing a text takes beyond the normaliser.
struct Survey {
  bool bounded = true;          // stream-safe
  bool disordered = false;      // a run of marks out of order, long enough for ordering it first to pay
  std::size_t first_other = 0;  // offset of the first byte that is not ASCII (the size if none)
  // Normalization Form C's quick check answers Yes (UAX #15): every character's NFC_Quick_Check
  // is Yes and every run of marks is in canonical order, so the text is in NFC as it is.
  bool composed = true;
};

// Ends at the first character that would make a run longer than the bound. The normaliser orders
// short runs cheaply itself.
std::optional<Survey> survey(std::string_view text) {
  constexpr std::size_t kShortRun = 8;
  Survey out;
  out.first_other = utf8::ascii_end({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 0);
  if (out.first_other == text.size()) return out;  // ASCII: starters that do not decompose
  std::uint8_t previous = 0;
  std::size_t marks = 0;
  bool disordered = false;
  const bool walked = walk(text, [&](std::size_t, std::size_t, const Combining& d, bool joiner) {
    if (d.ccc == 0) {
      marks = 0;
      disordered = false;
    } else {
      ++marks;
      disordered = disordered || previous > d.ccc;
      if (disordered && marks > kShortRun) out.disordered = true;
    }
    out.composed = out.composed && d.composed && !disordered;
    previous = d.ccc;
    out.bounded = !joiner;
    return out.bounded;
  });
  if (!walked) return std::nullopt;
  return out;
}

// Stream-safe `text` with each run of combining marks stably sorted by class. Every character of
// a non-zero class decomposes into characters of its own class only, and composing sorts each run
// of the decomposition stably by class, so sorting any part of a run first leaves the composed
// text as it was.
std::optional<SecretString> ordered(std::string_view text) {
  struct Mark {
    std::uint8_t ccc;
    std::uint8_t length;
    std::uint32_t start;
  };
  // A run between starters holds at most kMaxNonStarters marks in stream-safe text.
  std::array<Mark, kMaxNonStarters + 2> marks;
  std::size_t count = 0;  // marks of the run being collected
  SecretString out;
  out.reserve(text.size());
  std::size_t pending = 0;  // where the bytes not yet copied begin
  bool bounded = true;
  auto copy = [&](std::size_t from, std::size_t length) { out.append(text.substr(from, length)); };
  auto flush = [&] {
    for (std::size_t i = 0; i < count; ++i) copy(marks[i].start, marks[i].length);
    count = 0;
  };
  const bool walked = walk(text, [&](std::size_t start, std::size_t length, const Combining& d, bool joiner) {
    if (joiner) return bounded = false;
    if ((d.ccc == 0 && count > 0) || count == marks.size()) {
      if (count == 0) copy(pending, start - pending);
      flush();
      pending = start;
    }
    if (d.ccc != 0) {
      if (count == 0) copy(pending, start - pending);
      // Insertion keeps equal classes in their order.
      std::size_t at = count++;
      while (at > 0 && marks[at - 1].ccc > d.ccc) {
        marks[at] = marks[at - 1];
        --at;
      }
      marks[at] = {d.ccc, static_cast<std::uint8_t>(length), static_cast<std::uint32_t>(start)};
      pending = start + length;
    }
    return true;
  });
  if (!walked || !bounded) return std::nullopt;
  if (count == 0) copy(pending, text.size() - pending);
  flush();
  return out;
}

}  // namespace

bool is_stream_safe(std::string_view text) {
  const std::optional<Survey> found = survey(text);
  return found && found->bounded;
}

std::optional<ComposedText> compose_bounded(std::string_view text) {
  const std::optional<Survey> found = survey(text);
  if (!found || !found->bounded) return std::nullopt;
  ComposedText out;
  out.borrowed_ = text;
  if (found->first_other == text.size()) return out;  // ASCII is composed already
  if (found->disordered) {
    out.copy_ = ordered(text);
    if (!out.copy_) return std::nullopt;
  }
  if (found->composed) return out;
  // No character composes with the ASCII before it, and ordering moved nothing before the first
  // other byte: the check can begin at the last ASCII character.
  const std::size_t from = found->first_other == 0 ? 0 : found->first_other - 1;
  if (is_nfc(out.view().substr(from))) return out;
  std::optional<SecretString> composed = to_nfc(out.view());
  if (!composed) return std::nullopt;
  out.copy_ = std::move(composed);  // the ordered copy is wiped as it is replaced
  return out;
}

}  // namespace tarnwick::core::sensitivity
