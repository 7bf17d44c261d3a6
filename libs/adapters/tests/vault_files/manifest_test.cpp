/*
 * Pins down the text form of a vault header: what it encodes to, which texts parse back into it
 * and which error each damaged text gives. The helpers build one valid header and spell its byte
 * arrays as JSON, so the expected texts are put together by hand and not by the encoder. Accepted
 * texts are compared through the parsed header and its digest. The last test goes through the file
 * system and fixes the size limit on manifest.json.
 */
#include "adapters/vault_files/manifest.h"

#include <openssl/sha.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "adapters/tests/support/temp_dir.h"
#include "testing/matchers.h"

namespace tarnwick::vault_files {
namespace {

using adapters_testing::bytes_of;
using adapters_testing::TempDir;
using adapters_testing::write_file;
using core::IoErrorKind;
using core::VaultError;
using testing::IsVaultError;
using Kind = VaultError::Kind;

// Gives each field its own fill value, so two fields swapped in the text would show up. The
// profile's vault_id and public_key must repeat the header's vault and recovery, and device must
// differ from recovery, or encode() refuses the header.
VaultHeader sample_header() {
  VaultHeader h;
  h.vault.fill(1);
  h.device.fill(2);
  h.recovery.fill(3);
  h.protected_recovery.vault_id = h.vault;
  h.protected_recovery.public_key = h.recovery;
  h.protected_recovery.salt.fill(4);
  h.protected_recovery.nonce.fill(5);
  h.protected_recovery.wrapped_key.fill(6);
  return h;
}

// Spells bytes as a JSON array of decimal numbers without spaces, so {1, 20} becomes "[1,20]" and
// an empty span "[]". The comma goes before each element but the first.
std::string byte_array(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) out += (i ? "," : "") + std::to_string(bytes[i]);
  return out + "]";
}

std::string repeated(int value, int count) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count), static_cast<std::uint8_t>(value));
  return byte_array(bytes);
}

std::string profile_array() { return byte_array(sample_header().protected_recovery.encode().value()); }

TEST(Manifest, EncodesCanonicallyAndDigestsThoseBytes) {
  const VaultHeader header = sample_header();
  auto encoded = header.encode();
  ASSERT_TRUE(encoded.ok());
  const std::string text(encoded->begin(), encoded->end());
  EXPECT_EQ(text, "{\"version\":0,\"vault\":" + repeated(1, 16) + ",\"device\":" + repeated(2, 32) +
                      ",\"recovery\":" + repeated(3, 32) + ",\"protected_recovery\":" + profile_array() +
                      "}");
  // Length depends on the byte values: sixteen bytes of 1 take 33 characters, while sixteen of 255
  // would take 65.
  EXPECT_LE(text.size(), 1010u);

  // The expected digest comes straight from OpenSSL over the encoded bytes, so digest() can't be
  // right by agreeing with itself.
  std::array<std::uint8_t, 32> expected{};
  SHA256(encoded->data(), encoded->size(), expected.data());
  EXPECT_EQ(header.digest().value(), expected);
  EXPECT_EQ(VaultHeader::parse(*encoded).value(), header);
}

TEST(Manifest, InvariantsAreCheckedOnEncode) {
  VaultHeader same_keys = sample_header();
  // The device key is the one overwritten, because changing the recovery key would also break its
  // match with the profile's public_key and leave two rules violated at once.
  same_keys.device = same_keys.recovery;
  EXPECT_THAT(same_keys.encode(), IsVaultError(Kind::InvalidRecord));
  VaultHeader other_vault = sample_header();
  other_vault.protected_recovery.vault_id.fill(9);
  EXPECT_THAT(other_vault.encode(), IsVaultError(Kind::InvalidVaultManifest));
  VaultHeader other_key = sample_header();
  other_key.protected_recovery.public_key.fill(9);
  // This case asks for the digest, which shows that an inconsistent header can't be hashed either.
  EXPECT_THAT(other_key.digest(), IsVaultError(Kind::InvalidVaultManifest));
  VaultHeader bad_profile = sample_header();
  bad_profile.protected_recovery.parallelism = 1;
  EXPECT_THAT(bad_profile.encode(), IsVaultError(Kind::UnsupportedRecoveryParameters));
}

// The digest belongs to the header and not to the text it was read from: reordered keys, extra
// white space and the positional array all hash like the canonical form. In the positional form
// the values must stand in the canonical key order, with version first.
TEST(Manifest, ReaderAcceptsEquivalentTextsWithTheSameDigest) {
  const std::string v = repeated(1, 16), d = repeated(2, 32), r = repeated(3, 32), p = profile_array();
  const std::string accepted[] = {
      "{\"protected_recovery\":" + p + ",\"recovery\":" + r + ",\"device\":" + d + ",\"vault\":" + v +
          ",\"version\":0}",
      "\n{ \"version\" : 0 ,\n \"vault\" : " + v + " , \"device\" : " + d + ", \"recovery\":" + r +
          ", \"protected_recovery\" :" + p + " }\n",
      "[0," + v + "," + d + "," + r + "," + p + "]",
  };
  for (const std::string& text : accepted) {
    SCOPED_TRACE(text.substr(0, 40));
    auto header = VaultHeader::parse(bytes_of(text));
    ASSERT_TRUE(header.ok()) << header.error();
    EXPECT_EQ(*header, sample_header());
    EXPECT_EQ(header->digest().value(), sample_header().digest().value());
  }
}

