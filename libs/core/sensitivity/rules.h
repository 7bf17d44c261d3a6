// Compiled sensitivity rules. Used by detect(); exposed for its tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/sensitivity/config.h"
#include "core/sensitivity/detect.h"

namespace tarnwick::core::sensitivity {

// Whether the built-in patterns are compiled in their linear forms (patterns.h). Off, each
// pattern is compiled as it stands (with Unicode's \b, \w and \s), which tests compare with.
enum class SpeedForms : std::uint8_t { On, Off };

class RuleSet {
 public:
  // The rules of `catalog_json` compiled in order, or nullptr when the catalog is invalid
  // (shape, version other than 1, 0 or more than 64 rules, an empty id, an unknown group)
  // or any pattern fails to compile within the limits: there is no partial rule set.
  static std::unique_ptr<const RuleSet> build(std::string_view catalog_json,
                                              SpeedForms speed_forms = SpeedForms::On);

  ~RuleSet();
  RuleSet(const RuleSet&) = delete;
  RuleSet& operator=(const RuleSet&) = delete;

  std::size_t size() const noexcept;

  // Runs the rules over `text` as it stands, which must be valid UTF-8 already in NFC (the
  // matcher does not check it again): detect() after composing, with no bound on its cost.
  Detection scan(std::string_view text, bool personal) const;

 private:
  struct Rule;
  struct Contexts;
  RuleSet();

  std::vector<Rule> rules_;
  std::unique_ptr<Contexts> contexts_;
  std::size_t max_groups_ = 0;
};

// The process-wide rule set built once from the built-in catalog; nullptr when that
// build failed (it is not retried).
const RuleSet* rules();

// The Luhn test over digit values 0-9, most significant first.
bool luhn(std::span<const std::uint8_t> digits) noexcept;

}  // namespace tarnwick::core::sensitivity
