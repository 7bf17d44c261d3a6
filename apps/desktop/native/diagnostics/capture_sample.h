// The synthetic clipboard contents of the capture check. Every format is in the pasteboard
// namespace; each call builds a fresh copy.
#pragma once

#include <string_view>

#include "core/domain/clipboard_record.h"

namespace tarnwick::capture_probe::native {

// A test marker and nothing more: it opens the snapshot's plain text, so a plaintext copy
// of the snapshot anywhere in the database files would contain it (40 bytes).
inline constexpr std::string_view kCanary = "TARNWICK_PRIVATE_CAPTURE_CANARY_5f3a9c1e";

// Four items: text, HTML and RTF; a binary format; a 32 x 32 RGBA PNG; a file URL that
// names no file, as both a file URL and a URL. Timestamp 0.
core::ClipboardRecord sample();

// One item: "password=" and a synthetic 23-character value as plain text, and the value in
// bold as HTML. Timestamp 0.
core::ClipboardRecord masking_fixture();

// One item of 128 formats "app.tarnwick.synthetic-format-<n>", each one byte equal to n.
// Timestamp 5679.
core::ClipboardRecord synthetic_formats();

}  // namespace tarnwick::capture_probe::native
