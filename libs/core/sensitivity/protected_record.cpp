/*
 * Turns a clipboard record into a view with a label and an optional text for each representation,
 * and answers searches and copies from it. Assessment walks the representations in record order,
 * charging them to one shared byte budget, and finish() then applies the outcome to the whole
 * record. may_match and prospect work on the record itself without running the rules, so they can
 * only rule a record out or leave it open. copy_text builds a new record from the finished texts
 * alone.
 */
#include "core/sensitivity/protected_record.h"

#include <algorithm>

#include "core/sensitivity/config.h"
#include "core/sensitivity/decode_text.h"
#include "core/sensitivity/detect.h"
#include "core/sensitivity/rules.h"
#include "core/sensitivity/unicode.h"

namespace tarnwick::core::sensitivity {
namespace {

bool starts_with_bom(std::span<const std::uint8_t> data) {
  return data.size() >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
}

// Call begin_item() before the add() calls of each item, and finish() once at the end, as it moves
// the result out. Labels and texts stay parallel: texts[i][j] belongs to labels[i][j] and is null
// where there is no text to show.
class Assessment {
 public:
  Assessment(const RuleSet* rules, bool masking, bool personal, std::optional<bool> known = std::nullopt)
      : rules_(rules), personal_(personal), known_(known) {
    out_.masked = masking;
  }

  void begin_item() {
    out_.labels.emplace_back();
    out_.texts.emplace_back();
  }

  // The label goes first, so with masking on a name uses up budget before its own text does.
  void add(const ClipboardRepresentation& representation) {
    out_.labels.back().push_back(label(representation.format.name));
    out_.texts.back().push_back(text(representation));
  }

  // A finding covers the whole record, including labels and texts accepted before it, so the
  // replacement has to wait until everything has been added.
  ProtectedRecord finish() && {
    if (known_) out_.sensitive = *known_;
    if (out_.sensitive) {
      for (auto& item : out_.texts) {
        for (auto& text : item) {
          if (text) text = SecretString(kMaskText);
        }
      }
      for (auto& item : out_.labels) {
        for (auto& label : item) label = std::string(kMaskText);
      }
    }
    // Runs after the masking so that withholding wins: a record that is both sensitive and
    // withheld keeps its masked labels but has no texts, not even the mask text.
    if (out_.withheld) {
      for (auto& item : out_.texts) {
        for (auto& text : item) text.reset();
      }
    }
    return std::move(out_);
  }

 private:
  // Setting withheld makes finish() drop every text of the record, not just the one that failed;
  // cases that set unscanned alone leave the other texts in place.
  void unchecked() { out_.unscanned = out_.withheld = true; }

  // With the outcome known, nothing fires here: finish() applies it.
  Detection check(std::string_view text) const {
    return known_ ? Detection::Clear : detect(rules_, text, personal_);
  }

  std::string label(std::string_view name) {
    // Placed before the early return so that the flag is set with masking off too.
    if (name == kFileUrlFormat) out_.unscanned = true;
    if (!out_.masked) return std::string(name);
    // Comparing first keeps the unsigned subtraction below from wrapping: with 10 bytes left, a
    // 12-byte name is masked and the budget stays at 10.
    if (name.size() > budget_) {
      unchecked();
      return std::string(kMaskText);
    }
    budget_ -= name.size();
    switch (check(name)) {
      case Detection::Unscanned:
        unchecked();
        return std::string(kMaskText);
      case Detection::Sensitive:
        // The name is still returned as it is; finish() overwrites it once the flag is set.
        out_.sensitive = true;
        break;
      case Detection::Clear:
        break;
    }
    return std::string(name);
  }

