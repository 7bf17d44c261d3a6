// What the page may see of a decrypted record: its history entry and its detail view.
//
// Both work only from the record and its protected view: what masking hides is decided by
// the assessment, and these functions only choose between the protected view and the
// original when asked to reveal. Neither fails: what cannot be shown is left out. A detail
// view gives up only when its caller says the work was cancelled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "common/secret.h"
#include "contracts/vault_records.h"
#include "core/domain/clipboard_record.h"
#include "core/domain/sealed_record.h"
#include "core/ports/clock.h"
#include "core/sensitivity/protected_record.h"

namespace tarnwick::vault_runtime {

// A history entry's preview: its first text, cut to this many Unicode scalar values.
inline constexpr std::size_t kPreviewScalars = 180;
// The texts of one detail view together, in Unicode scalar values.
inline constexpr std::size_t kTextBudgetScalars = 100'000;
// The most bytes read from a file that a representation refers to, for its image preview.
inline constexpr std::size_t kFileReferenceLimit = 32 * 1024 * 1024;
// One detail view's image previews end once this much time went into them, or once this many
// images failed to decode; the representations after that show none. Each decoding is bounded
// by the image limits, but a record may hold hundreds of representations.
inline constexpr core::MonotonicTime kPreviewTimeBudget = core::MonotonicTime::from_seconds(2);
inline constexpr std::size_t kPreviewFailureBudget = 8;

// Makes the preview of an image's bytes: image_preview_bytes, unless a test puts another
// decoder in its place.
using PreviewMaker = std::function<std::optional<SecretString>(std::span<const std::uint8_t> bytes)>;

// How a detail view's work is run.
struct DetailWork {
  // Asked before each representation; true ends the projection without a view. Empty: never.
  std::function<bool()> cancelled;
  // Empty: image_preview_bytes.
  PreviewMaker preview;
  // The time the preview budget is counted in. Empty: the steady clock.
  std::function<core::MonotonicTime()> clock;
};

// The history entry of a record: its id (32 lower-case hexadecimal digits of the context's
// object id), capture time, item and representation counts, the first present text of
// `protected_view` cut to kPreviewScalars, its kind (by the first rule any representation of
// the pasteboard namespace meets, in the order Files, Image, Link, Text; else Other) and its
// protection word (tested in the order masked, withheld, sensitive, unscanned). Also the
// entry builder of the history search.
contracts::HistoryEntry summary(const core::RecordContext& context, const core::ClipboardRecord& record,
                                const core::sensitivity::ProtectedRecord& protected_view);

// The detail view of a record, assessed here with the two masking switches: its summary and
// one view per representation in record order. With masking off or `reveal`, the views show
// the format names and the original texts (a text format decoded, anything else whose bytes
// are UTF-8 without a zero byte as is); otherwise the protected view's labels and texts.
// The texts share kTextBudgetScalars; the first one to reach it is cut and later ones get
// none. The first representation whose bytes, or whose referenced local image file, give an
// image preview carries it; a sensitive or withheld record gets none unless revealed.
// Previews are tried only on bytes that carry an image signature, and only within the preview
// budget. The texts and the preview live in wiping memory; decoded texts and file bytes are
// wiped once copied. Nothing when `work.cancelled` says so between two representations.
std::optional<contracts::EntryDetail> project_detail(std::uint64_t epoch, const core::RecordContext& context,
                                                     const core::ClipboardRecord& record, bool masking,
                                                     bool personal_data, bool reveal,
                                                     const DetailWork& work = {});

}  // namespace tarnwick::vault_runtime
