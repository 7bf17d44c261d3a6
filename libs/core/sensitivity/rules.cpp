#include "core/sensitivity/rules.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/secret.h"
#include "core/sensitivity/catalog.h"
#include "core/sensitivity/patterns.h"

namespace tarnwick::core::sensitivity {
namespace {

struct CodeFree {
  void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* context) const noexcept { pcre2_match_context_free(context); }
};
struct CompileContextFree {
  void operator()(pcre2_compile_context* context) const noexcept { pcre2_compile_context_free(context); }
};

// Each thread matches on its own JIT stack, so concurrent scans share nothing writable.
pcre2_jit_stack* thread_jit_stack(void*) {
  struct Holder {
    pcre2_jit_stack* stack = nullptr;
    ~Holder() {
      if (stack != nullptr) pcre2_jit_stack_free(stack);
    }
  };
  thread_local Holder holder;
  if (holder.stack == nullptr) holder.stack = pcre2_jit_stack_create(32 * 1024, kMaxMatchMemoryBytes, nullptr);
  return holder.stack;  // null: PCRE2 falls back to a small block on the machine stack
}

std::size_t utf8_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Card numbers: 13 to 19 digits (ASCII or fullwidth; anything else in the span is a
// separator), not all zero, passing the Luhn test.
bool is_card_number(std::string_view span) noexcept {
  constexpr std::size_t kMaxDigits = 19;
  std::array<std::uint8_t, kMaxDigits> digits{};
  std::size_t count = 0;
  bool nonzero = false;
  bool too_long = false;
  for (std::size_t i = 0; i < span.size() && !too_long; ++i) {
    const auto c = static_cast<unsigned char>(span[i]);
    int value = -1;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c == 0xEF && i + 2 < span.size() && static_cast<unsigned char>(span[i + 1]) == 0xBC) {
      // U+FF10..U+FF19 are EF BC 90..99 in UTF-8.
      const auto last = static_cast<unsigned char>(span[i + 2]);
      if (last >= 0x90 && last <= 0x99) {
        value = last - 0x90;
        i += 2;
      }
    }
    if (value < 0) continue;
    if (count == kMaxDigits) {
      too_long = true;
    } else {
      digits[count++] = static_cast<std::uint8_t>(value);
      nonzero = nonzero || value != 0;
    }
  }
  const bool card = !too_long && count >= 13 && nonzero && luhn(std::span(digits.data(), count));
  secure_wipe(digits.data(), digits.size());
  return card;
}

// Whether `text` holds one of the bytes of `set`.
bool holds_any(std::string_view text, std::string_view set) noexcept {
  for (const char c : set) {
    if (memchr(text.data(), c, text.size()) != nullptr) return true;
  }
  return false;
}

struct DigitRun {
  std::size_t first = 0;  // byte offsets: [first, last)
  std::size_t last = 0;
  std::size_t digits = 0;
};

// The runs of `text` from `from` on made of digits and separators that hold at least
// `runs.min_digits` digits, in order.
class DigitRunFinder {
 public:
  DigitRunFinder(std::string_view text, const DigitRuns& runs, std::size_t from = 0)
      : text_(text), runs_(runs), at_(from) {
    for (const char c : runs.separators) kind_[static_cast<unsigned char>(c)] = Kind::Separator;
    for (char c = '0'; c <= '9'; ++c) kind_[static_cast<unsigned char>(c)] = Kind::Digit;
    if (runs.fullwidth) kind_[0xEF] = Kind::FullwidthLead;
  }