TEST(Manifest, ReaderRefusesDamagedManifests) {
  const std::string v = repeated(1, 16), d = repeated(2, 32), r = repeated(3, 32), p = profile_array();
  auto manifest = [&](std::string version, std::string vault, std::string device, std::string recovery,
                      std::string profile) {
    return "{\"version\":" + version + ",\"vault\":" + vault + ",\"device\":" + device +
           ",\"recovery\":" + recovery + ",\"protected_recovery\":" + profile + "}";
  };
  const std::string good = manifest("0", v, d, r, p);
  std::string added = good;
  // The last character is the closing brace, so inserting at size() - 1 puts the new key inside
  // the object as its last member.
  added.insert(added.size() - 1, ",\"extra\":0");
  std::string repeated_key = good;
  repeated_key.insert(repeated_key.size() - 1, ",\"version\":0");
  const std::string missing =
      "{\"version\":0,\"vault\":" + v + ",\"device\":" + d + ",\"recovery\":" + r + "}";
  // Cuts or zero-pads the encoded profile to the given size, which makes a profile of the wrong
  // length whose remaining bytes are still genuine.
  auto profile_of = [](std::size_t size) {
    std::vector<std::uint8_t> bytes = sample_header().protected_recovery.encode().value();
    bytes.resize(size, 0);
    return byte_array(bytes);
  };
  std::string other_vault_profile;
  {
    VaultHeader h = sample_header();
    // The profile encodes without error by itself. The mismatch shows only when the header
    // compares its own vault with the profile's vault_id.
    h.protected_recovery.vault_id.fill(8);
    std::vector<std::uint8_t> bytes = h.protected_recovery.encode().value();
    other_vault_profile = byte_array(bytes);
  }

  struct Case {
    std::string name;
    std::string text;
    Kind error;
  };
  // Two cases guard against silent narrowing: 256 cut to 8 bits and 65536 cut to 16 bits would
  // both become 0. The byte cases swap the first element by dropping "[1" with substr(2), which
  // works because that element has one digit. Version 1 is well formed and so gets
  // UnsupportedVersion, whereas 65536 and 0.0 fail as malformed text.
  const Case cases[] = {
      {"added key", added, Kind::InvalidVaultManifest},
      {"repeated key", repeated_key, Kind::InvalidVaultManifest},
      {"missing key", missing, Kind::InvalidVaultManifest},
      {"15-byte vault", manifest("0", repeated(1, 15), d, r, p), Kind::InvalidVaultManifest},
      {"byte above 255", manifest("0", "[256" + v.substr(2), d, r, p), Kind::InvalidVaultManifest},
      {"negative byte", manifest("0", "[-1" + v.substr(2), d, r, p), Kind::InvalidVaultManifest},
      {"fractional version", manifest("0.0", v, d, r, p), Kind::InvalidVaultManifest},
      {"version beyond 16 bits", manifest("65536", v, d, r, p), Kind::InvalidVaultManifest},
      {"text after the object", good + "x", Kind::InvalidVaultManifest},
      {"quoted bytes", manifest("0", "\"" + v + "\"", d, r, p), Kind::InvalidVaultManifest},
      {"version 1", manifest("1", v, d, r, p), Kind::UnsupportedVersion},
      {"154-byte profile", manifest("0", v, d, r, profile_of(154)), Kind::InvalidRecoveryProfile},
      {"device equals recovery", manifest("0", v, r, r, p), Kind::InvalidRecord},
      {"profile of another vault", manifest("0", v, d, r, other_vault_profile), Kind::InvalidVaultManifest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(VaultHeader::parse(bytes_of(c.text)), IsVaultError(c.error));
  }
}

TEST(Manifest, ReadsFromTheVaultDirectoryWithinTheLimit) {
  TempDir dir;
  EXPECT_THAT(VaultHeader::read(dir.path()),
              IsVaultError(VaultError::file_operation_failed(IoErrorKind::NotFound)));
  const std::vector<std::uint8_t> encoded = sample_header().encode().value();
  std::string padded(encoded.begin(), encoded.end());
  // Trailing spaces are allowed by the reader, so padding brings the file to exactly 4096 bytes
  // without changing its meaning. The subtraction needs an encoding no longer than that, or the
  // unsigned result would wrap.
  padded.append(4096 - padded.size(), ' ');
  write_file(dir / "manifest.json", padded);
  EXPECT_EQ(VaultHeader::read(dir.path()).value(), sample_header());
  // One more space makes 4097 bytes, and the error becomes RecordTooLarge although the JSON is
  // still valid.
  write_file(dir / "manifest.json", padded + " ");
  EXPECT_THAT(VaultHeader::read(dir.path()), IsVaultError(Kind::RecordTooLarge));
}

}  // namespace
}  // namespace tarnwick::vault_files
