// The records of the vault commands: replies written by the native side and the settings
// that are also read back as arguments. Keys and their order are fixed by write_json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/writer.h"
#include "common/secret.h"
#include "contracts/enumerations.h"
#include "contracts/json_form.h"
#include "contracts/user_message.h"

namespace tarnwick::contracts {

// Summary of one vault entry in the history list.
struct HistoryEntry {
  std::string id;                        // 32 lower-case hexadecimal digits
  std::uint64_t captured_at_millis = 0;  // written as the JSON number of its double value
  std::uint32_t item_count = 0;
  std::uint32_t format_count = 0;
  std::optional<std::string> preview;
  EntryKind kind = EntryKind::Other;
  EntryProtection protection = EntryProtection::Clear;

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// Reply of the history search. Epochs are written as decimal strings.
struct HistoryPage {
  std::uint64_t epoch = 0;
  std::vector<HistoryEntry> entries;  // newest first
};

// One representation of an entry in the detail view. Its text and picture are clipboard content
// (the original, once revealed): they stay in wiping memory up to the reply.
struct RepresentationView {
  std::uint32_t item_index = 0;
  std::string clipboard_namespace;  // the ClipboardNamespace name, key "namespace"
  std::string format;               // the format name, or "[REDACTED]" when masked
  std::uint32_t size_bytes = 0;
  std::optional<SecretString> text;
  std::optional<SecretString> image_data_url;
  bool referenced_file_preview = false;
};

// Reply of the entry detail and of the claim of an original.
struct EntryDetail {
  std::uint64_t epoch = 0;
  HistoryEntry entry;
  std::vector<RepresentationView> representations;  // in record order
};

// A single-use grant to reveal or copy an original.
struct OriginalAccess {
  std::uint64_t epoch = 0;
  std::string grant;  // 32 lower-case hexadecimal digits
};

// Written inside VaultStatus and read as the `settings` argument of set_auto_lock.
// Values are judged by the auto-lock rules, not here.
struct AutoLockSettings {
  std::uint32_t focus_loss_seconds = 0;  // 0 means off
  std::uint32_t inactivity_seconds = 0;

  friend bool operator==(const AutoLockSettings&, const AutoLockSettings&) = default;
};

// The page-facing masking switches; read as the `settings` argument of set_sensitivity.
struct SensitivitySettings {
  bool enabled = false;
  bool personal_data = false;

  friend bool operator==(const SensitivitySettings&, const SensitivitySettings&) = default;
};

// Reply of every vault command that reports status.
struct VaultStatus {
  VaultState state = VaultState::Uninitialized;
  std::uint64_t epoch = 0;
  bool capturing = false;
  std::optional<UserMessage> capture_issue;
  // Snapshots skipped since the last acknowledgement; above 4294967295 it is written as
  // 4294967295.
  std::uint64_t capture_skipped_count = 0;
  bool capture_initializing = false;
  std::optional<std::uint32_t> entry_count;  // set only while the status reports an unlocked vault
  std::optional<UserMessage> error;
  std::string data_location;
  AutoLockSettings auto_lock;
  SensitivitySettings sensitivity;
};

// The `request` argument of create_vault; read only, never written. Both passphrases
// live in wiping strings from the moment they are read.
struct CreateVaultRequest {
  SecretString password;
  SecretString confirmation;
  bool enable_capture = false;
};

void write_json(json::Writer& w, const HistoryEntry& entry);
void write_json(json::Writer& w, const HistoryPage& page);
void write_json(json::Writer& w, const RepresentationView& view);
void write_json(json::Writer& w, const EntryDetail& detail);
void write_json(json::Writer& w, const OriginalAccess& access);
void write_json(json::Writer& w, const AutoLockSettings& settings);
void write_json(json::Writer& w, const SensitivitySettings& settings);
void write_json(json::Writer& w, const VaultStatus& status);

}  // namespace tarnwick::contracts
