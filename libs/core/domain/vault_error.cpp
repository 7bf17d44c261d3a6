/*
 * Gives each error kind its texts and handles the value some kinds carry: building, copying,
 * comparing and printing it. A table indexed by the kind's number supplies name and message;
 * to_string fills the message's slot with the carried value, while debug_string writes name and
 * value. A storage code can replace the general message when it shows the database damaged or
 * missing. The carrying kinds are listed separately in display_value, debug_string and operator==,
 * so a new one has to be added to each.
 */
#include "core/domain/vault_error.h"

#include <array>
#include <cstdio>
#include <ostream>

namespace tarnwick::core {

namespace {

// The views point at string literals, so they can be handed out without copying and stay valid for
// the whole run.
struct KindText {
  std::string_view name;
  std::string_view message;  // "{}" marks the carried value
};

// Rows must follow the order of VaultError::Kind, since lookup is by position alone. Two swapped
// rows still compile and give each kind the other's text.
constexpr std::array<KindText, VaultError::kKindCount> kTexts = {{
    {"ProtectedTextUnavailable", "No protected text is available. Authenticate to use the original entry."},
    {"InvalidAutoLockSettings", "Auto-lock timeouts are invalid."},
    {"NotInitialized", "The vault has not been initialized."},
    {"Locked", "The vault is locked."},
    {"KeyUnavailable", "The device key is unavailable."},
    {"StaleAuthentication", "The authentication request is no longer valid."},
    {"AuthenticationDenied", "Authentication was cancelled or denied."},
    {"UnsupportedVersion", "The record format is not supported."},
    {"InvalidRecord", "The encrypted record is invalid."},
    {"RecordTooLarge", "The record exceeds the size limit."},
    {"IntegrityFailed", "Cryptographic integrity verification failed."},
    {"RandomUnavailable", "The operating system could not provide secure random bytes."},
    {"KeyAlreadyExists", "The device key already exists."},
    {"KeyRemovalIncomplete", "The native key still exists after deletion."},
    {"DeviceOperationFailed", "The native key operation failed (OSStatus {})."},
    {"StorageFailed", "The local storage operation failed (SQLite code {})."},
    {"RecordNotFound", "The encrypted record was not found."},
    {"UnsupportedPlatform", "The device operation is not supported on this platform."},
    {"SessionUnavailable", "The vault session is unavailable."},
    {"ClipboardChanged", "The clipboard changed during capture; retry the snapshot."},
    {"InvalidClipboard", "The clipboard data is invalid or incomplete."},
    {"ClipboardUnavailable", "The native clipboard operation failed."},
    {"ClipboardAccessDenied",
     "macOS denied clipboard access. Allow Tarnwick in the system clipboard privacy settings; capture will "
     "retry automatically."},
    {"ClipboardProviderUnavailable",
     "The clipboard provider did not supply bytes for item {}. Capture will retry this snapshot or the next "
     "clipboard change automatically."},
    {"CapturePaused", "Clipboard capture is paused."},
    {"CapturePauseNotPersisted",
     "Capture is paused for this session, but its saved preference could not be updated: {}"},
    {"CaptureIdentityMismatch", "The capture recipients do not match the trusted identity."},
    {"InvalidRecoveryPassphrase", "The recovery passphrase has invalid encoding or length."},
    {"WeakRecoveryPassphrase", "Use at least 12 characters for a new recovery passphrase."},
    {"InvalidRecoveryProfile", "The recovery profile is invalid or incomplete."},
    {"UnsupportedRecoveryParameters", "The recovery KDF parameters are not supported."},
    {"RecoveryIdentityMismatch", "The recovery profile does not match the expected vault identity."},
    {"RecoveryDerivationFailed", "Recovery key derivation failed."},
    {"InvalidVaultManifest", "The local vault manifest is invalid or incompatible."},
    {"VaultAlreadyExists", "A vault already exists at this location."},
    {"FileOperationFailed", "The local filesystem operation failed ({})."},
    {"OperationCancelled", "The vault operation was cancelled by a newer session state."},
    {"QuotaReached",
     "The vault quota has been reached. Free space or remove history entries; capture will retry "
     "automatically."},
    {"VaultInUse", "The vault is already open in another application instance."},
    {"RecoveryConfirmationMismatch", "The recovery passphrases do not match."},
    {"ConfirmationRequired", "This action requires explicit confirmation."},
}};

// Ties the count to the last kind: 40 + 1 = 41. A kind appended after ConfirmationRequired must be
// named here instead, or the assertion still holds and text_of gives the new kind row 0.
static_assert(static_cast<std::size_t>(VaultError::Kind::ConfirmationRequired) + 1 == VaultError::kKindCount);

const KindText& text_of(VaultError::Kind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  // A number outside the table, possible through a cast, reads the first row, so the lookup never
  // leaves the array.
  return kTexts[index < kTexts.size() ? index : 0];
}

// The carried value as the display form prints it, or empty for a unit kind.
std::string display_value(const VaultError& e) {
  using K = VaultError::Kind;
  switch (e.kind()) {
    case K::DeviceOperationFailed:
    case K::StorageFailed:
      return std::to_string(e.status());
    case K::ClipboardProviderUnavailable:
      return std::to_string(e.item());
    case K::CapturePauseNotPersisted:
      // The inner error prints its whole display text with its own slot filled, so
      // storage_failed(5) ends the message with "The local storage operation failed (SQLite code
      // 5)." It is null when the error was built from the bare kind.
      return e.inner() ? e.inner()->to_string() : std::string();
    case K::FileOperationFailed:
      return std::string(to_string(e.io_kind()));
    default:
      return {};
  }
}

// A double-quoted literal with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xc3 would be negative there
        // and be escaped as a control character. With it, bytes from 0x80 up pass through
        // unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string_view kind_name(VaultError::Kind kind) noexcept { return text_of(kind).name; }

VaultError VaultError::device_operation_failed(std::int32_t status) {
  VaultError e(Kind::DeviceOperationFailed);
  e.code_ = status;
  return e;
}

VaultError VaultError::storage_failed(std::int32_t sqlite_code) {
  VaultError e(Kind::StorageFailed);
  e.code_ = sqlite_code;
  return e;
}

VaultError VaultError::clipboard_provider_unavailable(std::size_t item, std::string format) {
  VaultError e(Kind::ClipboardProviderUnavailable);
  e.item_ = item;
  e.format_ = std::move(format);
  return e;
}

VaultError VaultError::capture_pause_not_persisted(VaultError inner) {
  VaultError e(Kind::CapturePauseNotPersisted);
  // Held through a pointer because a class cannot contain a member of its own type.
  e.inner_ = std::make_unique<VaultError>(std::move(inner));
  return e;
}

VaultError VaultError::file_operation_failed(IoErrorKind io_kind) {
  VaultError e(Kind::FileOperationFailed);
  e.io_kind_ = io_kind;
  return e;
}

// A unique_ptr cannot be copied, so the inner error is cloned through this same constructor,
// recursing until an error has none.
VaultError::VaultError(const VaultError& other)
    : kind_(other.kind_),
      code_(other.code_),
      item_(other.item_),
      io_kind_(other.io_kind_),
      format_(other.format_),
      inner_(other.inner_ ? std::make_unique<VaultError>(*other.inner_) : nullptr) {}

VaultError& VaultError::operator=(const VaultError& other) {
  if (this != &other) {
    // The copy is complete before this object changes, so a failed allocation leaves the old value
    // intact. It also allows e = *e.inner(), where the move frees the source.
    VaultError copy(other);
    *this = std::move(copy);
  }
  return *this;
}

namespace {

// SQLite's primary result codes of a database file that cannot serve at all.
constexpr std::int32_t kSqliteCorrupt = 11;
constexpr std::int32_t kSqliteCantOpen = 14;
constexpr std::int32_t kSqliteNotADatabase = 26;

// An extended SQLite code keeps its primary code in the low byte: 267 & 0xFF = 11. Negative values
// pass unchanged, because masking could forge a match: -245 & 0xFF is 11 too.
std::int32_t primary_code(std::int32_t code) noexcept { return code > 0 ? code & 0xFF : code; }

}  // namespace

bool VaultError::database_damaged() const noexcept {
  const std::int32_t primary = primary_code(code_);
  // The kind is tested as well because code_ also holds key-store statuses:
  // device_operation_failed(11) says nothing about a database.
  return kind_ == Kind::StorageFailed && (primary == kSqliteCorrupt || primary == kSqliteNotADatabase);
}

bool VaultError::database_missing() const noexcept {
  return kind_ == Kind::StorageFailed && primary_code(code_) == kSqliteCantOpen;
}

namespace {

// The storage failures that mean the vault's database itself cannot serve say so: the general
// text would send the user looking for disk space while the history is damaged or gone.
std::string_view message_of(const VaultError& e) noexcept {
  // Both replacement texts keep a slot, so to_string inserts the code just as it does for a table
  // message.
  if (e.database_damaged()) return "The vault's database is damaged (SQLite code {}).";
  if (e.database_missing())
    return "The vault's database is missing, empty or cannot be opened (SQLite code {}).";
  return text_of(e.kind()).message;
}

}  // namespace

std::string VaultError::to_string() const {
  const std::string_view message = message_of(*this);
  const auto slot = message.find("{}");
  // Messages without a slot end here, so display_value runs only when there is a place for its
  // result.
  if (slot == std::string_view::npos) return std::string(message);
  std::string out(message.substr(0, slot));
  out += display_value(*this);
  // Skips the two braces: for NotFound the parts are the text up to "(", the name, then ").".
  out += message.substr(slot + 2);
  return out;
}

std::string VaultError::debug_string() const {
  std::string out(kind_name(kind_));
  switch (kind_) {
    case Kind::DeviceOperationFailed:
    case Kind::StorageFailed:
      out += "(" + std::to_string(code_) + ")";
      break;
    case Kind::FileOperationFailed:
      // Qualified because a plain to_string would find the member function here, which takes no
      // argument.
      out += "(" + std::string(core::to_string(io_kind_)) + ")";
      break;
    case Kind::CapturePauseNotPersisted:
      out += "(" + (inner_ ? inner_->debug_string() : std::string()) + ")";
      break;
    case Kind::ClipboardProviderUnavailable:
      // The format name appears only in this form, not in the display text; quoting keeps one with
      // line breaks on a single line.
      out += " { item: " + std::to_string(item_) + ", format: " + quoted(format_) + " }";
      break;
    default:
      break;
  }
  return out;
}

bool operator==(const VaultError& a, const VaultError& b) noexcept {
  using K = VaultError::Kind;
  if (a.kind_ != b.kind_) return false;
  // Compares just the value that belongs to the kind; fields the kind does not use are ignored.
  switch (a.kind_) {
    case K::DeviceOperationFailed:
    case K::StorageFailed:
      return a.code_ == b.code_;
    case K::ClipboardProviderUnavailable:
      return a.item_ == b.item_ && a.format_ == b.format_;
    case K::FileOperationFailed:
      return a.io_kind_ == b.io_kind_;
    case K::CapturePauseNotPersisted:
      // Two absent inner errors are equal, one absent is not; past this line both pointers can be
      // dereferenced.
      if (!a.inner_ || !b.inner_) return !a.inner_ && !b.inner_;
      return *a.inner_ == *b.inner_;
    default:
      return true;
  }
}

std::ostream& operator<<(std::ostream& out, const VaultError& error) { return out << error.to_string(); }

}  // namespace tarnwick::core
