// Compiled sensitivity rules. Used by detect(); exposed for its tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/sensitivity/detect.h"

namespace tarnwick::core::sensitivity {

// Fixed limits of the rule set.
inline constexpr std::size_t kMaxRules = 64;
// Upper bound on each compiled pattern and on the memory one match may use.
inline constexpr std::size_t kMaxCompiledBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxMatchMemoryBytes = 2 * 1024 * 1024;
// Upper bound on the backtracking work of one match attempt; reaching it is a matching
// error (Unscanned), so no text can make a scan run away.
inline constexpr std::uint32_t kMatchLimit = 10'000'000;
// Matches examined per rule; one more makes the text Unscanned.
inline constexpr std::size_t kMaxMatchesPerRule = 512;

class RuleSet {
 public:
  // The rules of `catalog_json` compiled in order, or nullptr when the catalog is invalid
  // (shape, version other than 1, 0 or more than 64 rules, an empty id, an unknown group)
  // or any pattern fails to compile within the limits: there is no partial rule set.
  static std::unique_ptr<const RuleSet> build(std::string_view catalog_json);

  ~RuleSet();
  RuleSet(const RuleSet&) = delete;
  RuleSet& operator=(const RuleSet&) = delete;

  std::size_t size() const noexcept;

  // Runs the rules over `text`, which must be valid UTF-8 already in NFC.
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
