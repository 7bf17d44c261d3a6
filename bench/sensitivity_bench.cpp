// detect() over the texts that cost it most (256 KiB, the most one record may have
// scanned: every shape below is built to make some rule try many starts or scan long runs),
// over a typical clipboard text of 1 KiB and over a format name. The worst shapes are also
// run on the patterns as written (SpeedForms::Off), the cost the linear forms remove.
#include <benchmark/benchmark.h>

#include <string>

#include "core/sensitivity/catalog.h"
#include "core/sensitivity/config.h"
#include "core/sensitivity/detect.h"
#include "core/sensitivity/rules.h"

namespace tarnwick::core::sensitivity {
namespace {

constexpr std::size_t kWorstSize = kScanBudgetBytes;

std::string filled(std::string_view head, std::string_view piece, std::size_t size = kWorstSize) {
  std::string out(head);
  while (out.size() + piece.size() <= size) out += piece;
  out.append(size - out.size(), ' ');
  return out;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// One 1 KiB text of ordinary prose with addresses and numbers that fire nothing.
std::string typical() {
  const std::string_view prose =
      "Meeting notes, 14 March: the release moves to next Thursday. See https://example.com/docs/release-plan "
      "and the ticket TW-4821 for the list of open items. Budget line 3 is now 12,500 EUR; ask Dana before "
      "changing it. Build 20.4.1 passed on all runners except the arm job, which timed out twice. ";
  return filled("", prose, 1024);
}

// The costliest shapes one after the other, ending in a keyword and a long whitespace run.
std::string combined() {
  std::string text = filled("", "-eyJ", 96 * 1024) + ".";
  text = filled(text, repeat("a.", 60) + "@" + repeat("a.", 60) + " ", 192 * 1024) + "otp";
  return filled(text, " ", kWorstSize - 1) + ".";
}

void BM_Detect(benchmark::State& state, std::string text, bool personal) {
  Detection result = detect(text, personal);  // builds the rule set outside the timing
  for (auto _ : state) {
    result = detect(text, personal);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(result == Detection::Clear ? "clear" : result == Detection::Sensitive ? "sensitive" : "unscanned");
}

void BM_DetectAsWritten(benchmark::State& state, std::string text, bool personal) {
  static const auto written = RuleSet::build(builtin_catalog(), SpeedForms::Off);
  Detection result = detect(written.get(), text, personal);
  for (auto _ : state) {
    result = detect(written.get(), text, personal);
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel(result == Detection::Clear       ? "clear"
                 : result == Detection::Sensitive ? "sensitive"
                                                  : "unscanned");
}

#define DETECT_CASE(name, text)                                                           \
  BENCHMARK_CAPTURE(BM_Detect, name##_credentials, text, false)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(BM_Detect, name##_personal, text, true)->Unit(benchmark::kMillisecond)

#define WRITTEN_CASE(name, text) \
  BENCHMARK_CAPTURE(BM_DetectAsWritten, name##_personal, text, true)->Unit(benchmark::kMillisecond)

BENCHMARK_CAPTURE(BM_Detect, format_name, std::string("public.utf8-plain-text"), true)
    ->Unit(benchmark::kMicrosecond);
DETECT_CASE(typical_1KiB, typical());
DETECT_CASE(typical_256KiB, filled("", typical()));
DETECT_CASE(plain_letters, filled("", "a"));
DETECT_CASE(digit_run, filled("", "7"));
DETECT_CASE(spaced_digits, filled("", "1 "));
DETECT_CASE(hyphened_digits, filled("", "9-"));
DETECT_CASE(failing_cards, filled("", "4111111111111112\n"));
DETECT_CASE(fullwidth_digits, filled("", "\uff11"));
DETECT_CASE(phone_prefixes, filled("", "(12) "));
DETECT_CASE(trunk_prefixes, filled("", "012 "));
DETECT_CASE(plus_digit_run, filled("+1", "2"));
DETECT_CASE(international_runs, filled("", "+12345678901234567 "));
DETECT_CASE(jwt_prefixes, filled("", "eyJaaaaa-"));
DETECT_CASE(jwt_prefixes_dot_at_end, filled("", "-eyJaaaaa", kWorstSize - 1) + ".");
DETECT_CASE(jwt_dense_prefixes_dot_at_end, filled("", "-eyJ", kWorstSize - 1) + ".");
DETECT_CASE(jwt_second_part, filled("", "-eyJaaaaa.bbbbb", kWorstSize - 1) + ".");
DETECT_CASE(jwt_long_second_parts, filled("", "-eyJaaaaa." + repeat("b", 4000) + ".", kWorstSize - 1) + "x");
DETECT_CASE(jwt_unended_third_parts, filled("", "-eyJaaaaa.bbbbb." + repeat("c", 3000) + "\u00e9"));
DETECT_CASE(token_prefixes, filled("", "sk-ghp_AKIA "));
DETECT_CASE(token_underscores, filled("", "ghp_aaaaaaaaaaaaaaaaaaaa_"));
DETECT_CASE(token_run_without_boundary, filled("-sk-", "a", kWorstSize - 2) + "\u00e9");
DETECT_CASE(bearer_prefixes, filled("", "Bearer abc "));
DETECT_CASE(bearer_then_tabs, filled("Bearer", "\t", kWorstSize - 1) + "x");
DETECT_CASE(email_prefixes, filled("", "a@"));
DETECT_CASE(email_local_parts, filled("", "aaaaaaaa.", kWorstSize - 1) + "@");
DETECT_CASE(email_long_local_part, filled("", "a", kWorstSize - 1) + "@");
DETECT_CASE(email_dots_then_at, filled("", ".", kWorstSize - 1) + "@");
DETECT_CASE(email_domains, filled("", repeat("a.", 60) + "@" + repeat("a.", 60) + " "));
DETECT_CASE(email_top_level_domains, filled("", "a@b." + repeat("c", 30) + " "));
DETECT_CASE(email_and_jwt_halves, filled(filled("", repeat("a.", 60) + "@" + repeat("a.", 60) + " ", kWorstSize / 2),
                                        "-eyJ", kWorstSize - 1) +
                                       ".");
DETECT_CASE(combined, combined());
DETECT_CASE(url_prefixes, filled("", "://a:"));
DETECT_CASE(url_long_user_parts, filled("", "://" + repeat("u", 128) + ":" + repeat("p", 511) + " "));
DETECT_CASE(otp_then_spaces, filled("otp", " ", kWorstSize - 1) + "x");
DETECT_CASE(otp_prefixes, filled("", "otp 123 "));
DETECT_CASE(keyword_prefixes, filled("", "password token api "));
DETECT_CASE(keyword_then_spaces, filled("password", " ", kWorstSize - 1) + "x");
DETECT_CASE(key_label_prefixes, filled("", "-----BEGIN AAAAAAAAAAAAAAAAAAAA "));
DETECT_CASE(decomposed_letters, filled("", "e\xCC\x81"));
DETECT_CASE(marks, filled("", "a\u0301"));
DETECT_CASE(cjk_keywords, filled("", "\u5bc6\u7801\u9a8c\u8bc1\u7801"));
DETECT_CASE(ideographic_spaces, filled("", "\u3000"));
DETECT_CASE(dots, filled("", "."));
DETECT_CASE(underscored_words, filled("", "a_b_c_d_e_"));

WRITTEN_CASE(typical_256KiB, filled("", typical()));
WRITTEN_CASE(jwt_dense_prefixes_dot_at_end, filled("", "-eyJ", kWorstSize - 1) + ".");
WRITTEN_CASE(email_domains, filled("", repeat("a.", 60) + "@" + repeat("a.", 60) + " "));
WRITTEN_CASE(email_and_jwt_halves,
             filled(filled("", repeat("a.", 60) + "@" + repeat("a.", 60) + " ", kWorstSize / 2), "-eyJ",
                    kWorstSize - 1) +
                 ".");
WRITTEN_CASE(plain_letters, filled("", "a"));

}  // namespace
}  // namespace tarnwick::core::sensitivity
