/*
 * Stores and loads the two policy files of a vault in encrypted form. Each save turns its settings
 * into JSON and passes them to write_policy; each load gets the plaintext from read_policy, parses
 * it, wipes it and only then looks at the result. A file name and its label must be paired the
 * same way in save and load, since the label is part of what decryption authenticates. Capture
 * settings are checked against their bounds in both directions, while a missing mask policy file
 * yields a default.
 */
#include "adapters/vault_files/policy.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <limits>

#include "adapters/crypto/aes_gcm.h"
#include "adapters/vault_files/atomic_file.h"
#include "adapters/vault_files/strict_record.h"

namespace tarnwick::vault_files {
namespace {

using core::fail;
using core::VaultError;
using Kind = core::VaultError::Kind;
namespace aes_gcm = crypto::aes_gcm;

// 12 + 16 = 28 bytes: a nonce and a tag around an empty ciphertext. Anything shorter cannot hold
// both.
constexpr std::size_t kMinPolicyFile = aes_gcm::kNonceSize + aes_gcm::kTagSize;

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
// from_json reads values by position, so this order and its indexes 0 to 5 belong together. The
// 32-bit ceilings match the fields that from_json narrows to 32 bits.
constexpr std::array<FieldSpec, 6> kCaptureFields{
    FieldSpec::boolean("enabled"),
    FieldSpec::number("max_entries", kU32Max),
    FieldSpec::number("max_bytes", std::numeric_limits<std::uint64_t>::max()),
    FieldSpec::bytes("manifest_digest", 32),
    FieldSpec::number("focus_loss_seconds", kU32Max),
    FieldSpec::number("inactivity_seconds", kU32Max),
};

void append(SecretBytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void append_number(SecretBytes& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so to_chars always has room and its error code needs
  // no check.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  append(out, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

std::vector<std::uint8_t> associated_data(std::string_view label,
                                          std::span<const std::uint8_t, 16> vault_id) {
  // The zero byte ends the label and the id has a fixed 16 bytes, so two different pairs cannot
  // give the same data. The capture label's 21 characters make 21 + 1 + 16 = 38 bytes.
  std::vector<std::uint8_t> aad(label.begin(), label.end());
  aad.push_back(0);
  aad.insert(aad.end(), vault_id.begin(), vault_id.end());
  return aad;
}

std::filesystem::path file_in(const std::filesystem::path& dir, std::string_view name) { return dir / name; }

// Steps shared by both saves: nonce, key check, encryption, atomic write.
core::Result<void> write_policy(const std::filesystem::path& path, std::string_view label,
                                std::span<const std::uint8_t, 16> vault_id, std::span<const std::uint8_t> key,
                                const SecretBytes& plaintext, RandomSource& random, Syscalls& sys) {
  const auto aad = associated_data(label, vault_id);
  // Each save draws a new random nonce: using one twice under the same key breaks AES-GCM's
  // secrecy and its protection against forgery.
  std::array<std::uint8_t, aes_gcm::kNonceSize> nonce{};
  if (!random.fill(nonce)) return fail(Kind::RandomUnavailable);
  if (key.size() != kPolicyKeySize) return fail(Kind::InvalidVaultManifest);
  auto sealed = aes_gcm::seal(key, nonce, aad, plaintext.view());
  if (!sealed.ok()) return fail(Kind::IntegrityFailed);
  std::vector<std::uint8_t> file(nonce.begin(), nonce.end());
  file.insert(file.end(), sealed->begin(), sealed->end());
  return atomic_write(path, file, random, sys);
}

// Steps shared by both loads: bounded read, size and key checks, decryption.
core::Result<SecretBytes> read_policy(const std::filesystem::path& path, std::string_view label,
                                      std::span<const std::uint8_t, 16> vault_id,
                                      std::span<const std::uint8_t> key, Syscalls& sys) {
  const auto aad = associated_data(label, vault_id);
  TARNWICK_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> file, read_bounded(path, kVaultFileLimit, sys));
  // Must come before the split below: first and subspan would be undefined behaviour on a file
  // shorter than the 12-byte nonce.
  if (file.size() < kMinPolicyFile) return fail(Kind::InvalidVaultManifest);
  if (key.size() != kPolicyKeySize) return fail(Kind::InvalidVaultManifest);
  const std::span<const std::uint8_t> bytes(file);
  auto opened = aes_gcm::open(key, bytes.first(aes_gcm::kNonceSize), aad, bytes.subspan(aes_gcm::kNonceSize));
  // A wrong key, a changed byte, another vault's id and the other label all end here and cannot be
  // told apart.
  if (!opened.ok()) return fail(Kind::IntegrityFailed);
  return std::move(opened).value();
}

}  // namespace

core::Result<void> CaptureSettings::validate() const {
  // The quotas are tested first, so settings that break both groups report InvalidVaultManifest.
  // Only the focus timeout can be switched off: focus_loss_seconds 0 passes and 10 fails, while
  // inactivity_seconds 0 fails.
  if (max_entries < 1 || max_entries > kMaxEntriesLimit || max_bytes == 0)
    return fail(Kind::InvalidVaultManifest);
  const bool focus_ok = focus_loss_seconds == 0 ||
                        (focus_loss_seconds >= kMinFocusLossSeconds && focus_loss_seconds <= kMaxLockSeconds);
  const bool inactivity_ok =
      inactivity_seconds >= kMinInactivitySeconds && inactivity_seconds <= kMaxLockSeconds;
  if (!focus_ok || !inactivity_ok) return fail(Kind::InvalidAutoLockSettings);
  return {};
}

SecretBytes CaptureSettings::to_json() const {
  SecretBytes out;
  out.reserve(256);
  append(out, "{\"enabled\":");
  append(out, enabled ? "true" : "false");
  append(out, ",\"max_entries\":");
  append_number(out, max_entries);
  append(out, ",\"max_bytes\":");
  append_number(out, max_bytes);
  append(out, ",\"manifest_digest\":[");
  for (std::size_t i = 0; i < manifest_digest.size(); ++i) {
    if (i != 0) append(out, ",");
    append_number(out, manifest_digest[i]);
  }
  append(out, "],\"focus_loss_seconds\":");
  append_number(out, focus_loss_seconds);
  append(out, ",\"inactivity_seconds\":");
  append_number(out, inactivity_seconds);
  append(out, "}");
  return out;
}

std::optional<CaptureSettings> CaptureSettings::from_json(std::span<const std::uint8_t> json) {
  auto values = read_strict_record(json, kCaptureFields);
  if (!values) return std::nullopt;
  CaptureSettings settings;
  settings.enabled = (*values)[0].boolean;
  settings.max_entries = static_cast<std::uint32_t>((*values)[1].number);
  settings.max_bytes = (*values)[2].number;
  std::copy((*values)[3].bytes.begin(), (*values)[3].bytes.end(), settings.manifest_digest.begin());
  settings.focus_loss_seconds = static_cast<std::uint32_t>((*values)[4].number);
  settings.inactivity_seconds = static_cast<std::uint32_t>((*values)[5].number);
  return settings;
}

core::Result<CaptureSettings> load_policy(const std::filesystem::path& vault_dir,
                                          std::span<const std::uint8_t, 16> vault_id,
                                          std::span<const std::uint8_t> policy_key, Syscalls& sys) {
  TARNWICK_ASSIGN_OR_RETURN(
      SecretBytes plaintext,
      read_policy(file_in(vault_dir, kCapturePolicyFile), kCapturePolicyLabel, vault_id, policy_key, sys));
  const auto settings = CaptureSettings::from_json(plaintext.view());
  // Wiped before the result is looked at, so a parse failure clears the plaintext too.
  plaintext.wipe();
  if (!settings) return fail(Kind::InvalidVaultManifest);
  // Decryption shows only that the file was written with this key, not that its values are in
  // range, so the bounds are tested again.
  TARNWICK_TRY(settings->validate());
  return *settings;
}

core::Result<void> save_policy(const std::filesystem::path& vault_dir,
                               std::span<const std::uint8_t, 16> vault_id,
                               std::span<const std::uint8_t> policy_key, const CaptureSettings& settings,
                               RandomSource& random, Syscalls& sys) {
  // load_policy refuses settings out of bounds, so writing them would replace a usable file with
  // one that cannot be loaded.
  TARNWICK_TRY(settings.validate());
  return write_policy(file_in(vault_dir, kCapturePolicyFile), kCapturePolicyLabel, vault_id, policy_key,
                      settings.to_json(), random, sys);
}

core::Result<core::sensitivity::MaskPolicy> load_mask_policy(const std::filesystem::path& vault_dir,
                                                             std::span<const std::uint8_t, 16> vault_id,
                                                             std::span<const std::uint8_t> policy_key,
                                                             Syscalls& sys) {
  const auto path = file_in(vault_dir, kSensitivityPolicyFile);
  // stat would stop at the zero byte and look up a shorter path, and its ENOENT would then pass
  // for a missing policy.
  if (holds_zero_byte(path)) {
    return fail(VaultError::file_operation_failed(core::IoErrorKind::InvalidInput));
  }
  struct stat info {};
  // Only ENOENT gives the default, which also covers a missing vault directory; another error,
  // such as EACCES, is returned. If the file disappears after this call, read_policy reports a
  // file error and not the default.
  if (sys.stat(path.c_str(), &info) != 0) {
    // No stored policy means the strictest masking, not an error.
    if (errno == ENOENT) return core::sensitivity::MaskPolicy{.enabled = true, .personal_data = true};
    return fail(io(errno));
  }
  TARNWICK_ASSIGN_OR_RETURN(SecretBytes plaintext,
                            read_policy(path, kSensitivityPolicyLabel, vault_id, policy_key, sys));
  const auto policy = core::sensitivity::MaskPolicy::from_json(plaintext.view());
  plaintext.wipe();
  if (!policy) return fail(Kind::InvalidVaultManifest);
  return *policy;
}

core::Result<void> save_mask_policy(const std::filesystem::path& vault_dir,
                                    std::span<const std::uint8_t, 16> vault_id,
                                    std::span<const std::uint8_t> policy_key,
                                    const core::sensitivity::MaskPolicy& policy, RandomSource& random,
                                    Syscalls& sys) {
  // Unlike save_policy, this tests no bounds before writing.
  return write_policy(file_in(vault_dir, kSensitivityPolicyFile), kSensitivityPolicyLabel, vault_id,
                      policy_key, policy.to_json(), random, sys);
}

}  // namespace tarnwick::vault_files