  std::optional<SecretString> text(const ClipboardRepresentation& representation) {
    const std::string_view name = representation.format.name;
    const auto data = representation.data.view();
    if (!is_text_format(name)) {
      out_.unscanned = true;
      return std::nullopt;
    }
    // UTF-16 text without a byte-order mark is some other encoding, not a decoding
    // failure: it stays unscanned without withholding the record's other texts.
    if (is_utf16_format(name) && data.size() % 2 == 0 && !starts_with_bom(data)) {
      out_.unscanned = true;
      return std::nullopt;
    }
    if (known_) {
      // Every text decoded within the budget when the record was assessed (nothing was
      // withheld), and a sensitive record's texts all read the mask text.
      if (*known_) return SecretString(kMaskText);
      // UTF-8 text decodes to its own bytes, so a copy is enough here, while UTF-16 still has to
      // go through decode_text.
      if (!is_utf16_format(name))
        return SecretString(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    }
    std::optional<SecretString> decoded = decode_text(representation);
    // The decoded size counts, not the stored one: 1000 Chinese characters of three UTF-8 bytes
    // each take 2002 bytes as UTF-16 with its mark but 3000 here. The charge applies with masking
    // off as well.
    if (!decoded || decoded->size() > budget_) {
      unchecked();
      return std::nullopt;
    }
    budget_ -= decoded->size();
    if (!out_.masked) return decoded;
    switch (check(decoded->view())) {
      case Detection::Unscanned:
        unchecked();
        return std::nullopt;
      case Detection::Sensitive:
        out_.sensitive = true;
        break;
      case Detection::Clear:
        break;
    }
    return decoded;
  }

  ProtectedRecord out_;
  const RuleSet* rules_;
  bool personal_;
  std::optional<bool> known_;  // whether a rule fired, when an earlier assessment found it
  std::size_t budget_ = kScanBudgetBytes;
};

}  // namespace

ProtectedRecord assess_record(const ClipboardRecord& record, bool masking, bool personal_data) {
  return assess_record(rules(), record, masking, personal_data);
}

ProtectedRecord assess_record(const RuleSet* rules, const ClipboardRecord& record, bool masking,
                              bool personal_data) {
  Assessment assessment(rules, masking, personal_data);
  for (const ClipboardItem& item : record.items) {
    assessment.begin_item();
    for (const ClipboardRepresentation& representation : item.representations) assessment.add(representation);
  }
  return std::move(assessment).finish();
}

// Rebuilds the view from an earlier outcome without running the rules, which is why the rule set
// may be null. Use it only for a record whose assessment had masking on and withheld nothing,
// because UTF-8 texts are then taken without checking their encoding or size again.
ProtectedRecord reassess_record(const ClipboardRecord& record, bool sensitive) {
  Assessment assessment(nullptr, /*masking=*/true, /*personal=*/false, sensitive);
  for (const ClipboardItem& item : record.items) {
    assessment.begin_item();
    for (const ClipboardRepresentation& representation : item.representations) assessment.add(representation);
  }
  return std::move(assessment).finish();
}

// The query must already be lower-cased. To test many records, build one LoweredQuery and call the
// other overload.
bool ProtectedRecord::matches(std::string_view lowered_query) const {
  return matches(LoweredQuery(lowered_query));
}

// Searches the texts as finish() left them, so a sensitive record matches only through its mask
// text and a withheld one only on the empty query.
bool ProtectedRecord::matches(const LoweredQuery& query) const {
  if (query.text().empty()) return true;
  for (const auto& item : texts) {
    for (const auto& text : item) {
      if (text && query.found_in(text->view())) return true;
    }
  }
  return false;
}

namespace {

// Whether a representation may give a text that holds the query once lower-cased.
using Presence = LoweredQuery::Presence;

// UTF-16 is decoded and gives a definite answer; for UTF-8 the raw bytes are searched, which may
// leave it at Possible.
Presence presence(std::string_view name, std::span<const std::uint8_t> data, const LoweredQuery& query) {
  if (!is_text_format(name)) return Presence::Absent;
  if (is_utf16_format(name)) {
    const std::optional<SecretString> text = decode_text(name, data);
    return text && query.found_in(text->view()) ? Presence::Present : Presence::Absent;
  }
  // A UTF-8 text is kept byte for byte when it decodes at all: searching the bytes as they are
  // finds whatever the decoded text would, and more only in texts that are not kept.
  if (data.size() > kScanBudgetBytes) return Presence::Absent;
  return query.presence_in(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// Every kept text of a sensitive record reads "[REDACTED]": a query inside that matches whatever
// the record holds.
bool inside_mask(const LoweredQuery& query) { return query.text().empty() || query.found_in(kMaskText); }

}  // namespace

// False means that no assessed view of the record can match; true may be a false alarm. As the
// rules are not run, a query such as "redact" has to return true for every record.
bool may_match(const ClipboardRecord& record, std::string_view lowered_query) {
  const LoweredQuery query(lowered_query);
  if (inside_mask(query)) return true;
  for (const ClipboardItem& item : record.items) {
    for (const ClipboardRepresentation& representation : item.representations) {
      if (presence(representation.format.name, representation.data.view(), query) != Presence::Absent)
        return true;
    }
  }
  return false;
}

Prospect prospect(std::span<const std::uint8_t> encoded, const LoweredQuery& query, bool mask_shown) {
  if (query.text().empty()) return Prospect::Possible;  // every view matches it
  Presence found = Presence::Absent;
  const auto walked = ClipboardRecord::visit(encoded, [&](const RepresentationView& representation) {
    // Keeps the strongest answer so far, which needs the Presence values to rise from Absent
    // through Possible to Present. Nothing outranks Present, so the callback returns false at that
    // point.
    found = std::max(found, presence(representation.name, representation.data, query));
    return found != Presence::Present;
  });
  // Tested before the result, so a hit found ahead of the failure is not reported as InText.
  if (!walked.ok()) return Prospect::Possible;  // the decoding that follows answers it
  if (found == Presence::Present) return Prospect::InText;
  return found == Presence::Possible || (mask_shown && inside_mask(query)) ? Prospect::Possible
                                                                           : Prospect::None;
}

// Joins the first available text of each item with a blank line between them: items holding (none,
// "a", "b") and ("c") give "a\n\nc". The texts come from this view, so a sensitive record copies
// as mask text.
Result<ClipboardRecord> ProtectedRecord::copy_text(const ClipboardRecord& assessed) const {
  SecretString joined;
  bool first = true;
  for (const auto& item : texts) {
    for (const auto& text : item) {
      if (!text) continue;
      if (!first) joined.append("\n\n");
      joined.append(text->view());
      first = false;
      break;
    }
  }
  // Reached with nothing joined when the record was withheld or has no text format.
  if (joined.empty()) return fail(VaultError::Kind::ProtectedTextUnavailable);

  ClipboardRecord copy;
  // Only the timestamp is taken from the assessed record; its format names and data stay out of
  // the copy.
  copy.timestamp = assessed.timestamp;
  ClipboardRepresentation representation;
  representation.format = ClipboardFormat{std::string(kPlainTextFormat), ClipboardNamespace::MacosPasteboard};
  representation.data = SecretBytes(joined.bytes());
  copy.items.push_back(ClipboardItem{{std::move(representation)}});
  return copy;
}

}  // namespace tarnwick::core::sensitivity
