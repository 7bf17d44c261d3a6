// detect() over the texts that cost it most (256 KiB, the most one record may have
// scanned: every shape below is built to make some rule try many starts or scan long runs, or
// the normaliser reorder long runs of combining marks), over a typical clipboard text of 1 KiB
// and over a format name; typical text of 256 KiB is the floor the others stand beside, timed in
// turn with each (counter x_typical). The worst shapes are also run on the patterns as written
// (SpeedForms::Off), the cost the linear forms remove, and the shapes that need composing most
// are composed alone beside the same floor (what their detection cannot go below). A random
// search over shapes built of the same pieces runs last and times the slowest text it found.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "core/sensitivity/catalog.h"
#include "core/sensitivity/combining.h"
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
      "Meeting notes, 14 March: the release moves to next Thursday. See "
      "https://example.com/docs/release-plan "
      "and the ticket TW-4821 for the list of open items. Budget line 3 is now 12,500 EUR; ask Dana before "
      "changing it. Build 20.4.1 passed on all runners except the arm job, which timed out twice. ";
  return filled("", prose, 1024);
}

constexpr std::string_view kJapaneseProse =
    "今日の会議では、来週の発売計画と予算について話し合いました。"
    "資料は共有フォルダにあります。";
constexpr std::string_view kTurkishProse =
    "Bugün toplantıda İstanbul şubesinin yıllık bütçesini "
    "görüştük; çözüm önerileri gelecek hafta paylaşılacak. ";

// The costliest shapes one after the other, ending in a keyword and a long whitespace run.
std::string combined() {
  std::string text = filled("", "-eyJ", 96 * 1024) + ".";
  text = filled(text, repeat("a.", 60) + "@" + repeat("a.", 60) + " ", 192 * 1024) + "otp";
  return filled(text, " ", kWorstSize - 1) + ".";
}

// Combining marks of six canonical combining classes, highest class first: 240, 230, 220, 216,
// 202 and 1. None of them composes with a Latin letter, so normalising only reorders them.
constexpr std::string_view kMarksByClass[] = {"\u0345", "\u0301", "\u0316", "\u031B", "\u0321", "\u0334"};

// `count` marks cycling through the six classes from the highest down.
std::string descending_marks(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += kMarksByClass[i % std::size(kMarksByClass)];
  return out;
}

// Each class in a block of its own, the blocks from the highest class down: normalising moves
// every mark past all the blocks before it.
std::string descending_blocks(std::size_t size) {
  const std::size_t per_class = size / (2 * std::size(kMarksByClass));
  std::string out = "a";
  for (const std::string_view mark : kMarksByClass) out += repeat(mark, per_class);
  return out.substr(0, size);
}

// `text` with `marks` after every character.
std::string marked(std::string_view text, std::string_view marks, std::size_t size = kWorstSize) {
  std::string piece;
  for (const char c : text) piece += std::string(1, c) + std::string(marks);
  return filled("", piece + " ", size);
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                   values.end());
  return values[values.size() / 2];
}

