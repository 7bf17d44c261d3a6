// Unicode transforms of clipboard text into wiping buffers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/secret.h"

namespace tarnwick::core::sensitivity {

// True when valid UTF-8 `text` is already in Normalization Form C.
bool is_nfc(std::string_view text);

// Normalization Form C (canonical composition) of valid UTF-8 `text`; nullopt if the
// normaliser fails.
std::optional<SecretString> to_nfc(std::string_view text);

// Full Unicode lower-casing (one character may become several, final sigma in context),
// independent of any locale; nullopt if the case mapper fails.
std::optional<SecretString> to_lower(std::string_view text);

// A search text, already lower-cased, prepared to be looked for in many texts.
//
// Full lower-casing maps ASCII letters to ASCII letters, U+0130 to "i" and U+0307, and U+212A to
// "k"; it leaves every character that is not cased (digits, punctuation, CJK, kana, emoji...) as it
// is, and makes of any other cased character cased characters only. So a stretch of the query made
// of ASCII and of characters that are not cased, U+0307 aside (its anchor), occurs in a lower-cased
// text exactly where it occurs in the text with those three mappings applied, which needs no case
// mapper. A query that is all anchor (an ASCII word, a number, a Japanese word) is answered so;
// for any other, the anchor rules out the texts that cannot hold it before the case mapper runs.
class LoweredQuery {
 public:
  // `lowered` is the output of to_lower, borrowed for the query's life.
  explicit LoweredQuery(std::string_view lowered);

  std::string_view text() const noexcept { return text_; }
  // Whether the anchor is the whole query: then bytes of valid UTF-8 where presence_in finds the
  // query Present are a text whose lower-cased form holds it.
  bool exact() const noexcept { return whole_; }

  // Whether to_lower(text) contains the query, for valid UTF-8 `text`; an empty query is in every
  // text. False if the case mapper fails. A query with more than its anchor lowers only a few
  // characters around each place the anchor is found.
  bool found_in(std::string_view text) const;
  enum class Presence : std::uint8_t { Absent, Possible, Present };
  // Absent when no text made of these bytes (which need not be valid UTF-8) can contain the query
  // once lower-cased: the anchor is not in them. Present where lower-casing surely shows the
  // anchor in them (for a query without one: the query), Possible where it may (U+212A lowers to
  // "k" and moves the bytes after it). Runs the case mapper only for a query without an anchor.
  Presence presence_in(std::string_view bytes) const;
  bool may_be_in(std::string_view bytes) const { return presence_in(bytes) != Presence::Absent; }

 private:
  std::string_view text_;
  std::string_view anchor_;       // the longest such stretch of the query
  bool whole_ = false;            // the anchor is the whole query
  bool letters_ = false;          // the anchor holds ASCII letters
  std::size_t prefix_chars_ = 0;  // characters of the query before the anchor
  std::size_t suffix_chars_ = 0;  // and after it
};

// Whether to_lower(text) contains `lowered` (compared as it is): LoweredQuery(lowered).found_in.
bool lowered_contains(std::string_view text, std::string_view lowered);

}  // namespace tarnwick::core::sensitivity
