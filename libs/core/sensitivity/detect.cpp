#include "core/sensitivity/detect.h"

#include "common/utf8.h"
#include "core/sensitivity/rules.h"
#include "core/sensitivity/unicode.h"

namespace tarnwick::core::sensitivity {

Detection detect(std::string_view text, bool personal) { return detect(rules(), text, personal); }

Detection detect(const RuleSet* rules, std::string_view text, bool personal) {
  if (rules == nullptr || !utf8::is_valid(text)) return Detection::Unscanned;
  // Most text is already composed: scan it in place rather than copy it.
  if (is_nfc(text)) return rules->scan(text, personal);
  const std::optional<SecretString> composed = to_nfc(text);  // wiped when it goes out of scope
  if (!composed) return Detection::Unscanned;
  return rules->scan(composed->view(), personal);
}

}  // namespace tarnwick::core::sensitivity