// Each shape of 256 KiB is timed beside the typical text of that size, calls of each in turn, so
// that both meet the same load: the counter x_typical is the ratio of their median times.
template <typename Call>
void beside_typical(benchmark::State& state, std::size_t size, bool personal, Call&& call) {
  static const std::string floor_text = filled("", typical());
  std::vector<double> shape_ns;
  std::vector<double> floor_ns;
  auto timed = [](auto&& timed_call) {
    const auto start = std::chrono::steady_clock::now();
    timed_call();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  };
  double shape_total = 0;
  double floor_total = 0;
  for (auto _ : state) {
    shape_ns.push_back(timed(call));
    shape_total += shape_ns.back();
    // The floor in turn, as often as it takes no longer than the shape (a short text sees it
    // seldom).
    if (size == floor_text.size() && floor_total <= shape_total) {
      state.PauseTiming();
      floor_ns.push_back(timed([&] { benchmark::DoNotOptimize(detect(floor_text, personal)); }));
      floor_total += floor_ns.back();
      state.ResumeTiming();
    }
  }
  if (!floor_ns.empty()) state.counters["x_typical"] = median(shape_ns) / median(floor_ns);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_Detect(benchmark::State& state, std::string text, bool personal) {
  Detection result = detect(text, personal);  // builds the rule set outside the timing
  beside_typical(state, text.size(), personal, [&] {
    result = detect(text, personal);
    benchmark::DoNotOptimize(result);
  });
  state.SetLabel(result == Detection::Clear       ? "clear"
                 : result == Detection::Sensitive ? "sensitive"
                                                  : "unscanned");
}

// Composing alone, for the shapes that need it most: what their detection cannot go below,
// beside the typical text's detection with the personal rules.
void BM_Compose(benchmark::State& state, std::string text) {
  beside_typical(state, text.size(), true, [&] { benchmark::DoNotOptimize(compose_bounded(text)); });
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

#define DETECT_CASE(name, text)                                                                 \
  BENCHMARK_CAPTURE(BM_Detect, name##_credentials, text, false)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(BM_Detect, name##_personal, text, true)->Unit(benchmark::kMillisecond)

#define WRITTEN_CASE(name, text) \
  BENCHMARK_CAPTURE(BM_DetectAsWritten, name##_personal, text, true)->Unit(benchmark::kMillisecond)

BENCHMARK_CAPTURE(BM_Detect, format_name, std::string("public.utf8-plain-text"), true)
    ->Unit(benchmark::kMicrosecond);
DETECT_CASE(typical_1KiB, typical());
DETECT_CASE(typical_256KiB, filled("", typical()));
// Ordinary prose beyond ASCII: every character is read for composing and checked as UTF-8.
DETECT_CASE(japanese_prose, filled("", kJapaneseProse));
DETECT_CASE(turkish_prose, filled("", kTurkishProse));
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
DETECT_CASE(email_and_jwt_halves,
            filled(filled("", repeat("a.", 60) + "@" + repeat("a.", 60) + " ", kWorstSize / 2), "-eyJ",
                   kWorstSize - 1) +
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
DETECT_CASE(letters_with_40_marks, filled("", "a" + descending_marks(40)));
DETECT_CASE(letters_with_12_marks, filled("", "a" + descending_marks(12)));
DETECT_CASE(marks_alone, filled("", descending_marks(60)));
DETECT_CASE(one_mark_alone, filled("", "\u0301"));
DETECT_CASE(one_letter_then_descending_blocks, descending_blocks(kWorstSize));
DETECT_CASE(one_letter_then_descending_marks, filled("a", descending_marks(6)));
DETECT_CASE(credential_with_marks, marked("password: hunter2", descending_marks(36)));
DETECT_CASE(email_with_marks, marked("dana.smith@example.com", descending_marks(36)));
DETECT_CASE(card_with_marks, marked("4111 1111 1111 1111", descending_marks(36)));
DETECT_CASE(decomposed_letters_between_runs, filled("", "e\u0301" + descending_marks(33) + "o\u0308"));
DETECT_CASE(cjk_keywords, filled("", "\u5bc6\u7801\u9a8c\u8bc1\u7801"));
// Long texts not in Normalization Form C all through, each character changed by composing: the
// Kelvin sign (beside the long s, which only compatibility folds), the Angstrom sign, CJK
// compatibility ideographs; and text already composed beyond ASCII, which is only checked.
DETECT_CASE(kelvin_long_s, filled("", "\u212A\u017F@a.b "));
DETECT_CASE(angstrom_signs, filled("", "1.5 \u212B "));
DETECT_CASE(cjk_compatibility_ideographs, filled("", "\uF900\uF901\uF902\uFA10\uF9FF "));
DETECT_CASE(hangul_jamo, filled("", "\u1100\u1161\u11A8 "));
DETECT_CASE(jamo_vowels, filled("", "\u1161"));
DETECT_CASE(composed_latin, filled("", "Tr\u00e8s \u00e9t\u00e9, \u00e0 M\u00fcnchen, Stra\u00dfe "));
DETECT_CASE(ideographic_spaces, filled("", "\u3000"));
BENCHMARK_CAPTURE(BM_Compose, japanese_prose, filled("", kJapaneseProse))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compose, turkish_prose, filled("", kTurkishProse))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compose, decomposed_letters, filled("", "e\xCC\x81"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compose, marks, filled("", "a\u0301"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compose, letters_with_12_marks, filled("", "a" + descending_marks(12)))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compose, angstrom_signs, filled("", "1.5 \u212B "))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compose, kelvin_long_s, filled("", "\u212A\u017F@a.b "))->Unit(benchmark::kMillisecond);
DETECT_CASE(dots, filled("", "."));
DETECT_CASE(underscored_words, filled("", "a_b_c_d_e_"));

// A random search for slower texts: candidates of 256 KiB made of pieces of every shape above
// (marks of each class, letters, digits, separators, keywords, e-mail and token parts, wide
// characters) in random runs. Each is timed once; the slowest is then benchmarked, beside the
// slowest time seen during the search.
struct Slowest {
  std::string text;
  double search_ms = 0;
  std::size_t candidates = 0;
};

std::string random_text(std::mt19937_64& random) {
  static const std::vector<std::string> pieces = {"a",
                                                  "e\u0301",
                                                  "\u00e9",
                                                  " ",
                                                  "\t",
                                                  "\n",
                                                  "7",
                                                  "1 ",
                                                  "9-",
                                                  "\uff11",
                                                  "@",
                                                  ".",
                                                  "a.",
                                                  "-",
                                                  "_",
                                                  ":",
                                                  "=",
                                                  "+",
                                                  "(12) ",
                                                  "012 ",
                                                  "://",
                                                  "eyJ",
                                                  "ghp_",
                                                  "sk-",
                                                  "AKIA",
                                                  "Bearer ",
                                                  "password",
                                                  "token",
                                                  "otp",
                                                  "secret",
                                                  "\u5bc6\u7801",
                                                  "\u3000",
                                                  "\u0130",
                                                  "\u00df",
                                                  "\U0001F600",
                                                  "\u0345",
                                                  "\u0301",
                                                  "\u0316",
                                                  "\u031B",
                                                  "\u0321",
                                                  "\u0334",
                                                  "\u0308",
                                                  "\u0344",
                                                  "\u0f73",
                                                  "\u034f",
                                                  "\u200d",
                                                  "-----BEGIN ",
                                                  "PRIVATE KEY-----"};
  // A few pieces, each repeated in runs of random length, make the text's alphabet.
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::vector<std::string> alphabet;
  const std::size_t kinds = 1 + random() % 6;
  for (std::size_t i = 0; i < kinds; ++i) alphabet.push_back(pieces[pick(random)]);
  std::string out;
  for (;;) {
    const std::string& piece = alphabet[random() % alphabet.size()];
    const std::size_t run = 1 + random() % (random() % 2 == 0 ? 8 : 4096);
    if (out.size() + piece.size() > kWorstSize) break;
    for (std::size_t i = 0; i < run && out.size() + piece.size() <= kWorstSize; ++i) out += piece;
  }
  out.append(kWorstSize - out.size(), ' ');
  return out;
}

const Slowest& slowest_found() {
  static const Slowest found = [] {
    std::mt19937_64 random(29);
    Slowest slowest;
    detect("", true);
    for (slowest.candidates = 0; slowest.candidates < 400; ++slowest.candidates) {
      std::string text = random_text(random);
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(detect(text, true));
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (ms > slowest.search_ms) {
        slowest.search_ms = ms;
        slowest.text = std::move(text);
      }
    }
    return slowest;
  }();
  return found;
}

void BM_DetectSlowestRandom(benchmark::State& state, bool personal) {
  const Slowest& slowest = slowest_found();
  Detection result = detect(slowest.text, personal);
  for (auto _ : state) {
    result = detect(slowest.text, personal);
    benchmark::DoNotOptimize(result);
  }
  state.counters["search_ms"] = slowest.search_ms;
  state.counters["candidates"] = static_cast<double>(slowest.candidates);
}
BENCHMARK_CAPTURE(BM_DetectSlowestRandom, credentials, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DetectSlowestRandom, personal, true)->Unit(benchmark::kMillisecond);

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