  std::optional<DigitRun> next() noexcept {
    const std::size_t size = text_.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    std::size_t i = at_;
    for (;;) {
      i = next_digit(bytes, i, size);
      if (i == size) break;
      // A run reaches back over the separators before its first digit ('+' and '(' lead phone
      // numbers).
      std::size_t first = i;
      while (first > at_ && kind_[bytes[first - 1]] == Kind::Separator) --first;
      const std::size_t from = i;
      std::size_t digits = 0;
      while (i < size) {
        const Kind kind = kind_[bytes[i]];
        if (kind == Kind::Digit) {
          ++digits;
          ++i;
        } else if (kind == Kind::Separator) {
          ++i;
        } else if (kind == Kind::FullwidthLead && i + 2 < size && bytes[i + 1] == 0xBC &&
                   bytes[i + 2] >= 0x90 && bytes[i + 2] <= 0x99) {
          ++digits;  // U+FF10..U+FF19
          i += 3;
        } else {
          break;
        }
      }
      if (i == from) ++i;  // the lead byte of some other character
      if (digits >= runs_.min_digits && digits > 0) {
        at_ = i;
        return DigitRun{first, i, digits};
      }
    }
    at_ = size;
    return std::nullopt;
  }

 private:
  enum class Kind : std::uint8_t { Other, Digit, Separator, FullwidthLead };

  // The first ASCII digit (or lead byte of a fullwidth one) at or after `i`; `size` if none.
  // Most long texts have few digits or none: sixteen bytes are tested at a time.
  std::size_t next_digit(const unsigned char* data, std::size_t i, std::size_t size) const noexcept {
    for (; i + sizeof(bytes::Block) <= size; i += sizeof(bytes::Block)) {
      const bytes::Block block = bytes::load(data + i);
      auto hit = (block >= '0') & (block <= '9');
      if (runs_.fullwidth) hit |= block == 0xEF;
      if (bytes::any(hit)) break;
    }
    for (; i < size; ++i) {
      const Kind kind = kind_[data[i]];
      if (kind == Kind::Digit || kind == Kind::FullwidthLead) return i;
    }
    return size;
  }

  std::string_view text_;
  const DigitRuns& runs_;
  std::array<Kind, 256> kind_{};
  std::size_t at_;
};

// A pattern that opens with "(?i)" and an s, with that letter in ASCII case only.
std::optional<std::string> ascii_first_form(std::string_view pattern) {
  constexpr std::string_view kCaseless = "(?i)";
  if (pattern.size() <= kCaseless.size() || pattern.substr(0, kCaseless.size()) != kCaseless)
    return std::nullopt;
  const char first = pattern[kCaseless.size()];
  if (first != 's' && first != 'S') return std::nullopt;
  return std::string(kCaseless) + "(?-i:[sS])" + std::string(pattern.substr(kCaseless.size() + 1));
}

}  // namespace

struct RuleSet::Rule {
  struct Form {
    std::unique_ptr<pcre2_code, CodeFree> code;
    int secret_group = -1;  // number of the group named "secret", or -1
    std::string required;   // bytes every match holds; a text without them is not searched
    std::string any_of;     // bytes of which every match holds one; likewise
    DigitRuns digits;       // the runs of digits a match needs
    // Where a match's `required` stands (see MatchingForm); null: none known.
    std::unique_ptr<pcre2_code, CodeFree> anchor;
    std::size_t lead = 0;
    // The form with its first letter, an s, matched in ASCII case only (null: none): the same
    // matches in a text without the long s, that letter's third case, and a first letter the
    // engine searches for quickly. With three cases it tries every byte any of them begins with.
    std::unique_ptr<pcre2_code, CodeFree> ascii_first;
  };
  // One form, or for a rule without a checksum several whose matches together stand for the
  // rule's (see matching_forms).
  std::vector<Form> forms;
  bool personal = false;
  bool checksum = false;
};

struct RuleSet::Contexts {
  pcre2_match_context* match = nullptr;
  // Runs of digits that take in every form's runs, found once per scan for all of them: the
  // separators of all, fullwidth digits if any form counts them, and the fewest digits any
  // form needs in a run it is searched in (`whole_digits`) or that must only exist.
  std::string separators;
  DigitRuns runs;
  std::size_t whole_digits = 0;
  ~Contexts() { pcre2_match_context_free(match); }
};

RuleSet::RuleSet() : contexts_(std::make_unique<Contexts>()) {}
RuleSet::~RuleSet() = default;

std::size_t RuleSet::size() const noexcept { return rules_.size(); }

