/*
 * Converts a vault's header to and from its manifest text and hashes it. The header's invariants
 * are tested in encode: digest hashes its output, and parse calls it on the header it has just
 * built, so neither yields a result for a header that breaks them. read puts the bounded file read
 * in front of parse and passes its errors on unchanged.
 */
#include "adapters/vault_files/manifest.h"

#include <openssl/evp.h>

#include <limits>
#include <string>

#include "adapters/vault_files/atomic_file.h"
#include "adapters/vault_files/strict_record.h"

namespace tarnwick::vault_files {
namespace {

using core::fail;
using Kind = core::VaultError::Kind;

// parse picks values by position in this array, so the order here and its indexes 0 to 4 must
// change together. The profile has no fixed length here; RecoveryProfile::decode judges its bytes.
constexpr std::array<FieldSpec, 5> kManifestFields{
    FieldSpec::number("version", std::numeric_limits<std::uint16_t>::max()),
    FieldSpec::bytes("vault", 16),
    FieldSpec::bytes("device", 32),
    FieldSpec::bytes("recovery", 32),
    FieldSpec::bytes("protected_recovery", std::nullopt),
};

// The leading comma means a member must already stand before this one: key vault with bytes 1 and
// 20 adds ,"vault":[1,20] and no bytes give an empty array.
void append_bytes(std::string& out, std::string_view key, std::span<const std::uint8_t> bytes) {
  out += ",\"";
  out += key;
  out += "\":[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(bytes[i]);
  }
  out += ']';
}

}  // namespace

core::Result<std::vector<std::uint8_t>> VaultHeader::encode() const {
  if (device == recovery) return fail(Kind::InvalidRecord);
  if (protected_recovery.vault_id != vault || protected_recovery.public_key != recovery) {
    return fail(Kind::InvalidVaultManifest);
  }
  TARNWICK_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> profile, protected_recovery.encode());
  std::string json = "{\"version\":0";
  append_bytes(json, "vault", vault);
  append_bytes(json, "device", device);
  append_bytes(json, "recovery", recovery);
  append_bytes(json, "protected_recovery", profile);
  json += '}';
  return std::vector<std::uint8_t>(json.begin(), json.end());
}

core::Result<ManifestDigest> VaultHeader::digest() const {
  TARNWICK_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> bytes, encode());
  ManifestDigest out{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != out.size()) {
    return fail(Kind::InvalidVaultManifest);
  }
  return out;
}

core::Result<VaultHeader> VaultHeader::parse(std::span<const std::uint8_t> manifest) {
  auto values = read_strict_record(manifest, kManifestFields);
  if (!values) return fail(Kind::InvalidVaultManifest);
  // Tested before the profile is decoded, so another version gives UnsupportedVersion and not a
  // profile error.
  if ((*values)[0].number != 0) return fail(Kind::UnsupportedVersion);
  TARNWICK_ASSIGN_OR_RETURN(core::RecoveryProfile profile,
                            core::RecoveryProfile::decode((*values)[4].bytes.view()));

  VaultHeader header;
  std::copy((*values)[1].bytes.begin(), (*values)[1].bytes.end(), header.vault.begin());
  std::copy((*values)[2].bytes.begin(), (*values)[2].bytes.end(), header.device.begin());
  std::copy((*values)[3].bytes.begin(), (*values)[3].bytes.end(), header.recovery.begin());
  header.protected_recovery = profile;
  // Run only for its checks; the encoded bytes are dropped.
  TARNWICK_TRY(header.encode());
  return header;
}

core::Result<VaultHeader> VaultHeader::read(const std::filesystem::path& vault_dir, Syscalls& sys) {
  TARNWICK_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> bytes,
                            read_bounded(vault_dir / kManifestFile, kVaultFileLimit, sys));
  return parse(bytes);
}

}  // namespace tarnwick::vault_files
