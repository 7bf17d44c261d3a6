#include "core/sensitivity/detect.h"

#include "core/sensitivity/combining.h"
#include "core/sensitivity/rules.h"

namespace tarnwick::core::sensitivity {

Detection detect(std::string_view text, bool personal) { return detect(rules(), text, personal); }

Detection detect(const RuleSet* rules, std::string_view text, bool personal) {
  if (rules == nullptr) return Detection::Unscanned;
  // Composing checks the encoding as it goes (a second pass over a long text not in ASCII would
  // cost a good part of its detection time).
  const std::optional<ComposedText> composed = compose_bounded(text);  // a copy is wiped with it
  // Unscanned past the bound and when not UTF-8: masked at least as much as any finding the rules
  // could make.
  if (!composed) return Detection::Unscanned;
  return rules->scan(composed->view(), personal);
}

}  // namespace tarnwick::core::sensitivity