std::unique_ptr<const RuleSet> RuleSet::build(std::string_view catalog_json, SpeedForms speed_forms) {
  const std::optional<Catalog> catalog = parse_catalog(catalog_json);
  if (!catalog || catalog->version != 1) return nullptr;
  if (catalog->rules.empty() || catalog->rules.size() > kMaxRules) return nullptr;

  std::unique_ptr<pcre2_compile_context, CompileContextFree> compile(pcre2_compile_context_create(nullptr));
  if (!compile) return nullptr;
  // `.` stops only at a line feed, whatever PCRE2 was built with.
  pcre2_set_newline(compile.get(), PCRE2_NEWLINE_LF);

  std::unique_ptr<RuleSet> set(new RuleSet());
  set->contexts_->match = pcre2_match_context_create(nullptr);
  if (set->contexts_->match == nullptr) return nullptr;
  pcre2_set_match_limit(set->contexts_->match, kMatchLimit);
  pcre2_set_heap_limit(set->contexts_->match, static_cast<std::uint32_t>(kMaxMatchMemoryBytes / 1024));
  pcre2_jit_stack_assign(set->contexts_->match, thread_jit_stack, nullptr);

  // A catalog pattern compiled within the size limit, or null.
  auto compile_form = [&](std::string_view catalog_pattern,
                          std::uint32_t options) -> std::unique_ptr<pcre2_code, CodeFree> {
    const std::optional<std::string> pattern = unicode_form(catalog_pattern);
    if (!pattern) return nullptr;
    int error = 0;
    PCRE2_SIZE offset = 0;
    // UTF makes (?i) fold by Unicode case; UCP makes the engine's own classes Unicode-aware
    // (the pattern no longer uses \b, \w or \s: unicode_form replaced them).
    std::unique_ptr<pcre2_code, CodeFree> code(pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(pattern->data()), pattern->size(),
        PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C | options, &error, &offset, compile.get()));
    std::size_t size = 0;
    if (!code || pcre2_pattern_info(code.get(), PCRE2_INFO_SIZE, &size) != 0 || size > kMaxCompiledBytes) {
      return nullptr;
    }
    // Without JIT the interpreter gives the same answers, only slower.
    pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    return code;
  };

  for (const RuleSource& source : catalog->rules) {
    if (source.id.empty()) return nullptr;
    if (source.group != "credentials" && source.group != "personal") return nullptr;

    Rule rule;
    rule.personal = source.group == "personal";
    rule.checksum = source.checksum;
    std::vector<MatchingForm> forms(1);
    if (speed_forms == SpeedForms::On) {
      forms = matching_forms(source.pattern, source.checksum);
    } else {
      forms[0].pattern = source.pattern;
    }
    for (const MatchingForm& form : forms) {
      Rule::Form compiled;
      // Anchored forms try only the starts before an anchor, which the offset limit bounds.
      compiled.code = compile_form(form.pattern, form.anchor.empty() ? 0 : PCRE2_USE_OFFSET_LIMIT);
      if (!compiled.code) return nullptr;
      if (const std::optional<std::string> twin = ascii_first_form(form.pattern);
          twin && form.anchor.empty()) {
        compiled.ascii_first = compile_form(*twin, 0);
        if (!compiled.ascii_first) return nullptr;
      }
      if (!form.anchor.empty()) {
        // A count of every match would need every start tried.
        if (rule.checksum) return nullptr;
        compiled.anchor = compile_form(form.anchor, 0);
        if (!compiled.anchor) return nullptr;
        compiled.lead = form.lead;
      }
      std::uint32_t captures = 0;
      if (pcre2_pattern_info(compiled.code.get(), PCRE2_INFO_CAPTURECOUNT, &captures) != 0) return nullptr;
      const int secret =
          pcre2_substring_number_from_name(compiled.code.get(), reinterpret_cast<PCRE2_SPTR>("secret"));
      compiled.secret_group = secret > 0 ? secret : -1;
      compiled.required = form.required;
      compiled.any_of = form.any_of;
      compiled.digits = form.digits;
      if (form.digits.min_digits > 0) {
        Contexts& shared = *set->contexts_;
        for (const char c : form.digits.separators) {
          if (shared.separators.find(c) == std::string::npos) shared.separators.push_back(c);
        }
        shared.runs.fullwidth = shared.runs.fullwidth || form.digits.fullwidth;
        const auto fewest = [&](std::size_t now) {
          return now == 0 ? form.digits.min_digits : std::min(now, form.digits.min_digits);
        };
        shared.runs.min_digits = fewest(shared.runs.min_digits);
        if (form.digits.whole) shared.whole_digits = fewest(shared.whole_digits);
      }
      set->max_groups_ = std::max<std::size_t>(set->max_groups_, captures + 1);
      rule.forms.push_back(std::move(compiled));
    }
    set->rules_.push_back(std::move(rule));
  }
  set->contexts_->runs.separators = set->contexts_->separators;
  return set;
}

