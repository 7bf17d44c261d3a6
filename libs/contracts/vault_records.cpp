/*
 * Turns the vault records into JSON objects through a streaming writer, in a fixed key order.
 * Nested records are written by calling their own write_json right after the key, so a status or
 * an entry detail is built from the smaller writers. Epochs, optional texts and optional messages
 * go through shared helpers, which keeps their form the same in every record here. Each key call
 * must be followed by exactly one value before the next key.
 */
#include "contracts/vault_records.h"

#include <algorithm>
#include <limits>

namespace tarnwick::contracts {
namespace {

// A decimal string keeps all 64 bits: as a double, 9007199254740993 would come out as
// 9007199254740992.
void epoch(json::Writer& w, std::uint64_t value) { w.string(std::to_string(value)); }

// An absent text becomes null while an empty one stays an empty string, so a reader can tell them
// apart.
void optional_text(json::Writer& w, const std::optional<std::string>& text) {
  w.optional(text, [](json::Writer& o, const std::string& t) { o.string(t); });
}

// Hands the writer a view, so no plain std::string copy of the secret is made on this side.
void optional_text(json::Writer& w, const std::optional<SecretString>& text) {
  w.optional(text, [](json::Writer& o, const SecretString& t) { o.string(t.view()); });
}

void optional_message(json::Writer& w, const std::optional<UserMessage>& message) {
  w.optional(message, [](json::Writer& o, const UserMessage& m) { write_json(o, m); });
}

}  // namespace

void write_json(json::Writer& w, const HistoryEntry& entry) {
  w.begin_object();
  w.key("id").string(entry.id);
  // The cast is exact up to 2^53; a larger count is rounded to a nearby double.
  w.key("capturedAtMillis").number(static_cast<double>(entry.captured_at_millis));
  w.key("itemCount").uint(entry.item_count);
  w.key("formatCount").uint(entry.format_count);
  w.key("preview");
  optional_text(w, entry.preview);
  w.key("kind");
  write_json(w, entry.kind);
  w.key("protection");
  write_json(w, entry.protection);
  w.end_object();
}

void write_json(json::Writer& w, const HistoryPage& page) {
  w.begin_object();
  w.key("epoch");
  epoch(w, page.epoch);
  w.key("entries").begin_array();
  // Entries go out in the order the page holds them; an empty page gives an empty array, not null.
  for (const auto& entry : page.entries) write_json(w, entry);
  w.end_array();
  w.end_object();
}

void write_json(json::Writer& w, const RepresentationView& view) {
  w.begin_object();
  w.key("itemIndex").uint(view.item_index);
  w.key("namespace").string(view.clipboard_namespace);
  w.key("format").string(view.format);
  w.key("sizeBytes").uint(view.size_bytes);
  w.key("text");
  optional_text(w, view.text);
  w.key("imageDataUrl");
  optional_text(w, view.image_data_url);
  w.key("referencedFilePreview").boolean(view.referenced_file_preview);
  w.end_object();
}

void write_json(json::Writer& w, const EntryDetail& detail) {
  w.begin_object();
  w.key("epoch");
  epoch(w, detail.epoch);
  w.key("entry");
  write_json(w, detail.entry);
  w.key("representations").begin_array();
  for (const auto& view : detail.representations) write_json(w, view);
  w.end_array();
  w.end_object();
}

void write_json(json::Writer& w, const OriginalAccess& access) {
  w.begin_object();
  w.key("epoch");
  epoch(w, access.epoch);
  w.key("grant").string(access.grant);
  w.end_object();
}

void write_json(json::Writer& w, const AutoLockSettings& settings) {
  w.begin_object();
  w.key("focusLossSeconds").uint(settings.focus_loss_seconds);
  w.key("inactivitySeconds").uint(settings.inactivity_seconds);
  w.end_object();
}

void write_json(json::Writer& w, const SensitivitySettings& settings) {
  w.begin_object();
  w.key("enabled").boolean(settings.enabled);
  w.key("personalData").boolean(settings.personal_data);
  w.end_object();
}

void write_json(json::Writer& w, const VaultStatus& status) {
  // Declared 64 bits wide because std::min needs both arguments of one type; the comparison then
  // happens before any narrowing, so 4294967296 is written as 4294967295 and does not wrap to 0.
  constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  w.begin_object();
  w.key("state");
  write_json(w, status.state);
  w.key("epoch");
  epoch(w, status.epoch);
  w.key("capturing").boolean(status.capturing);
  w.key("captureIssue");
  optional_message(w, status.capture_issue);
  w.key("captureSkippedCount").uint(std::min(status.capture_skipped_count, kU32Max));
  w.key("captureInitializing").boolean(status.capture_initializing);
  // Null means no count is given, which differs from 0 for an empty vault.
  w.key("entryCount").optional(status.entry_count, [](json::Writer& o, std::uint32_t n) { o.uint(n); });
  w.key("error");
  optional_message(w, status.error);
  w.key("dataLocation").string(status.data_location);
  w.key("autoLock");
  write_json(w, status.auto_lock);
  w.key("sensitivity");
  write_json(w, status.sensitivity);
  w.end_object();
}

}  // namespace tarnwick::contracts
