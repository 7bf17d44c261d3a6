#include "core/sensitivity/detect.h"

#include "common/utf8.h"
#include "core/sensitivity/combining.h"
#include "core/sensitivity/rules.h"

namespace tarnwick::core::sensitivity {

Detection detect(std::string_view text, bool personal) { return detect(rules(), text, personal); }

Detection detect(const RuleSet* rules, std::string_view text, bool personal) {
  if (rules == nullptr || !utf8::is_valid(text)) return Detection::Unscanned;
  const std::optional<ComposedText> composed = compose_bounded(text);  // a copy is wiped with it
  // Unscanned past the bound too: masked at least as much as any finding the rules could make.
  if (!composed) return Detection::Unscanned;
  return rules->scan(composed->view(), personal);
}

}  // namespace tarnwick::core::sensitivity
