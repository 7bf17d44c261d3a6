/*
 * Turns a decrypted clipboard record into what the page shows: a short history entry, and a detail
 * view with one part per representation. The detail view first has the record assessed, builds its
 * summary from that result, then walks the items in order, taking each text either from the
 * original or from the assessed copy. Two allowances run across the whole walk, one for text and
 * one for image previews, so what an early representation uses up is missing for later ones. The
 * assessed labels and texts are indexed by item and representation, and must keep the record's
 * shape.
 */
#include "vault_runtime/projection/entry_projection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string_view>

#include "adapters/clipboard/macos_clipboard_probe.h"
#include "adapters/identifiers/identifiers.h"
#include "common/utf8.h"
#include "core/sensitivity/decode_text.h"
#include "image_preview/image_preview.h"

namespace tarnwick::vault_runtime {
namespace {

using contracts::EntryKind;
using contracts::EntryProtection;
using core::ClipboardRecord;
using core::sensitivity::ProtectedRecord;

struct KindRule {
  EntryKind kind;
  std::span<const std::string_view> formats;
};

constexpr std::array<std::string_view, 2> kFilesKindFormats = {"NSFilenamesPboardType", "public.file-url"};
constexpr std::array<std::string_view, 6> kImageKindFormats = {
    "public.png",        "public.tiff",        "public.jpeg",
    "com.microsoft.bmp", "com.compuserve.gif", "org.webmproject.webp",
};
constexpr std::array<std::string_view, 1> kLinkKindFormats = {"public.url"};
constexpr std::array<std::string_view, 8> kTextKindFormats = {
    "public.rtf",
    "public.html",
    "public.text",
    "public.plain-text",
    "com.apple.flat-rtfd",
    "public.utf8-plain-text",
    "public.utf16-plain-text",
    "public.utf16-external-plain-text",
};
// In order: the first rule that any representation meets names the kind.
constexpr std::array<KindRule, 4> kKindRules = {{
    {EntryKind::Files, kFilesKindFormats},
    {EntryKind::Image, kImageKindFormats},
    {EntryKind::Link, kLinkKindFormats},
    {EntryKind::Text, kTextKindFormats},
}};

// The rules form the outer loop, so the order of the rules outweighs the order of the items: a
// record with public.utf8-plain-text in its first item and public.png in its second is an Image,
// not Text. Names are compared whole, so public.file-url does not count as public.url.
EntryKind kind_of(const ClipboardRecord& record) {
  for (const KindRule& rule : kKindRules) {
    for (const core::ClipboardItem& item : record.items) {
      for (const core::ClipboardRepresentation& r : item.representations) {
        if (r.format.namespace_ == core::ClipboardNamespace::MacosPasteboard &&
            std::find(rule.formats.begin(), rule.formats.end(), r.format.name) != rule.formats.end()) {
          return rule.kind;
        }
      }
    }
  }
  return EntryKind::Other;
}

EntryProtection protection_of(const ProtectedRecord& p) {
  if (!p.masked) return EntryProtection::Disabled;
  // Tested before the sensitive flag, so a record that is both withheld and sensitive reads as
  // Unscanned.
  if (p.withheld) return EntryProtection::Unscanned;
  if (p.sensitive) return EntryProtection::Sensitive;
  if (p.unscanned) return EntryProtection::Unscanned;
  return EntryProtection::Clear;
}

// The first `limit` Unicode scalar values of valid UTF-8 `text`, and how many there are.
struct Prefix {
  std::string_view text;
  std::size_t scalars = 0;
};

// Steps from lead byte to lead byte, so a cut never splits a character. With a limit of 2, "aé€"
// advances by 1 and then 2 bytes and yields "aé", 3 bytes and 2 scalars. The lengths are right for
// valid UTF-8 only, since continuation bytes are not checked.
Prefix utf8_prefix(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  std::size_t scalars = 0;
  while (end < text.size() && scalars < limit) {
    const auto lead = static_cast<unsigned char>(text[end]);
    end += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    ++scalars;
  }
  return Prefix{text.substr(0, std::min(end, text.size())), scalars};
}

// The representation's bytes as text, when they are UTF-8 without a zero byte.
std::optional<std::string_view> bytes_as_text(const core::ClipboardRepresentation& r) {
  const std::span<const std::uint8_t> data = r.data.view();
  if (!utf8::is_valid(data) || std::find(data.begin(), data.end(), 0) != data.end()) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

core::MonotonicTime steady_now() {
  const auto elapsed = std::chrono::steady_clock::now().time_since_epoch();
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // The remainder's count goes in as nanoseconds, which relies on the steady clock ticking in
  // nanoseconds, as it does in the macOS standard library.
  return core::MonotonicTime{static_cast<std::uint64_t>(whole.count()),
                             static_cast<std::uint32_t>((elapsed - whole).count())};
}

// `later` - `earlier`, or zero for a clock that went backwards.
core::MonotonicTime elapsed(core::MonotonicTime earlier, core::MonotonicTime later) {
  if (later <= earlier) return {};
  if (later.nanos >= earlier.nanos) return {later.seconds - earlier.seconds, later.nanos - earlier.nanos};
  // Borrows one second when the nanoseconds would go below zero: from 1.9 s to 3.2 s gives 3 - 1 -
  // 1 = 1 s and 0.2 + 1 - 0.9 = 0.3 s. The fields are unsigned, so the addition must come before
  // the subtraction.
  return {later.seconds - earlier.seconds - 1,
          later.nanos + core::MonotonicTime::kNanosPerSecond - earlier.nanos};
}

// The image previews of one detail view, within the preview budget. Only bytes with an image
// signature count as an attempt: text and other data are passed over at no cost.
class Previews {
 public:
  explicit Previews(const DetailWork& work)
      : preview_(work.preview ? work.preview : PreviewMaker(image_preview_bytes)),
        clock_(work.clock ? work.clock : std::function<core::MonotonicTime()>(steady_now)) {}

  // Asked only between steps: a decoding or file read that starts within the budget runs to its
  // end and may overshoot it.
  bool exhausted() const { return failures_ >= kPreviewFailureBudget || spent_ >= kPreviewTimeBudget; }

  // The preview of the representation's own bytes, else of the local image file it refers to;
  // the file's bytes are wiped when they go.
  void add(const core::ClipboardRepresentation& r, contracts::RepresentationView& view) {
    view.image_data_url = attempt(r.data.view());
    if (view.image_data_url || exhausted()) return;
    const core::MonotonicTime start = clock_();
    const auto file = clipboard::macos::read_image_file_reference(r, kFileReferenceLimit);
    // Reading the file uses up time even when it yields nothing, but a missing file is not counted
    // as a failure. A sum that overflows counts as the whole budget spent, which ends the
    // previews. The attempt below checks the budget again, so a slow read can leave its file
    // undecoded.
    spent_ = core::checked_add(spent_, elapsed(start, clock_())).value_or(kPreviewTimeBudget);
    if (file) {
      view.image_data_url = attempt(file->view());
      view.referenced_file_preview = view.image_data_url.has_value();
    }
  }

 private:
  std::optional<SecretString> attempt(std::span<const std::uint8_t> bytes) {
    if (exhausted() || !has_image_signature(bytes)) return std::nullopt;
    const core::MonotonicTime start = clock_();
    std::optional<SecretString> url = preview_(bytes);
    spent_ = core::checked_add(spent_, elapsed(start, clock_())).value_or(kPreviewTimeBudget);
    if (!url) ++failures_;
    return url;
  }

  PreviewMaker preview_;
  std::function<core::MonotonicTime()> clock_;
  core::MonotonicTime spent_{};
  std::size_t failures_ = 0;
};

}  // namespace

contracts::HistoryEntry summary(const core::RecordContext& context, const ClipboardRecord& record,
                                const ProtectedRecord& protected_view) {
  contracts::HistoryEntry entry;
  entry.id = identifiers::id_string(context.object_id);
  entry.captured_at_millis = record.timestamp;
  entry.item_count = static_cast<std::uint32_t>(record.items.size());
  for (const core::ClipboardItem& item : record.items) {
    entry.format_count += static_cast<std::uint32_t>(item.representations.size());
  }
  // The text comes from the protected view, never from the record, so the entry's preview stays as
  // assessed even inside a revealed detail view.
  for (const auto& texts : protected_view.texts) {
    const auto first = std::find_if(texts.begin(), texts.end(), [](const auto& t) { return t.has_value(); });
    if (first != texts.end()) {
      entry.preview.emplace(utf8_prefix((*first)->view(), kPreviewScalars).text);
      break;
    }
  }
  entry.kind = kind_of(record);
  entry.protection = protection_of(protected_view);
  return entry;
}

std::optional<contracts::EntryDetail> project_detail(std::uint64_t epoch, const core::RecordContext& context,
                                                     const ClipboardRecord& record, bool masking,
                                                     bool personal_data, bool reveal,
                                                     const DetailWork& work) {
  const ProtectedRecord p = core::sensitivity::assess_record(record, masking, personal_data);
  contracts::EntryDetail detail;
  detail.epoch = epoch;
  detail.entry = summary(context, record, p);

  const bool originals = !masking || reveal;
  const bool may_preview = reveal || (!p.sensitive && !p.withheld);
  std::size_t budget = kTextBudgetScalars;
  bool previewed = false;
  Previews previews(work);
  for (std::size_t i = 0; i < record.items.size(); ++i) {
    const auto& representations = record.items[i].representations;
    for (std::size_t j = 0; j < representations.size(); ++j) {
      // Drops the parts already built. A record without representations never asks and still gets
      // its view.
      if (work.cancelled && work.cancelled()) return std::nullopt;
      const core::ClipboardRepresentation& r = representations[j];
      contracts::RepresentationView view;
      view.item_index = static_cast<std::uint32_t>(i);
      view.clipboard_namespace = core::to_string(r.format.namespace_);
      view.format = originals ? r.format.name : p.labels[i][j];
      view.size_bytes = static_cast<std::uint32_t>(r.data.size());

      // The decoded text lives in a wiping string, as does the view's copy of it.
      std::optional<SecretString> decoded;
      // Only a view into the decoded string, the record or the assessment, so each of these must
      // outlive the copy made into the view below.
      std::optional<std::string_view> candidate;
      if (originals) {
        decoded = core::sensitivity::decode_text(r);
        candidate = decoded ? std::optional(decoded->view()) : bytes_as_text(r);
      } else if (p.texts[i][j]) {
        // There is no fall-back to the raw bytes here: a text the assessment left out stays out,
        // while the size above still tells that data exists.
        candidate = p.texts[i][j]->view();
      }
      // The budget counts scalars, not bytes: after a text of 99,990, one of 50 is cut to 10 and
      // the next gets no text at all. An empty text met while budget remains is still set, as an
      // empty string.
      if (candidate && budget > 0) {
        const Prefix shown = utf8_prefix(*candidate, budget);
        view.text.emplace(shown.text);
        budget -= shown.scalars;
      }

      // Representations without a usable image leave the flag unset, so the search goes on to the
      // next one until a preview succeeds or the budget ends.
      if (!previewed && may_preview) {
        previews.add(r, view);
        previewed = view.image_data_url.has_value();
      }
      detail.representations.push_back(std::move(view));
    }
  }
  return detail;
}

}  // namespace tarnwick::vault_runtime
