/*
 * Builds synthetic clipboard records from a seed and an index, and writes them sealed into an
 * SQLite database. Each record's generators are derived from seed, index and a stream number:
 * shape_of uses stream 1, record_of stream 2 and object_id_of stream 3, so neither the order nor
 * the thread in which records are made changes them. record_of takes the shape, and text_of hands
 * it to a text builder that draws from the Random passed by reference. write_history seals records
 * chunk by chunk on worker threads and inserts them on the calling thread, in index order.
 */
#include "adapters/tests/support/realistic_history.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapters/crypto/hpke_crypto.h"

namespace tarnwick::fixtures {
namespace {

using Kind = core::VaultError::Kind;

// splitmix64: a small generator whose every output depends on the whole state.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // Adding an odd constant modulo 2^64 passes through every state before one repeats; the steps
    // below mix a copy and leave the state alone.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. `n` must not be zero, since the remainder divides by it.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Both ends are included: between(4, 14) is 4 + below(11), so 4 to 14. `low` must not exceed
  // `high`, or the unsigned difference wraps.
  std::size_t between(std::size_t low, std::size_t high) { return low + below(high - low + 1); }
  // chance(15) is true for the draws 0 to 14 out of 0 to 99. It uses up one draw whatever the
  // result.
  bool chance(unsigned percent) { return below(100) < percent; }
  // The list must not be empty. The result refers into the list, so the list has to outlive it;
  // the tables passed here have static storage.
  template <typename List>
  const auto& pick(const List& list) {
    return list[below(std::size(list))];
  }

