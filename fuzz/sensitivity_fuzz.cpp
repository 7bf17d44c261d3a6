// Clipboard bytes of any shape through detect() and the record assessment, checking the
// assessment's promises on every input, that the built-in rules' linear forms detect what
// the patterns as written detect, and that bounding runs of combining marks changes nothing in
// text without long runs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "core/sensitivity/catalog.h"
#include "core/sensitivity/combining.h"
#include "core/sensitivity/config.h"
#include "core/sensitivity/detect.h"
#include "core/sensitivity/protected_record.h"
#include "core/sensitivity/rules.h"
#include "core/sensitivity/unicode.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::core;
using namespace tarnwick::core::sensitivity;

constexpr std::string_view kFormats[] = {
    "public.utf8-plain-text",
    "public.utf16-plain-text",
    "public.utf16-external-plain-text",
    "public.plain-text",
    "public.text",
    "public.url",
    "public.file-url",
    "public.png",
    "password=x",
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const RuleSet* written_rules() {
  static const auto set = RuleSet::build(builtin_catalog(), SpeedForms::Off);
  return set.get();
}

// Chunks separated by 0x1E; each chunk's first byte picks the format and whether it
// starts a new item, the rest is its data.
ClipboardRecord record_of(std::string_view input) {
  ClipboardRecord record;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\x1E', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view chunk = input.substr(start, end - start);
    start = end + 1;
    if (chunk.empty()) continue;
    const auto pick = static_cast<unsigned char>(chunk[0]);
    if (record.items.empty() || (pick & 0x80) != 0) record.items.emplace_back();
    ClipboardRepresentation representation;
    representation.format.name = std::string(kFormats[(pick & 0x7F) % std::size(kFormats)]);
    representation.data = SecretBytes(chunk.begin() + 1, chunk.end());
    record.items.back().representations.push_back(std::move(representation));
  }
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool masking = (data[0] & 1) != 0;
  const bool personal = (data[0] & 2) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  const Detection detection = detect(input, personal);
  check(detection == Detection::Clear || detection == Detection::Sensitive ||
        detection == Detection::Unscanned);
  // The patterns as written may run into the work limit where their linear forms decide.
  const Detection written = detect(written_rules(), input, personal);
  check(written == detection || written == Detection::Unscanned);

  if (utf8::is_valid(input)) {
    // Detection scans the composed text itself, and leaves text past the bound unscanned.
    const auto scanned = compose_bounded(input);
    if (is_stream_safe(input)) {
      const auto expected = to_nfc(input);
      check(scanned && expected && scanned->view() == expected->view());
    } else {
      check(!scanned && detection == Detection::Unscanned);
    }
  }

  const ClipboardRecord record = record_of(input);
  const ProtectedRecord p = assess_record(record, masking, personal);
  check(p.masked == masking && (masking || !p.sensitive) && (!p.withheld || p.unscanned));
  check(p.labels.size() == record.items.size() && p.texts.size() == record.items.size());
  for (std::size_t i = 0; i < record.items.size(); ++i) {
    check(p.labels[i].size() == record.items[i].representations.size());
    check(p.texts[i].size() == record.items[i].representations.size());
    for (std::size_t j = 0; j < p.texts[i].size(); ++j) {
      check(!p.withheld || !p.texts[i][j]);
      check(!p.sensitive || p.labels[i][j] == kMaskText);
      check(!p.sensitive || !p.texts[i][j] || p.texts[i][j]->view() == kMaskText);
    }
  }
  check(p.matches(""));
  // A search skips the assessment of records that may_match rules out: none of them may match.
  for (const std::string_view raw :
       {input.substr(0, 3), input.substr(input.size() - std::min<std::size_t>(input.size(), 6))}) {
    const auto query = to_lower(raw);
    if (!query) continue;
    check(may_match(record, query->view()) || !p.matches(query->view()));
    // Over the encoded record, as a search sees it: a record whose view is not sensitive can
    // match only through its texts, and one that keeps its texts as they are matches wherever
    // their bytes hold an exact query.
    if (const auto encoded = record.encode(); encoded.ok()) {
      const LoweredQuery lowered(query->view());
      const Prospect seen = prospect(encoded->view(), lowered, masking && p.sensitive);
      check(seen != Prospect::None || !p.matches(lowered));
      if (seen == Prospect::InText && lowered.exact() && masking && !p.sensitive && !p.withheld) {
        check(p.matches(lowered));
      }
    }
  }
  const auto copy = p.copy_text(record);
  check(copy.ok() || copy.error().is(VaultError::Kind::ProtectedTextUnavailable));
  return 0;
}
