// detect() over the texts that cost it most (256 KiB, the most one record may have
// scanned) and over a typical clipboard text of 1 KiB.
#include <benchmark/benchmark.h>

#include <string>

#include "core/sensitivity/config.h"
#include "core/sensitivity/detect.h"

namespace tarnwick::core::sensitivity {
namespace {

constexpr std::size_t kWorstSize = kScanBudgetBytes;

std::string fill(std::string_view head, std::string_view piece, std::size_t size = kWorstSize) {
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
  return fill("", prose, 1024);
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
DETECT_CASE(plain_letters, fill("", "a"));
DETECT_CASE(digit_run, fill("", "7"));
DETECT_CASE(spaced_digits, fill("", "1 "));
DETECT_CASE(hyphened_digits, fill("", "9-"));
DETECT_CASE(failing_cards, fill("", "4111111111111112\n"));
DETECT_CASE(phone_prefixes, fill("", "(12) "));
DETECT_CASE(trunk_prefixes, fill("", "012 "));
DETECT_CASE(plus_digit_run, fill("+1", "2"));
DETECT_CASE(jwt_prefixes, fill("", "eyJaaaaa-"));
DETECT_CASE(jwt_prefixes_dot_at_end, fill("", "-eyJaaaaa", kWorstSize - 1) + ".");
DETECT_CASE(jwt_second_part, fill("", "-eyJaaaaa.bbbbb", kWorstSize - 1) + ".");
DETECT_CASE(token_prefixes, fill("", "sk-ghp_AKIA "));
DETECT_CASE(token_underscores, fill("", "ghp_aaaaaaaaaaaaaaaaaaaa_"));
DETECT_CASE(bearer_prefixes, fill("", "Bearer abc "));
DETECT_CASE(email_prefixes, fill("", "a@"));
DETECT_CASE(email_local_parts, fill("", "aaaaaaaa.", kWorstSize - 1) + "@");
DETECT_CASE(email_domains, fill("", repeat("a.", 60) + "@" + repeat("a.", 60) + " "));
DETECT_CASE(url_prefixes, fill("", "://a:"));
DETECT_CASE(otp_then_spaces, fill("otp", " ", kWorstSize - 1) + "x");
DETECT_CASE(otp_prefixes, fill("", "otp 123 "));
DETECT_CASE(keyword_prefixes, fill("", "password token api "));
DETECT_CASE(key_label_prefixes, fill("", "-----BEGIN AAAAAAAAAAAAAAAAAAAA "));
DETECT_CASE(decomposed_letters, fill("", "e\xCC\x81"));

}  // namespace
}  // namespace tarnwick::core::sensitivity