 private:
  std::uint64_t state_;
};

// Runs the combined inputs through one generator step, so that neighbouring indices start from
// unrelated states. The stream number sits in the top byte and must fit in 8 bits, as higher bits
// are shifted out.
Random random_for(std::uint64_t seed, std::size_t n, std::uint64_t stream) {
  Random mixer(seed ^ (static_cast<std::uint64_t>(n) * 0xD1B54A32D192ED03) ^ (stream << 56));
  return Random(mixer.next());
}

enum class Language : std::uint8_t { English, German, Turkish, Japanese };

// A word listed more than once is drawn more often: "the" fills 3 of the 64 places. None of the
// word tables may contain kMaskedOnlyWord or kAbsentWord, or searches for those would match
// ordinary text.
constexpr std::array<std::string_view, 64> kEnglish = {
    "the",     "meeting", "notes",    "release",  "moves",   "to",       "next",     "thursday",
    "budget",  "line",    "runner",   "timed",    "out",     "ticket",   "plan",     "open",
    "items",   "docs",    "example",  "before",   "change",  "please",   "review",   "draft",
    "and",     "send",    "it",       "back",     "by",      "friday",   "we",       "should",
    "move",    "the",     "call",     "with",     "design",  "team",     "about",    "new",
    "layout",  "for",     "mobile",   "users",    "is",      "there",    "any",      "update",
    "on",      "invoice", "shipment", "tracking", "order",   "customer", "feedback", "dashboard",
    "metrics", "quarter", "report",   "the",      "weekend", "lunch",    "coffee",   "thanks"};
constexpr std::array<std::string_view, 48> kGerman = {
    "die",    "Straße",      "ist",        "heute",     "gesperrt", "bitte",    "den",           "Umweg",
    "über",   "Bahnhof",     "nehmen",     "Grüße",     "aus",      "München",  "wir",           "treffen",
    "uns",    "um",          "Uhr",        "vor",       "dem",      "Café",     "Größe",         "Mädchen",
    "schön",  "Brötchen",    "für",        "Frühstück", "und",      "Kaffee",   "Rechnung",      "Lieferung",
    "morgen", "Besprechung", "Unterlagen", "prüfen",    "Änderung", "Zürich",   "Fußgängerzone", "nicht",
    "mit",    "der",         "Woche",      "Termin",    "Angebot",  "schicken", "Danke",         "Übersicht"};
// Holds the dotted and the dotless i in both cases (İ, i, I, ı), whose case mapping in Turkish
// differs from that of other languages.
constexpr std::array<std::string_view, 40> kTurkish = {
    "İstanbul", "Ankara", "İzmir",   "güzel",  "çok",      "teşekkür", "ederim", "şehir", "değil",  "için",
    "büyük",    "ışık",   "ılık",    "yarın",  "toplantı", "saat",     "bugün",  "hava",  "çarşı",  "köprü",
    "boğaz",    "gözlük", "öğrenci", "şirket", "müşteri",  "sipariş",  "fatura", "kargo", "gönder", "lütfen",
    "Iğdır",    "Işıl",   "ve",      "bir",    "bu",       "da",       "ile",    "gibi",  "daha",   "en"};
constexpr std::array<std::string_view, 40> kJapanese = {
    "東京",         "会議",   "資料",       "確認",       "お願いします", "明日",     "予定",
    "プロジェクト", "メール", "ありがとう", "ございます", "です",         "ます",     "の",
    "を",           "に",     "は",         "が",         "新しい",       "デザイン", "チーム",
    "報告",         "請求書", "配送",       "お客様",     "ご連絡",       "よろしく", "今週",
    "来週",         "金曜日", "打ち合わせ", "変更",       "承知しました", "大阪",     "京都",
    "品川",         "渋谷",   "コーヒー",   "ランチ",     "週末"};
// Some entries are several code points: the family is three emoji held together by zero-width
// joiners, and the flag is a pair of regional indicators.
constexpr std::array<std::string_view, 12> kEmoji = {
    "😀", "👍", "🎉", "🚀", "❤️", "✅", "🙏", "😂", "🔥", "👨‍👩‍👧", "🇩🇪", "☕"};
constexpr std::array<std::string_view, 12> kAddresses = {
    "Bahnhofstrasse 12, 8001 Zürich",    "Seestrasse 4, 8002 Zürich",
    "Hauptstrasse 51, 4051 Basel",       "Rue de Lausanne 9, 1201 Genève",
    "Leopoldstraße 23, 80802 München",   "Friedrichstraße 100, 10117 Berlin",
    "İstiklal Caddesi No 45, İstanbul",  "Bağdat Caddesi 210, Kadıköy, İstanbul",
    "Atatürk Bulvarı 17, Ankara",        "東京都渋谷区神南1-2-3",
    "221B Baker Street, London NW1 6XE", "1600 Amphitheatre Parkway, Mountain View"};

// Cumulative bounds on a single draw give 50% English, 20% German, 15% Turkish and 15% Japanese; a
// draw of 72, for example, is Turkish.
Language language(Random& random) {
  const std::size_t r = random.below(100);
  if (r < 50) return Language::English;
  if (r < 70) return Language::German;
  if (r < 85) return Language::Turkish;
  return Language::Japanese;
}

std::string_view word(Random& random, Language language) {
  switch (language) {
    case Language::English:
      return random.pick(kEnglish);
    case Language::German:
      return random.pick(kGerman);
    case Language::Turkish:
      return random.pick(kTurkish);
    case Language::Japanese:
      return random.pick(kJapanese);
  }
  // None of the four enumerators gets here; the return gives the function a value on every path.
  return "";
}

std::string sentence(Random& random, Language language) {
  std::string out;
  const std::size_t words = random.between(4, 14);
  for (std::size_t i = 0; i < words; ++i) {
    if (i > 0 && language != Language::Japanese) out += ' ';
    std::string w(word(random, language));
    // Only an ASCII first letter is raised. A word such as "über" starts with a multi-byte
    // character and stays as it is, because changing its first byte alone would break the UTF-8.
    if (i == 0 && !w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
    out += w;
  }
  // Japanese makes no draw for the question mark, so the number of draws used by a sentence
  // depends on its language.
  out += language == Language::Japanese ? "。" : (random.chance(15) ? "?" : ".");
  if (random.chance(12))
    out += std::string(language == Language::Japanese ? "" : " ") + std::string(random.pick(kEmoji));
  return out;
}

// Sentences of one language (now and then another) up to about `size` bytes.
std::string prose(Random& random, std::size_t size) {
  std::string out;
  Language main = language(random);
  // The size is tested before each sentence, so the text runs past `size` by part of the last one;
  // a size of zero gives an empty text.
  while (out.size() < size) {
    // The redraw can give the main language again, so on average fewer than 10% of the sentences
    // really switch.
    const Language l = random.chance(10) ? language(random) : main;
    if (!out.empty()) out += random.chance(20) ? "\n\n" : (l == Language::Japanese ? "" : " ");
    out += sentence(random, l);
  }
  return out;
}

// Leading zeros can occur, so the result always has exactly `count` characters.
std::string digits(Random& random, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += static_cast<char>('0' + random.below(10));
  return out;
}

// Picks single bytes, so `alphabet` must be ASCII to give valid UTF-8, and it must not be empty.
std::string token(Random& random, std::size_t count, std::string_view alphabet) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += alphabet[random.below(alphabet.size())];
  return out;
}

constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// One draw picks the form: 12% web links, 6% file paths, 10% postal addresses, 5% pairs of emoji,
// and the other 67% sentences. Only the sentences are held to a target length.
std::string short_text(Random& random) {
  const std::size_t r = random.below(100);
  if (r < 12) {
    return "https://example.com/" + std::string(word(random, Language::English)) + "/" +
           std::string(word(random, Language::English)) + "-" + digits(random, 4) +
           "?ref=" + std::string(word(random, Language::English));
  }
  if (r < 18)
    return "/home/dana/Documents/" + std::string(word(random, Language::English)) + "_" + digits(random, 3) +
           ".pdf";
  if (r < 28) return std::string(random.pick(kAddresses));
  if (r < 33) return std::string(random.pick(kEmoji)) + std::string(random.pick(kEmoji));
  std::string out;
  // Counted in bytes, not characters: at three bytes a character, a Japanese text of 60 bytes has
  // only 20 characters.
  const std::size_t target = random.between(20, 200);
  const Language l = language(random);
  while (out.size() < target) out += (out.empty() ? "" : " ") + sentence(random, l);
  // Cut at a character boundary near the target.
  std::size_t cut = std::min(out.size(), target);
  while (cut < out.size() && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) ++cut;
  // If a target of 50 falls on the second byte of an "ü", the cut moves to 51: the letter stays
  // whole and the text is one byte longer than the target.
  return out.substr(0, cut);
}

// A valid card number (Luhn) of 16 digits in groups of four.
std::string card_number(Random& random) {
  std::array<int, 16> d{};
  d[0] = 4;
  // Fills positions 1 to 14; the last position waits for the check digit, which depends on all the
  // others.
  for (std::size_t i = 1; i < 15; ++i) d[i] = static_cast<int>(random.below(10));
  int sum = 0;
  for (std::size_t i = 0; i < 15; ++i) {
    int v = d[14 - i];
    // Counting leftwards from the digit beside the check digit, every second one is doubled, and a
    // product above 9 is reduced to the sum of its digits: 7 becomes 14, then 14 - 9 = 5.
    if (i % 2 == 0) v = v * 2 > 9 ? v * 2 - 9 : v * 2;
    sum += v;
  }
  // The outer remainder turns 10 into 0: a sum of 63 gives the check digit 7, and a sum of 60
  // gives 0.
  d[15] = (10 - sum % 10) % 10;
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i > 0 && i % 4 == 0) out += ' ';
    out += static_cast<char>('0' + d[i]);
  }
  return out;
}