Detection RuleSet::scan(std::string_view text, bool personal) const {
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(
      pcre2_match_data_create(static_cast<std::uint32_t>(max_groups_), nullptr));
  if (!data) return Detection::Unscanned;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());

  // Whether the text holds bytes a form needs; the forms of one rule mostly need the same, and a
  // long text without them is read through for each form otherwise.
  struct Held {
    std::string_view required;
    std::string_view any_of;
    bool held = false;
  };
  std::optional<Held> last_held;
  auto holds_needed = [&](const Rule::Form& form) {
    if (!last_held || last_held->required != form.required || last_held->any_of != form.any_of) {
      const bool held =
          bytes::contains(text, form.required) && (form.any_of.empty() || holds_any(text, form.any_of));
      last_held.emplace(Held{form.required, form.any_of, held});
    }
    return last_held->held;
  };

  // Whether the text holds no long s, asked once.
  std::optional<bool> no_long_s;
  auto ascii_case = [&] {
    if (!no_long_s) no_long_s = !bytes::contains(text, "\u017F");
    return *no_long_s;
  };

  // The runs of digits, found once for every form that needs them: those a form may be searched
  // in, and the most digits any run holds.
  struct FoundRuns {
    std::vector<DigitRun> searched;
    std::size_t most_digits = 0;
  };
  std::optional<FoundRuns> found_runs;
  auto digit_runs = [&]() -> const FoundRuns& {
    if (!found_runs) {
      found_runs.emplace();
      DigitRunFinder finder(text, contexts_->runs);
      while (const auto run = finder.next()) {
        found_runs->most_digits = std::max(found_runs->most_digits, run->digits);
        if (contexts_->whole_digits > 0 && run->digits >= contexts_->whole_digits)
          found_runs->searched.push_back(*run);
      }
    }
    return *found_runs;
  };

  // An anchored form, tried only from up to `lead` bytes before each place its anchor matches
  // to that place (a later start cannot reach that anchor), and never from before the
  // previous such place (a match holds no `required` before its anchor).
  std::unique_ptr<pcre2_match_context, MatchContextFree> limited;
  auto search_anchored = [&](const Rule::Form& form, auto&& search_from) -> std::optional<Detection> {
    PCRE2_SIZE floor = 0;
    for (PCRE2_SIZE at = 0; at < text.size();) {
      const int rc = pcre2_match(form.anchor.get(), subject, text.size(), at, PCRE2_NO_UTF_CHECK, data.get(),
                                 contexts_->match);
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc < 0) return Detection::Unscanned;
      const PCRE2_SIZE anchor = pcre2_get_ovector_pointer(data.get())[0];
      if (!limited) {
        limited.reset(pcre2_match_context_copy(contexts_->match));
        if (!limited) return Detection::Unscanned;
      }
      pcre2_set_offset_limit(limited.get(), anchor);
      PCRE2_SIZE from = std::max(floor, anchor > form.lead ? anchor - form.lead : 0);
      while ((static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;  // to a character's start
      if (const auto decided = search_from(from, limited.get())) return decided;
      floor = anchor + 1;
      at = anchor + 1;
    }
    return std::nullopt;
  };

  for (const Rule& rule : rules_) {
    if (rule.personal && !personal) continue;
    std::size_t examined = 0;
    // The form's matches that start in [from, length), the subject cut at `length`; a decision,
    // or none to go on.
    auto search = [&](const Rule::Form& form, PCRE2_SIZE from, PCRE2_SIZE length,
                      pcre2_match_context* context) -> std::optional<Detection> {
      const pcre2_code* code = form.ascii_first && ascii_case() ? form.ascii_first.get() : form.code.get();
      PCRE2_SIZE start = from;
      while (start <= length) {
        // The caller hands over valid UTF-8, so PCRE2 need not re-check it on every call.
        const int rc = pcre2_match(code, subject, length, start, PCRE2_NO_UTF_CHECK, data.get(), context);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        // Match or work limit reached, out of memory: the text could not be checked.
        if (rc < 0) return Detection::Unscanned;
        if (examined == kMaxMatchesPerRule) return Detection::Unscanned;
        ++examined;

        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        const PCRE2_SIZE match_start = ovector[0];
        const PCRE2_SIZE match_end = ovector[1];
        PCRE2_SIZE span_start = match_start;
        PCRE2_SIZE span_end = match_end;
        if (form.secret_group > 0 && ovector[2 * form.secret_group] != PCRE2_UNSET) {
          span_start = ovector[2 * form.secret_group];
          span_end = ovector[2 * form.secret_group + 1];
        }
        if (span_start == PCRE2_UNSET || span_start > span_end || span_end > length ||
            match_end < match_start) {
          return Detection::Unscanned;
        }
        if (!rule.checksum) return Detection::Sensitive;
        if (is_card_number(text.substr(span_start, span_end - span_start))) return Detection::Sensitive;

        if (match_end > match_start) {
          start = match_end;
        } else if (match_end < length) {
          start = match_end + utf8_length(static_cast<unsigned char>(text[match_end]));
        } else {
          break;
        }
      }
      return std::nullopt;
    };

    for (const Rule::Form& form : rule.forms) {
      if (!holds_needed(form)) continue;
      std::optional<Detection> decided;
      if (form.digits.min_digits > 0 && form.digits.whole) {
        // Only the form's own runs can hold a match, and they lie in the runs found for all forms.
        // Each is searched with the character after it (all a lookahead at its end can see), and
        // lookbehinds see the text before it as ever.
        for (const DigitRun& shared : digit_runs().searched) {
          if (shared.digits < form.digits.min_digits) continue;
          DigitRunFinder own(text.substr(0, shared.last), form.digits, shared.first);
          while (!decided) {
            const auto run = own.next();
            if (!run) break;
            const std::size_t end = run->last < text.size()
                                        ? run->last + utf8_length(static_cast<unsigned char>(text[run->last]))
                                        : run->last;
            decided = search(form, run->first, std::min(end, text.size()), contexts_->match);
          }
          if (decided) break;
        }
      } else if (form.anchor) {
        decided = search_anchored(form, [&](PCRE2_SIZE from, pcre2_match_context* context) {
          return search(form, from, text.size(), context);
        });
      } else if (form.digits.min_digits == 0 || digit_runs().most_digits >= form.digits.min_digits) {
        decided = search(form, 0, text.size(), contexts_->match);
      }
      if (decided) return *decided;
    }
  }
  return Detection::Clear;
}

const RuleSet* rules() {
  // Built once by the first caller; concurrent first callers wait for it.
  static const std::unique_ptr<const RuleSet> set = RuleSet::build(builtin_catalog());
  return set.get();
}

bool luhn(std::span<const std::uint8_t> digits) noexcept {
  unsigned sum = 0;
  bool odd = false;  // position counted from the rightmost digit, starting at 0
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    unsigned value = *it;
    if (odd) {
      value *= 2;
      if (value > 9) value -= 9;
    }
    sum += value;
    odd = !odd;
  }
  return sum % 10 == 0;
}

}  // namespace tarnwick::core::sensitivity
