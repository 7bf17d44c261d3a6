/*
 * Checks the two encrypted settings files of a vault, the capture policy and the mask policy, from
 * their JSON plaintext up to saving and loading. Each file is a 12-byte nonce followed by AES-GCM
 * ciphertext and a 16-byte tag, with a label and the vault id as associated data, which ties a
 * file to its purpose and its vault. Tests either go through the save functions or use seal_file
 * to plant contents that saving would refuse. Faulty random sources and system calls cover the
 * failure paths, where an old file must survive.
 */
#include "adapters/vault_files/policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "adapters/crypto/aes_gcm.h"
#include "adapters/tests/support/faulty_syscalls.h"
#include "adapters/tests/support/fixed_random.h"
#include "adapters/tests/support/temp_dir.h"
#include "testing/matchers.h"

namespace tarnwick::vault_files {
namespace {

using adapters_testing::bytes_of;
using adapters_testing::entries;
using adapters_testing::FaultySyscalls;
using adapters_testing::FixedRandom;
using adapters_testing::read_file;
using adapters_testing::TempDir;
using adapters_testing::write_file;
using core::IoErrorKind;
using core::VaultError;
using core::sensitivity::MaskPolicy;
using testing::IsVaultError;
using Kind = VaultError::Kind;

// The two ids differ in every byte. They enter the associated data, so a file sealed for one must
// not open for the other even under the same key.
constexpr std::array<std::uint8_t, 16> kVault{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9};
constexpr std::array<std::uint8_t, 16> kOtherVault{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
const SecretBytes kKey(32, 0x5a);

// Valid settings that the bounds tests change one step at a time. max_bytes is above 2^32, so a
// 32-bit field would lose part of it, and the digest bytes run from 0 to 31 * 7 = 217 without
// repeating, so a reordered or shortened digest is noticed. A focus_loss_seconds of 0 is accepted
// although 1 to 14 lie below the smallest timed value.
CaptureSettings sample_settings() {
  CaptureSettings s;
  s.enabled = true;
  s.max_entries = 1234;
  s.max_bytes = 9'000'000'000ull;
  for (std::size_t i = 0; i < 32; ++i) s.manifest_digest[i] = static_cast<std::uint8_t>(i * 7);
  s.focus_loss_seconds = 0;
  s.inactivity_seconds = 3600;
  return s;
}

// Encrypts `plaintext` the way a policy file is laid out, independently of the code under test.
void seal_file(const std::filesystem::path& path, std::string_view label, std::span<const std::uint8_t> vault,
               std::string_view plaintext) {
  // The associated data is the label, one zero byte and the 16 id bytes. It must match byte for
  // byte what the loader builds, or decryption fails with IntegrityFailed before the plaintext is
  // looked at.
  std::vector<std::uint8_t> aad(label.begin(), label.end());
  aad.push_back(0);
  aad.insert(aad.end(), vault.begin(), vault.end());
  const std::array<std::uint8_t, 12> nonce{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  auto sealed = crypto::aes_gcm::seal(kKey.view(), nonce, aad, bytes_of(plaintext));
  // A failed ASSERT returns from this helper only: no file is written and the calling test goes
  // on.
  ASSERT_TRUE(sealed.ok());
  std::string file(nonce.begin(), nonce.end());
  file.append(sealed->begin(), sealed->end());
  write_file(path, file);
}

TEST(CapturePolicy, RoundTripsWithAFreshNonceEachTime) {
  TempDir dir;
  ASSERT_TRUE(save_policy(dir.path(), kVault, kKey.view(), sample_settings()).ok());
  const std::string first = read_file(dir / "capture-policy.bin");
  ASSERT_TRUE(save_policy(dir.path(), kVault, kKey.view(), sample_settings()).ok());
  const std::string second = read_file(dir / "capture-policy.bin");

  // Both saves have the same key, vault and settings, so a difference between the files has to
  // come from the nonce.
  EXPECT_NE(first, second);
  // Nonce, ciphertext and tag: GCM ciphertext is as long as its plaintext, which leaves 12 + 16 =
  // 28 bytes of overhead.
  EXPECT_EQ(first.size(), 12 + sample_settings().to_json().size() + 16);
  auto loaded = load_policy(dir.path(), kVault, kKey.view());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, sample_settings());
  // A second save replaces the file in place and leaves no temporary file next to it.
  EXPECT_THAT(entries(dir.path()), ::testing::ElementsAre("capture-policy.bin"));
}

TEST(CapturePolicy, PlaintextIsCompactJsonInKeyOrder) {
  CaptureSettings s;
  s.enabled = false;
  s.max_entries = 5000;
  s.max_bytes = 536870912;
  s.manifest_digest.fill(255);
  s.focus_loss_seconds = 60;
  s.inactivity_seconds = 300;
  // The first element stands outside the loop, so the 31 further rounds can each add a comma and a
  // value, giving 32 elements.
  std::string digest = "255";
  for (int i = 1; i < 32; ++i) digest += ",255";
  const SecretBytes json = s.to_json();
  EXPECT_EQ(std::string(json.begin(), json.end()),
            "{\"enabled\":false,\"max_entries\":5000,\"max_bytes\":536870912,\"manifest_digest\":[" + digest +
                "],\"focus_loss_seconds\":60,\"inactivity_seconds\":300}");
}

TEST(CapturePolicy, StrictReaderAcceptsReorderedSpacedAndPositionalForms) {
  // One 0, thirty 1s and a closing 2 make 32 elements. The differing ends reveal a digest that is
  // shifted or read backwards.
  std::string digest = "[0,";
  for (int i = 0; i < 30; ++i) digest += "1,";
  digest += "2]";
  CaptureSettings expected;
  expected.enabled = true;
  expected.max_entries = 10;
  expected.max_bytes = 20;
  expected.manifest_digest.fill(1);
  expected.manifest_digest[0] = 0;
  expected.manifest_digest[31] = 2;
  expected.focus_loss_seconds = 15;
  expected.inactivity_seconds = 30;
  // The three forms are reordered keys, white space between tokens and a bare array. The array
  // carries no names, so its values must follow the order in which to_json() writes them.
  const std::string accepted[] = {
      "{\"inactivity_seconds\":30,\"enabled\":true,\"max_bytes\":20,\"max_entries\":10,\"focus_loss_"
      "seconds\":15,"
      "\"manifest_digest\":" +
          digest + "}",
      " { \"enabled\" : true , \"max_entries\" : 10 , \"max_bytes\" : 20 , \"manifest_digest\" : " + digest +
          " , \"focus_loss_seconds\" : 15 , \"inactivity_seconds\" : 30 } \n",
      "[true,10,20," + digest + ",15,30]",
  };
  for (const auto& text : accepted) {
    SCOPED_TRACE(text);
    const auto parsed = CaptureSettings::from_json(bytes_of(text));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, expected);
  }
}

TEST(CapturePolicy, StrictReaderRefusesMalformedPlaintexts) {
  // The array stays open at first because the two wrong lengths are made from it: dropping the
  // final ",0" and closing gives 31 elements, adding ",0]" gives 33. The bracket for the correct
  // length may only be added after both are built.
  std::string digest = "[0";
  for (int i = 1; i < 32; ++i) digest += ",0";
  const std::string digest31 = digest.substr(0, digest.size() - 2) + "]";
  const std::string digest33 = digest + ",0]";
  digest += "]";
  const std::string good_tail = ",\"focus_loss_seconds\":0,\"inactivity_seconds\":30";
  auto object = [&](std::string inner) { return "{" + inner + "}"; };
  const std::string head = "\"enabled\":true,\"max_entries\":1,\"max_bytes\":1,\"manifest_digest\":";
  // Apart from the empty text, each entry departs from a valid one in a single respect, such as an
  // unknown, repeated or missing key, a wrong type, or data after the end. 4294967296 is 2^32, one
  // more than 32 bits can hold, and would become 0 if it were cut down. from_json() returns an
  // optional, so these cases can't tell one reason from another.
  const std::string refused[] = {
      "",
      object(head + digest + good_tail + ",\"extra\":1"),
      object(head + digest + good_tail + ",\"enabled\":true"),
      object("\"enabled\":true,\"max_entries\":1,\"manifest_digest\":" + digest + good_tail),
      object(head + digest31 + good_tail),
      object(head + digest33 + good_tail),
      object(head + "[256" + digest.substr(2) + good_tail),
      object("\"enabled\":1,\"max_entries\":1,\"max_bytes\":1,\"manifest_digest\":" + digest + good_tail),
      object("\"enabled\":true,\"max_entries\":1.0,\"max_bytes\":1,\"manifest_digest\":" + digest +
             good_tail),
      object("\"enabled\":true,\"max_entries\":-1,\"max_bytes\":1,\"manifest_digest\":" + digest + good_tail),
      object("\"enabled\":true,\"max_entries\":4294967296,\"max_bytes\":1,\"manifest_digest\":" + digest +
             good_tail),
      object("\"enabled\":true,\"max_entries\":\"1\",\"max_bytes\":1,\"manifest_digest\":" + digest +
             good_tail),
      object(head + digest + good_tail) + "x",
      object(head + digest + good_tail) + "{}",
      "[true,1,1," + digest + ",0]",
      "[true,1,1," + digest + ",0,30,30]",
      "[[true],1,1," + digest + ",0,30]",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(CaptureSettings::from_json(bytes_of(text)).has_value());
  }
}

// Each case changes the valid sample and names the expected error, or nullopt where the save must
// succeed. Entry and byte limits give InvalidVaultManifest and the timers give
// InvalidAutoLockSettings. Timers are tried on both sides of their limits: 14 fails and 15 passes,
// 3601 fails and 3600 passes. For inactivity_seconds the upper limit of 3600 is already in the
// sample.
TEST(CapturePolicy, ValidatesBoundsBeforeWritingAnything) {
  struct Case {
    std::function<void(CaptureSettings&)> change;
    std::optional<Kind> error;
  };
  // The case that breaks both max_entries and focus_loss_seconds fixes the order of the checks:
  // the entry limit is reported first.
  const Case cases[] = {
      {[](CaptureSettings& s) { s.max_entries = 0; }, Kind::InvalidVaultManifest},
      {[](CaptureSettings& s) { s.max_entries = 5001; }, Kind::InvalidVaultManifest},
      {[](CaptureSettings& s) { s.max_bytes = 0; }, Kind::InvalidVaultManifest},
      {[](CaptureSettings& s) { s.focus_loss_seconds = 14; }, Kind::InvalidAutoLockSettings},
      {[](CaptureSettings& s) { s.focus_loss_seconds = 3601; }, Kind::InvalidAutoLockSettings},
      {[](CaptureSettings& s) { s.inactivity_seconds = 29; }, Kind::InvalidAutoLockSettings},
      {[](CaptureSettings& s) { s.inactivity_seconds = 3601; }, Kind::InvalidAutoLockSettings},
      {[](CaptureSettings& s) { s.max_entries = 0, s.focus_loss_seconds = 1; }, Kind::InvalidVaultManifest},
      {[](CaptureSettings& s) { s.max_entries = 1, s.max_bytes = 1; }, std::nullopt},
      {[](CaptureSettings& s) { s.focus_loss_seconds = 15; }, std::nullopt},
      {[](CaptureSettings& s) { s.focus_loss_seconds = 3600; }, std::nullopt},
      {[](CaptureSettings& s) { s.inactivity_seconds = 30; }, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // A new directory for each case keeps a file from an earlier case from hiding a write that
    // should not have happened.
    TempDir dir;
    CaptureSettings settings = sample_settings();
    cases[i].change(settings);
    auto saved = save_policy(dir.path(), kVault, kKey.view(), settings);
    if (cases[i].error) {
      EXPECT_THAT(saved, IsVaultError(*cases[i].error));
      // An empty directory shows that the bounds are checked before a temporary or final file is
      // created.
      EXPECT_TRUE(entries(dir.path()).empty());
      // A stored file with the same values is refused on load as well.
      const SecretBytes json = settings.to_json();
      // save_policy() refuses these values, so the file is sealed by hand. It decrypts correctly,
      // which means the error on load comes from the bounds check and not from the tag.
      seal_file(dir / "capture-policy.bin", "TarnwickCapturePolicy", kVault,
                std::string(json.begin(), json.end()));
      EXPECT_THAT(load_policy(dir.path(), kVault, kKey.view()), IsVaultError(*cases[i].error));
    } else {
      ASSERT_TRUE(saved.ok()) << saved.error();
      EXPECT_EQ(load_policy(dir.path(), kVault, kKey.view()).value(), settings);
    }
  }
}

TEST(PolicyFiles, SwappedCopiedOrFlippedFilesFailIntegrity) {
  TempDir dir;
  TempDir other;
  ASSERT_TRUE(save_policy(dir.path(), kVault, kKey.view(), sample_settings()).ok());
  ASSERT_TRUE(
      save_mask_policy(dir.path(), kVault, kKey.view(), {.enabled = false, .personal_data = false}).ok());
  // The second vault uses the same key on purpose. Only the vault id in the associated data then
  // separates its files from those of the first.
  ASSERT_TRUE(save_policy(other.path(), kOtherVault, kKey.view(), sample_settings()).ok());
  ASSERT_TRUE(save_mask_policy(other.path(), kOtherVault, kKey.view(), {}).ok());
  const std::string capture = read_file(dir / "capture-policy.bin");
  const std::string mask = read_file(dir / "sensitivity-policy.bin");

  auto expect_both_fail = [&](const std::string& why) {
    SCOPED_TRACE(why);
    EXPECT_THAT(load_policy(dir.path(), kVault, kKey.view()), IsVaultError(Kind::IntegrityFailed));
    EXPECT_THAT(load_mask_policy(dir.path(), kVault, kKey.view()), IsVaultError(Kind::IntegrityFailed));
  };
  // Both files have the same key and vault, so after the swap it is the label in the associated
  // data that makes them fail.
  write_file(dir / "capture-policy.bin", mask);
  write_file(dir / "sensitivity-policy.bin", capture);
  expect_both_fail("swapped");

  // copy_file() throws when the destination exists, unless overwrite_existing is given.
  std::filesystem::copy_file(other / "capture-policy.bin", dir / "capture-policy.bin",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(other / "sensitivity-policy.bin", dir / "sensitivity-policy.bin",
                             std::filesystem::copy_options::overwrite_existing);
  expect_both_fail("copied from another vault");

  // The original files go back first, so that the wrong key is the one remaining reason for
  // failure.
  write_file(dir / "capture-policy.bin", capture);
  write_file(dir / "sensitivity-policy.bin", mask);
  const SecretBytes wrong_key(32, 0x5b);
  EXPECT_THAT(load_policy(dir.path(), kVault, wrong_key.view()), IsVaultError(Kind::IntegrityFailed));
  EXPECT_THAT(load_mask_policy(dir.path(), kVault, wrong_key.view()), IsVaultError(Kind::IntegrityFailed));

  // Every byte: the nonce, the ciphertext and the tag.
  for (const auto& [name, original] :
       {std::pair{"capture-policy.bin", capture}, std::pair{"sensitivity-policy.bin", mask}}) {
    for (std::size_t i = 0; i < original.size(); ++i) {
      SCOPED_TRACE(std::string(name) + " byte " + std::to_string(i));
      std::string flipped = original;
      // One flipped bit is enough, and XOR with 1 always changes the byte.
      flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
      write_file(dir / name, flipped);
      // name is a C string here, so one side is turned into std::string to compare the characters
      // and not the pointers.
      if (name == std::string("capture-policy.bin")) {
        EXPECT_THAT(load_policy(dir.path(), kVault, kKey.view()), IsVaultError(Kind::IntegrityFailed));
      } else {
        EXPECT_THAT(load_mask_policy(dir.path(), kVault, kKey.view()), IsVaultError(Kind::IntegrityFailed));
      }
    }
    // Puts the genuine file back, because the loads after the loops expect both files to open
    // again.
    write_file(dir / name, original);
  }
  EXPECT_EQ(load_policy(dir.path(), kVault, kKey.view()).value(), sample_settings());
  EXPECT_EQ(load_mask_policy(dir.path(), kVault, kKey.view()).value(), (MaskPolicy{false, false}));
}

TEST(PolicyFiles, ShortFilesAndEmptyOrForeignPlaintextsAreInvalid) {
  TempDir dir;
  // 27 bytes is one less than nonce and tag need (12 + 16), so there is nothing to decrypt and the
  // error is InvalidVaultManifest, not IntegrityFailed.
  write_file(dir / "capture-policy.bin", std::string(27, 'x'));
  EXPECT_THAT(load_policy(dir.path(), kVault, kKey.view()), IsVaultError(Kind::InvalidVaultManifest));

  // An empty plaintext gives a file of exactly 28 bytes. Its tag is valid, so it gets as far as
  // the JSON reader, which refuses empty text.
  seal_file(dir / "capture-policy.bin", "TarnwickCapturePolicy", kVault, "");
  EXPECT_EQ(std::filesystem::file_size(dir / "capture-policy.bin"), 28u);
  EXPECT_THAT(load_policy(dir.path(), kVault, kKey.view()), IsVaultError(Kind::InvalidVaultManifest));

  const SecretBytes json = sample_settings().to_json();
  std::string extra(json.begin(), json.end());
  extra.insert(extra.size() - 1, ",\"extra\":true");
  seal_file(dir / "capture-policy.bin", "TarnwickCapturePolicy", kVault, extra);
  EXPECT_THAT(load_policy(dir.path(), kVault, kKey.view()), IsVaultError(Kind::InvalidVaultManifest));

  // The mask policy reader is just as strict: personal_data is missing here and is not filled in
  // with a default. The positional form further down is read as enabled, then personal_data.
  seal_file(dir / "sensitivity-policy.bin", "TarnwickSensitivityPolicy", kVault, "{\"enabled\":true}");
  EXPECT_THAT(load_mask_policy(dir.path(), kVault, kKey.view()), IsVaultError(Kind::InvalidVaultManifest));
  seal_file(dir / "sensitivity-policy.bin", "TarnwickSensitivityPolicy", kVault, "[false,true]");
  EXPECT_EQ(load_mask_policy(dir.path(), kVault, kKey.view()).value(), (MaskPolicy{false, true}));

  // At 4097 bytes the size limit answers before the tag is checked, otherwise this filler would be
  // reported as IntegrityFailed.
  write_file(dir / "capture-policy.bin", std::string(4097, 'x'));
  EXPECT_THAT(load_policy(dir.path(), kVault, kKey.view()), IsVaultError(Kind::RecordTooLarge));
}

TEST(PolicyFiles, KeyOfWrongLengthIsRefusedOnSaveAndLoad) {
  TempDir dir;
  const SecretBytes short_key(31, 0x5a);
  EXPECT_THAT(save_policy(dir.path(), kVault, short_key.view(), sample_settings()),
              IsVaultError(Kind::InvalidVaultManifest));
  EXPECT_THAT(save_mask_policy(dir.path(), kVault, short_key.view(), {}),
              IsVaultError(Kind::InvalidVaultManifest));
  EXPECT_TRUE(entries(dir.path()).empty());
  // Without a file the missing file is reported and not the bad key, so loading reads the file
  // before it looks at the key length.
  EXPECT_THAT(load_policy(dir.path(), kVault, short_key.view()),
              IsVaultError(VaultError::file_operation_failed(IoErrorKind::NotFound)));

  ASSERT_TRUE(save_policy(dir.path(), kVault, kKey.view(), sample_settings()).ok());
  ASSERT_TRUE(save_mask_policy(dir.path(), kVault, kKey.view(), {}).ok());
  // The file now exists, and a 31-byte key is refused as InvalidVaultManifest. IntegrityFailed is
  // kept for keys of the right length that don't fit.
  EXPECT_THAT(load_policy(dir.path(), kVault, short_key.view()), IsVaultError(Kind::InvalidVaultManifest));
  EXPECT_THAT(load_mask_policy(dir.path(), kVault, short_key.view()),
              IsVaultError(Kind::InvalidVaultManifest));
}

TEST(PolicyFiles, FailedSavesLeaveTheOldFile) {
  TempDir dir;
  ASSERT_TRUE(save_policy(dir.path(), kVault, kKey.view(), sample_settings()).ok());
  const std::string before = read_file(dir / "capture-policy.bin");
  CaptureSettings changed = sample_settings();
  changed.enabled = false;

  // Without random bytes there is no nonce, so the save has to stop before it touches the stored
  // file.
  FixedRandom broken(0, /*fails=*/true);
  EXPECT_THAT(save_policy(dir.path(), kVault, kKey.view(), changed, broken),
              IsVaultError(Kind::RandomUnavailable));
  FaultySyscalls faulty;
  faulty.fail_call(1, ENOSPC);  // the write of the temporary file
  EXPECT_THAT(save_policy(dir.path(), kVault, kKey.view(), changed, system_random(), faulty),
              IsVaultError(VaultError::file_operation_failed(IoErrorKind::StorageFull)));
  // Comparing raw bytes is stricter than loading: even a rewrite of the old settings would show,
  // since it would carry a new nonce.
  EXPECT_EQ(read_file(dir / "capture-policy.bin"), before);
  EXPECT_THAT(entries(dir.path()), ::testing::ElementsAre("capture-policy.bin"));
}

TEST(MaskPolicyFile, AbsentMeansStrictestAndSavedSwitchesComeBack) {
  TempDir dir;
  // A missing mask policy loads as both switches on. A missing capture policy, by contrast, is
  // reported as NotFound.
  EXPECT_EQ(load_mask_policy(dir.path(), kVault, kKey.view()).value(), (MaskPolicy{true, true}));
  ASSERT_TRUE(
      save_mask_policy(dir.path(), kVault, kKey.view(), {.enabled = false, .personal_data = false}).ok());
  EXPECT_EQ(load_mask_policy(dir.path(), kVault, kKey.view()).value(), (MaskPolicy{false, false}));
  ASSERT_TRUE(
      save_mask_policy(dir.path(), kVault, kKey.view(), {.enabled = true, .personal_data = false}).ok());
  EXPECT_EQ(load_mask_policy(dir.path(), kVault, kKey.view()).value(), (MaskPolicy{true, false}));
}

TEST(MaskPolicyFile, FailedExistenceTestIsReported) {
  TempDir dir;
  FaultySyscalls faulty;
  // Calls are counted from 0, so the very first one fails, which is the existence test. EACCES
  // doesn't prove that the file is absent, and taking it as such would return the defaults and
  // hide a stored policy that can't be reached.
  faulty.fail_call(0, EACCES);
  EXPECT_THAT(load_mask_policy(dir.path(), kVault, kKey.view(), faulty),
              IsVaultError(VaultError::file_operation_failed(IoErrorKind::PermissionDenied)));
  write_file(dir / "not-a-dir", "");
  // Here the error comes from the real file system: a plain file stands where the directory should
  // be, and that too must not count as an absent policy.
  EXPECT_THAT(load_mask_policy(dir / "not-a-dir", kVault, kKey.view()),
              IsVaultError(VaultError::file_operation_failed(IoErrorKind::NotADirectory)));
}

}  // namespace
}  // namespace tarnwick::vault_files