// The ten forms are equally likely. kMaskedOnlyWord is put in by just two of them, the password
// line and the URL of the git command, where it is part of a credential; adding it elsewhere would
// break what its name promises to searches.
std::string sensitive_text(Random& random) {
  const std::string masked(kMaskedOnlyWord);
  std::string secret;
  switch (random.below(10)) {
    case 0:
      secret = "user: dana\npassword: " + masked + digits(random, 4) + "!";
      break;
    case 1:
      secret = "api_key = sk-proj-" + token(random, 32, kAlnum);
      break;
    case 2:
      secret = "Authorization: Bearer " + token(random, 40, kAlnum);
      break;
    case 3:
      secret = "ghp_" + token(random, 36, kAlnum);
      break;
    case 4:
      secret = "AKIA" + token(random, 16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
      break;
    case 5:
      secret = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0." + token(random, 43, kAlnum);
      break;
    case 6:
      secret = "Contact: dana.smith" + digits(random, 2) + "@example.org";
      break;
    case 7:
      secret = "Card: " + card_number(random) + " exp 09/27";
      break;
    case 8:
      secret = "Your verification code: " + digits(random, 6);
      break;
    default:
      secret = "git clone https://dana:" + masked + digits(random, 3) + "@git.example.com/team/app.git";
      break;
  }
  // Usually with some text around it, as copied from a message or a file.
  if (random.chance(60))
    return prose(random, random.between(40, 600)) + "\n" + secret + "\n" + prose(random, 80);
  return secret;
}

std::string code_text(Random& random, std::size_t size) {
  static constexpr std::array<std::string_view, 12> kNames = {"parse", "render", "load",   "store",
                                                              "fetch", "update", "build",  "index",
                                                              "merge", "split",  "format", "check"};
  static constexpr std::array<std::string_view, 10> kThings = {
      "entry", "items", "config", "buffer", "layout", "record", "query", "result", "cache", "page"};
  std::string out;
  // The style, C++, Python or JavaScript, is drawn once and holds for the whole text. Complete
  // functions are appended until the size is reached, so the text never stops inside one and may
  // run past `size`.
  const std::size_t style = random.below(3);
  while (out.size() < size) {
    const std::string name = std::string(random.pick(kNames)) + "_" + std::string(random.pick(kThings));
    const std::string thing(random.pick(kThings));
    if (style == 0) {
      out +=
          "std::vector<Entry> " + name + "(const std::vector<Entry>& " + thing + ", std::size_t limit) {\n";
      out += "  std::vector<Entry> out;\n  out.reserve(" + thing + ".size());\n";
      out += "  for (const Entry& e : " + thing + ") {\n    if (out.size() == limit) break;\n";
      out += "    if (e.size > " + digits(random, 3) + ") continue;  // too large to show\n";
      out += "    out.push_back(e);\n  }\n  return out;\n}\n\n";
    } else if (style == 1) {
      out += "def " + name + "(" + thing + ", limit=" + digits(random, 2) + "):\n";
      out += "    \"\"\"Return the first entries of " + thing + ".\"\"\"\n";
      out +=
          "    out = []\n    for item in " + thing + ":\n        if len(out) >= limit:\n            break\n";
      out += "        out.append(item.strip().lower())\n    return out\n\n";
    } else {
      out += "export async function " + name + "(" + thing + ") {\n";
      out += "  const response = await fetch(`/api/" + thing + "/${" + thing + ".id}`);\n";
      out += "  if (!response.ok) throw new Error(`" + name + " failed: ${response.status}`);\n";
      out += "  return (await response.json()).map((x) => ({ ...x, seen: Date.now() }));\n}\n\n";
    }
  }
  return out;
}

std::string log_text(Random& random, std::size_t size) {
  std::string out;
  std::size_t second = random.below(86400);
  while (out.size() < size) {
    // Lines are 0 to 3 seconds apart, so several can share a time. The count may pass 86400; the
    // hour then wraps to 00 while the date stays the same.
    second += random.below(4);
    const auto two = [](std::size_t v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
    // A `second` of 45296 prints as 12:34:56: 45296 / 3600 is 12, 45296 / 60 is 754 and 754 % 60
    // is 34, and 45296 % 60 is 56.
    out +=
        "2024-03-14T" + two(second / 3600 % 24) + ":" + two(second / 60 % 60) + ":" + two(second % 60) + "Z ";
    out += random.chance(5) ? "WARN " : "INFO ";
    out += "worker-" + std::to_string(random.below(8)) + " request id=" + token(random, 12, kAlnum) +
           " path=/api/" + std::string(word(random, Language::English)) + " took " +
           std::to_string(random.between(1, 900)) + "ms\n";
  }
  return out;
}

std::string text_of(Random& random, EntryShape shape) {
  switch (shape) {
    case EntryShape::ShortText:
      return short_text(random);
    case EntryShape::Paragraph:
      return prose(random, random.between(800, 1200));
    case EntryShape::Sensitive:
      return sensitive_text(random);
    case EntryShape::Code:
      return code_text(random, random.between(2 * 1024, 8 * 1024));
    case EntryShape::LargeText: {
      const std::size_t size = random.between(100 * 1024, 300 * 1024);
      // Of the large texts, 60% are prose and the rest are logs, which are mostly ASCII and repeat
      // the same line pattern.
      return random.chance(60) ? prose(random, size) : log_text(random, size);
    }
  }
  return {};
}

// The namespace is fixed because both names that record_of passes, for plain text and for HTML,
// are macOS pasteboard types.
core::ClipboardRepresentation representation(std::string_view name, std::string_view data) {
  return {{std::string(name), core::ClipboardNamespace::MacosPasteboard},
          SecretBytes(data.begin(), data.end())};
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the span need not outlive it.
// The length is narrowed to int, and a null data pointer is bound as NULL rather than as an empty
// blob.
int bind_blob(sqlite3_stmt* statement, int index, std::span<const std::uint8_t> bytes) {
  return sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
struct Close {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// The rows of one sealed record, as the repository's append writes them.
bool insert(sqlite3_stmt* object, sqlite3_stmt* envelope, const core::SealedRecord& record) {
  // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
  // has to come before the binds.
  sqlite3_reset(object);
  bind_blob(object, 1, record.vault_id);
  bind_blob(object, 2, record.object_id);
  sqlite3_bind_int64(object, 3, static_cast<sqlite3_int64>(record.revision));
  sqlite3_bind_int64(object, 4, record.format_version);
  bind_blob(object, 5, record.nonce);
  bind_blob(object, 6, record.ciphertext);
  // An INSERT without RETURNING yields no rows, so SQLITE_DONE is the one result that means
  // success.
  if (sqlite3_step(object) != SQLITE_DONE) return false;
  for (const core::RecipientEnvelope& e : record.envelopes) {
    sqlite3_reset(envelope);
    bind_blob(envelope, 1, record.vault_id);
    bind_blob(envelope, 2, record.object_id);
    sqlite3_bind_int64(envelope, 3, static_cast<sqlite3_int64>(record.revision));
    // The stored role is one above the enumerator's value, so a value of 0 is stored as 1.
    sqlite3_bind_int64(envelope, 4, static_cast<int>(e.role) + 1);
    bind_blob(envelope, 5, e.recipient_id);
    bind_blob(envelope, 6, e.encapsulated_key);
    bind_blob(envelope, 7, e.sealed_key);
    // The object row is already in by now. The caller returns without committing in this case, so
    // closing the connection rolls that row back too.
    if (sqlite3_step(envelope) != SQLITE_DONE) return false;
  }
  return true;
}

}  // namespace

// Compares one draw of 0 to 999 with cumulative bounds, so a draw of 900 is Sensitive. Having a
// stream of its own, it can be called at any time without shifting the draws that make the text.
EntryShape shape_of(std::uint64_t seed, std::size_t n) {
  Random random = random_for(seed, n, 1);
  const std::size_t r = random.below(1000);
  if (r < 600) return EntryShape::ShortText;
  if (r < 850) return EntryShape::Paragraph;
  if (r < 930) return EntryShape::Sensitive;
  if (r < 980) return EntryShape::Code;
  return EntryShape::LargeText;
}

core::ClipboardRecord record_of(std::uint64_t seed, std::size_t n, bool large_texts) {
  EntryShape shape = shape_of(seed, n);
  // The shape is replaced after it was drawn, so `large_texts` affects no other record. shape_of
  // still reports LargeText for this index.
  if (shape == EntryShape::LargeText && !large_texts) shape = EntryShape::Paragraph;
  Random random = random_for(seed, n, 2);
  const std::string text = text_of(random, shape);
  core::ClipboardRecord record;
  // Timestamps rise by 60,000 per index: index 2 gives 1,700,000,120,000.
  record.timestamp = 1'700'000'000'000 + static_cast<std::uint64_t>(n) * 60'000;
  core::ClipboardItem item;
  item.representations.push_back(representation("public.utf8-plain-text", text));
  // A text copied from a web page comes with its HTML form.
  if (shape == EntryShape::ShortText && random.chance(10)) {
    item.representations.push_back(representation("public.html", "<p>" + text + "</p>"));
  }
  record.items.push_back(std::move(item));
  return record;
}

core::ObjectId object_id_of(std::uint64_t seed, std::size_t n) {
  Random random = random_for(seed, n, 3);
  core::ObjectId id{};
  // Each draw fills eight bytes, so the size of an id must be a multiple of 8, or the inner loop
  // would write past its end.
  for (std::size_t i = 0; i < id.size(); i += 8) {
    const std::uint64_t v = random.next();
    // Lowest byte first, whatever the machine's byte order: a draw of 0x0102 is stored as 02, 01
    // and six zeros.
    for (std::size_t k = 0; k < 8; ++k) id[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  return id;
}

// Seals one chunk on the workers, joins them, then inserts the chunk, and so on; only the calling
// thread touches SQLite. Every error return after BEGIN leaves the transaction open, and closing
// the connection rolls it back, so a failed run stores none of its records.
core::Result<void> write_history(const std::filesystem::path& database, const core::VaultId& vault,
                                 const core::RecipientKeys& keys, std::size_t count,
                                 const HistoryOptions& options) {
  sqlite3* raw = nullptr;
  // Without SQLITE_OPEN_CREATE a missing database is an error here, instead of becoming a new file
  // that has no tables.
  const int opened = sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // Takes ownership before the check, because SQLite usually hands out a handle even when opening
  // fails, and it has to be closed. It is declared before the statements so that they are
  // finalized first; sqlite3_close refuses a connection that still has statements.
  std::unique_ptr<sqlite3, Close> db(raw);
  if (opened != SQLITE_OK) return core::fail(core::VaultError::storage_failed(opened));
  // Lets a call wait up to 5 seconds for another connection's lock before it fails as busy.
  sqlite3_busy_timeout(db.get(), 5000);
  // A fixture is written once and thrown away: no need to wait for the disk on every page.
  sqlite3_exec(db.get(), "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  // A failed prepare leaves the pointer null, which the check after both calls turns into an
  // error.
  auto prepare = [&](const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db.get(), sql, -1, &statement, nullptr);
    return std::unique_ptr<sqlite3_stmt, Finalize>(statement);
  };
  // No columns are named, so the values must match the table's columns in number and order, as
  // insert binds them.
  const auto object = prepare("INSERT INTO objects VALUES (?1,?2,?3,?4,?5,?6)");
  const auto envelope = prepare("INSERT INTO key_envelopes VALUES (?1,?2,?3,?4,?5,?6,?7)");
  if (!object || !envelope) return core::fail(core::VaultError::storage_failed(sqlite3_errcode(db.get())));

  // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1, and it
  // caps larger machines at 4.
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  // Limits how many sealed records are held in memory at once, whatever `count` is.
  constexpr std::size_t kChunk = 2048;
  // IMMEDIATE takes the write lock now, so a locked database is reported before any record has
  // been sealed.
  if (sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return core::fail(core::VaultError::storage_failed(sqlite3_errcode(db.get())));
  }
  for (std::size_t first = 0; first < count; first += kChunk) {
    const std::size_t last = std::min(count, first + kChunk);
    // Every slot starts as an error, so one that no worker filled would end the run instead of
    // being inserted.
    std::vector<core::Result<core::SealedRecord>> sealed(last - first, core::fail(Kind::InvalidRecord));
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      // `t` is captured by value because the loop goes on changing it. The rest is captured by
      // reference and outlives the workers, which are joined within the same pass.
      workers.emplace_back([&, t] {
        const crypto::HpkeCrypto crypto;
        // Each worker takes every `threads`-th index, so no two write the same slot and no lock is
        // needed: with four threads, worker 1 takes first + 1, first + 5 and so on.
        for (std::size_t n = first + t; n < last; n += threads) {
          // With a count of 10 and a limit of 3, index 7 passes (10 - 7 = 3) and index 6 does not
          // (10 - 6 = 4). The default limit is the largest size_t, so it lets every index through.
          const bool large = count - n <= options.large_texts_in_newest;
          const core::ClipboardRecord record = record_of(options.seed, n, large);
          auto plaintext = record.encode();
          if (!plaintext.ok()) {
            sealed[n - first] = core::fail(std::move(plaintext).error());
            continue;
          }
          sealed[n - first] =
              crypto.seal({vault, object_id_of(options.seed, n), 1, 0}, plaintext->view(), keys);
        }
      });
    }
    // The slots may be read only after all workers have finished, and destroying a thread that was
    // not joined would end the program.
    for (std::thread& worker : workers) worker.join();
    for (auto& record : sealed) {
      if (!record.ok()) return core::fail(std::move(record).error());
      if (!insert(object.get(), envelope.get(), *record)) {
        return core::fail(core::VaultError::storage_failed(sqlite3_extended_errcode(db.get())));
      }
    }
  }
  if (sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return core::fail(core::VaultError::storage_failed(sqlite3_extended_errcode(db.get())));
  }
  return {};
}

}  // namespace tarnwick::fixtures
