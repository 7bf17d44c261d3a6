// The masked view of a decrypted record: what search, detail and copy may use of it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.h"
#include "core/domain/clipboard_record.h"
#include "core/domain/vault_error.h"
#include "core/sensitivity/unicode.h"

namespace tarnwick::core::sensitivity {

class RuleSet;

struct ProtectedRecord {
  // Per item, per representation (record order): the text that may be shown, searched
  // and copied; absent when the representation is not text or its text was not kept.
  std::vector<std::vector<std::optional<SecretString>>> texts;
  // Per item, per representation: the format name, or "[REDACTED]".
  std::vector<std::vector<std::string>> labels;
  bool sensitive = false;  // a checked name or kept text fired a rule (masking on only)
  bool unscanned = false;  // some representation was not fully scanned as text
  bool withheld = false;   // some name or text could not be checked: no text is kept at all
  bool masked = false;     // the masking switch the assessment ran with

  // Whether any present text, with full Unicode lower-casing, contains `lowered_query`
  // (already lower-cased by the caller, compared as is). An empty query matches every
  // record; labels are never searched.
  bool matches(std::string_view lowered_query) const;
  bool matches(const LoweredQuery& query) const;

  // The protected copy: the first present text of each item (items without one are
  // skipped), joined by a blank line, as one "public.utf8-plain-text" representation of
  // one item, with the timestamp of `assessed`. ProtectedTextUnavailable when that text
  // is empty.
  Result<ClipboardRecord> copy_text(const ClipboardRecord& assessed) const;
};

// False only when no assessment of `record`, whatever the switches, can give a view that
// matches `lowered_query`: a view keeps nothing but the record's decoded texts, or the mask
// text "[REDACTED]" in their place, so a non-empty query found in neither cannot match. Never
// false for a record that matches.
bool may_match(const ClipboardRecord& record, std::string_view lowered_query);
// What may_match can tell of a record in its plaintext record format, without decoding it.
enum class Prospect : std::uint8_t {
  None,      // no view of the record can match
  InText,    // the bytes of one of its texts surely hold the query's anchor once lower-cased; when
             // the anchor is the whole query and the text is kept as it is, the view matches
  Possible,  // its view may show the mask text that holds the query, or the bytes do not decode
};
// `mask_shown`: whether the record's view may show the mask text (masking is on, and the record
// is or may be sensitive).
Prospect prospect(std::span<const std::uint8_t> encoded, const LoweredQuery& query, bool mask_shown);

// Checks a record's format names and decoded texts (with masking on) within one 256 KiB
// budget, in record order, and masks what fired: a sensitive record keeps its texts and
// labels only as "[REDACTED]", a record with anything unchecked keeps no text. Never fails.
// Uses the process-wide rule set.
ProtectedRecord assess_record(const ClipboardRecord& record, bool masking, bool personal_data);

// The same over a given rule set; a null `rules` (a failed build) leaves every name and
// text unchecked.
ProtectedRecord assess_record(const RuleSet* rules, const ClipboardRecord& record, bool masking,
                              bool personal_data);

// The view that assess_record gives with masking on for a record whose assessment with masking
// on (and the same personal-data switch) withheld nothing and found it `sensitive` or not, made
// without running detection over its names and texts again: with nothing withheld, every name and
// text was checked, so whether any fired decides every label and text.
ProtectedRecord reassess_record(const ClipboardRecord& record, bool sensitive);

}  // namespace tarnwick::core::sensitivity
