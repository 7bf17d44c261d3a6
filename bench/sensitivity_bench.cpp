// detect() over the texts that cost it most (256 KiB, the most one record may have
// scanned) and over a typical clipboard text of 1 KiB.
#include <benchmark/benchmark.h>

#include <string>

#include "core/sensitivity/config.h"
#include "core/sensitivity/detect.h"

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

// The costliest shapes one after the other, ending in a whitespace run that only the work
// limit cuts short.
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

#define DETECT_CASE(name, text)                                                           \
  BENCHMARK_CAPTURE(BM_Detect, name##_credentials, text, false)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(BM_Detect, name##_personal, text, true)->Unit(benchmark::kMillisecond)

DETECT_CASE(typical_1KiB, typical());
DETECT_CASE(plain_letters, filled("", "a"));
DETECT_CASE(digit_run, filled("", "7"));
DETECT_CASE(spaced_digits, filled("", "1 "));
DETECT_CASE(hyphened_digits, filled("", "9-"));
DETECT_CASE(failing_cards, filled("", "4111111111111112\n"));
DETECT_CASE(phone_prefixes, filled("", "(12) "));
DETECT_CASE(trunk_prefixes, filled("", "012 "));
DETECT_CASE(plus_digit_run, filled("+1", "2"));
DETECT_CASE(jwt_prefixes, filled("", "eyJaaaaa-"));
DETECT_CASE(jwt_prefixes_dot_at_end, filled("", "-eyJaaaaa", kWorstSize - 1) + ".");
DETECT_CASE(jwt_dense_prefixes_dot_at_end, filled("", "-eyJ", kWorstSize - 1) + ".");
DETECT_CASE(jwt_second_part, filled("", "-eyJaaaaa.bbbbb", kWorstSize - 1) + ".");
DETECT_CASE(token_prefixes, filled("", "sk-ghp_AKIA "));
DETECT_CASE(token_underscores, filled("", "ghp_aaaaaaaaaaaaaaaaaaaa_"));
DETECT_CASE(bearer_prefixes, filled("", "Bearer abc "));
DETECT_CASE(email_prefixes, filled("", "a@"));
DETECT_CASE(email_local_parts, filled("", "aaaaaaaa.", kWorstSize - 1) + "@");
DETECT_CASE(email_domains, filled("", repeat("a.", 60) + "@" + repeat("a.", 60) + " "));
DETECT_CASE(email_and_jwt_halves, filled(filled("", repeat("a.", 60) + "@" + repeat("a.", 60) + " ", kWorstSize / 2),
                                        "-eyJ", kWorstSize - 1) +
                                       ".");
DETECT_CASE(combined, combined());
DETECT_CASE(url_prefixes, filled("", "://a:"));
DETECT_CASE(otp_then_spaces, filled("otp", " ", kWorstSize - 1) + "x");
DETECT_CASE(otp_prefixes, filled("", "otp 123 "));
DETECT_CASE(keyword_prefixes, filled("", "password token api "));
DETECT_CASE(key_label_prefixes, filled("", "-----BEGIN AAAAAAAAAAAAAAAAAAAA "));
DETECT_CASE(decomposed_letters, filled("", "e\xCC\x81"));

}  // namespace
}  // namespace tarnwick::core::sensitivity
