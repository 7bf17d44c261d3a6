// The forms in which the catalog's patterns are compiled.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core::sensitivity {

// The pattern with Unicode's own definitions in place of the engine's: `\w` is a word
// character (Alphabetic, a mark, a decimal number, connector punctuation or a join control),
// `\W` any other character, `\b` and `\B` a word boundary and its absence by that definition,
// `\s` white space (the White_Space property) and `\S` anything else. The engine's `\w` counts
// other numbers (², ①) in and marks and most connector punctuation out, and its `\s` takes in
// U+180E. Nullopt for a pattern that cannot be rewritten so (`\W`, `\b` or `\B` inside a
// bracket class, or a pattern ending in a lone backslash), which then fails to build like an
// invalid pattern.
std::optional<std::string> unicode_form(std::string_view pattern);

// Runs of digits that every match of a form needs: a text without one is not searched, and
// when every match lies inside one run, only the runs are.
struct DigitRuns {
  std::size_t min_digits = 0;   // digits a run must hold; 0: nothing known
  std::string_view separators;  // ASCII characters a run may hold between its digits
  bool fullwidth = false;       // U+FF10..U+FF19 count as digits
  bool whole = false;           // every match lies inside one run (else one must only exist)
};

struct MatchingForm {
  std::string pattern;  // to be passed through unicode_form
  // Bytes that every match contains (empty: none known); a text without them is not searched.
  std::string required;
  // Bytes of which every match contains one (empty: none known); likewise.
  std::string any_of;
  DigitRuns digits;
  // A pattern (to be passed through unicode_form) that matches where `required` stands in
  // every match, which starts at most `lead` bytes before it and holds no `required` byte
  // before it: only the starts before a place where it matches are tried (empty: none known).
  std::string anchor;
  std::size_t lead = 0;
};

// The forms in which a pattern of the built-in catalog finds the same things in time linear in
// the text (see patterns.cpp); nullopt for any other pattern. For a checksum rule, which counts
// every match, only forms that match exactly what the pattern matches; for any other rule,
// which decides at its first match, forms such that the text has a match of one of them exactly
// when it has a match of the pattern.
std::optional<std::vector<MatchingForm>> linear_forms(std::string_view pattern, bool checksum);

// linear_forms of the pattern, or the pattern alone.
std::vector<MatchingForm> matching_forms(std::string_view pattern, bool checksum);

}  // namespace tarnwick::core::sensitivity
