// The one question asked of every format name and clipboard text before it leaves the
// vault: does it hold a credential (or, when asked, personal data)?
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick::core::sensitivity {

enum class Detection : std::uint8_t {
  Clear = 0,      // no rule fired
  Sensitive = 1,  // a rule fired
  Unscanned = 2,  // the text cannot be checked; never to be treated as clear
};

class RuleSet;

// Runs the built-in rules over the NFC form of `text`, in catalog order, the personal-data
// rules only when `personal` is true. Never fails: invalid UTF-8, a run of more than 30
// combining marks (which composing could not bound), an unavailable rule set, a matching error
// or a rule reaching its match cap all give Unscanned. Builds the
// process-wide rule set on first use; safe from any thread.
Detection detect(std::string_view text, bool personal);

// The same over a given rule set; a null `rules` (a failed build) gives Unscanned.
Detection detect(const RuleSet* rules, std::string_view text, bool personal);

}  // namespace tarnwick::core::sensitivity
