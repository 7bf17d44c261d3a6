/*
 * Runs one key and one pin through the key store under a fresh random id, and removes them again.
 * run_held makes the key pairs, a sealed record and the receipt file; run_receipted fills the
 * receipt, enrols both items and calls check_steps, and native::cleanup then removes what was
 * made. The receipt must exist before the first item and go after the last, since cleanup refuses
 * to work without it. The account text ties it all together: it names the key item and the
 * receipt, and the id is decoded from it again.
 */
#include "diagnostics/native_key_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "adapters/clipboard/macos_clipboard_probe.h"
#include "adapters/crypto/hpke_crypto.h"
#include "adapters/device_auth/macos_capture_identity_probe.h"
#include "adapters/device_auth/macos_device_key_probe.h"
#include "adapters/device_auth/probe_items.h"
#include "adapters/storage/sqlite_vault_repository.h"
#include "common/hex.h"
#include "core/application/capture_writer.h"
#include "core/application/vault_session.h"
#include "diagnostics/cleanup_on_unwind.h"
#include "diagnostics/native_probe.h"
#include "diagnostics/offline_check.h"
#include "diagnostics/probe_files.h"
#include "platform/pasteboard/memory/memory_pasteboard.h"

namespace tarnwick::security_probe {

using core::MonotonicTime;
using core::VaultError;
using diagnostics::CheckResult;
using Kind = VaultError::Kind;

namespace {

constexpr std::string_view kInvalidAccount = "Invalid synthetic key account.";
constexpr std::string_view kUnusedReceipt = "Could not remove the unused probe receipt.";
constexpr std::uint8_t kDummyKeyFiller = 0x5a;
constexpr MonotonicTime kReadSessionTimeout = MonotonicTime::from_seconds(60);

CheckResult failure(std::string text) { return err(std::move(text)); }
CheckResult failure(const VaultError& error) { return err(error.to_string()); }

// Whether a read without interaction was kept from the key: the key store either passes
// over the item (KeyUnavailable) or refuses it (AuthenticationDenied).
bool blocked(const VaultError& error) {
  return error.is(Kind::KeyUnavailable) || error.is(Kind::AuthenticationDenied);
}

// What one run has made, for the check steps.
struct Probe {
  core::VaultId id{};
  std::string account;
  core::RecipientKeys recipients;
  core::RecordContext identity;
  // Sealed before the device key enters the key store, so opening it later with the released key
  // tests the bytes that the store gave back.
  core::SealedRecord setup;
};

// Expects both items to be enrolled already. It returns at the first failure and removes nothing
// itself; run_receipted cleans up after every answer, and cleanup_on_unwind after an exception.
CheckResult check_steps(const NativeCheckEnvironment& env, const crypto::HpkeCrypto& crypto, const Probe& probe) {
  device_auth::MacosDeviceKeyProbe keys(env.keychain);
  device_auth::MacosCaptureIdentityProbe pins(env.keychain);

  {
    // The dummy is 32 bytes of 0x5a, not the enrolled key. Had the store replaced the key instead
    // of refusing, the public key comparison after the unlock would fail.
    SecretBytes dummy(32, kDummyKeyFiller);
    auto duplicate = keys.enroll(probe.account, dummy);
    dummy.wipe();
    if (duplicate.ok() || !duplicate.error().is(Kind::KeyAlreadyExists)) {
      return failure("Duplicate private-key enrolment was not rejected.");
    }
  }
  if (auto pinned = pins.verify(probe.id, probe.recipients); !pinned.ok()) return failure(pinned.error());
  // Equal device and recovery keys would make one key pair serve both recipients, so they count as
  // an invalid record.
  if (probe.recipients.device == probe.recipients.recovery) return failure(Kind::InvalidRecord);

  auto repository = storage::SqliteVaultRepository::open_in_memory();
  if (!repository.ok()) return failure(repository.error());
  // Nothing in this function unlocks the session. That is what lets the open_record call below
  // expect Locked, and nothing else, for a record captured meanwhile.
  core::VaultSession session(kReadSessionTimeout);

  // A capture pinned to the key-store identity: the writer verifies the pin before it reads.
  platform::MemoryPasteboard board("native-check");
  // One item with one format: the payload test after decoding therefore looks only at the first
  // format of the first item.
  board.set_items({{platform::MemoryPasteboard::bytes(
      "public.utf8-plain-text", kSyntheticPayload)}});
  clipboard::MacosClipboardProbe clipboard(board);
  core::CaptureWriter writer(probe.id, probe.recipients, std::nullopt);
  auto captured_outcome = writer.poll(clipboard, pins, crypto, *repository, probe.id, 0);
  if (!captured_outcome.ok()) return failure(captured_outcome.error());
  // A stored outcome is not enough: its context must equal probe.identity, {id, id, 1, 0}. The
  // load, the locked read and the later decryption all use that context, so a different one would
  // make them test another record.
  if (captured_outcome->kind != core::CaptureOutcome::Kind::Stored || captured_outcome->stored != probe.identity) {
    return failure("Native-pinned capture did not commit the snapshot.");
  }
  // Read back from the repository, so the decryption below tests the stored record and not a value
  // kept by the writer.
  auto captured = repository->load(probe.identity);
  if (!captured.ok()) return failure(captured.error());

  if (auto read = session.open_record(MonotonicTime{}, crypto, *captured, probe.identity);
      read.ok() || !read.error().is(Kind::Locked)) {
    return failure("Native-pinned capture bypassed the locked read session.");
  }

  core::RecipientKeys substituted = probe.recipients;
  // Flips a single bit: a first byte of 0x40 becomes 0x41. The device key stays the same, so a
  // refusal shows that the recovery key is compared too.
  substituted.recovery[0] ^= 0x01;
  if (auto accepted = pins.verify(probe.id, substituted);
      accepted.ok() || !accepted.error().is(Kind::CaptureIdentityMismatch)) {
    return failure("The substituted capture identity was accepted.");
  }
  // Tries to enrol the altered keys under the same id. The error alone does not show that the old
  // pin survived, so the verify that follows asks for the original keys again.
  if (auto duplicate = pins.enroll(probe.id, substituted);
      duplicate.ok() || !duplicate.error().is(Kind::KeyAlreadyExists)) {
    return failure("Duplicate identity-pin enrolment was not rejected.");
  }
  if (auto pinned = pins.verify(probe.id, probe.recipients); !pinned.ok()) return failure(pinned.error());

  // Two separate look-ups: the inventory finds any test key, perhaps one left by another run,
  // while is_present asks for this run's account.
  auto inventory = keys.has_test_key();
  if (!inventory.ok()) return failure(inventory.error());
  if (!*inventory) return failure("The namespace inventory did not find the newly created test key.");
  auto present = keys.is_present(probe.account);
  if (!present.ok()) return failure(present.error());
  if (!*present) return failure("The newly created key was not found in its native store.");

  // The control before authentication. Success is the failure case, and the key is wiped before it
  // is reported. An error other than the two that blocked() accepts fails as well, because it
  // would not show that access was refused.
  if (auto leaked = keys.read_without_interaction(probe.account); leaked.ok()) {
    leaked->wipe();
    return failure("The private key was available without device authentication.");
  } else if (!blocked(leaked.error())) {
    return failure("The non-interactive control failed unexpectedly: " + leaked.error().to_string());
  }

  {
    // The one read in these steps that may ask the user. The released key serves three tests in
    // this block: its public half, the record sealed during set-up and the captured record.
    auto released = keys.unlock(probe.account);
    if (!released.ok()) return failure(released.error());
    auto public_key = crypto.public_key(released->view());
    if (!public_key.ok()) return failure(public_key.error());
    // Compares public halves, because the original private key was wiped in run_receipted once
    // both items were enrolled.
    if (*public_key != probe.recipients.device) {
      return failure("The retrieved private key did not match the recipient identity.");
    }

    auto setup_plaintext = crypto.open(probe.identity, probe.setup, released->view());
    if (!setup_plaintext.ok()) return failure(setup_plaintext.error());
    if (!is_synthetic_payload(setup_plaintext->view())) {
      return failure("The native device key failed the synthetic record round trip.");
    }

    auto capture_plaintext = crypto.open(probe.identity, *captured, released->view());
    if (!capture_plaintext.ok()) return failure(capture_plaintext.error());
    // The captured plaintext is an encoded clipboard record, whereas the set-up plaintext is the
    // bare payload. It must be decoded first, and the tests for empty lists must come before the
    // calls to front().
    auto decoded = core::ClipboardRecord::decode(capture_plaintext->view());
    if (!decoded.ok()) return failure(decoded.error());
    if (decoded->items.empty() || decoded->items.front().representations.empty() ||
        !is_synthetic_payload(decoded->items.front().representations.front().data.view())) {
      return failure("Native-pinned capture did not preserve the synthetic payload.");
    }
    // The key and both plaintexts are wiped before the second control, which asks for the key
    // anew.
    released->wipe();
    setup_plaintext->wipe();
    capture_plaintext->wipe();
  }

  // Repeats the first control after a successful unlock: one authentication must not open the key
  // to later reads without interaction.
  if (auto leaked = keys.read_without_interaction(probe.account); leaked.ok()) {
    leaked->wipe();
    return failure("A private key remained accessible without interaction after the read session ended.");
  } else if (!blocked(leaked.error())) {
    return failure("The second non-interactive control failed unexpectedly: " + leaked.error().to_string());
  }

  return std::vector<std::string>{
      "The device-only test key existed in the protected native store.",
      "A non-interactive read could not retrieve its private bytes.",
      "Native device authentication released the matching private key.",
      "The retrieved key decrypted the synthetic encrypted record.",
      "A second non-interactive read remained blocked.",
      "Duplicate private-key enrolment was rejected without updating the original key.",
      "The public identity pin was readable by the non-interactive query control.",
      "A substituted public recipient was rejected by the native pin.",
      "Duplicate pin enrolment did not replace the original identity.",
      "Native-pinned capture committed while the read session remained locked.",
  };
}

// The run once its receipt exists: the receipt written, both items enrolled, the check steps
// and cleanup.
CheckResult run_receipted(const NativeCheckEnvironment& env, const crypto::HpkeCrypto& crypto,
                          const Probe& probe, crypto::HpkeCrypto::KeyPair& device,
                          diagnostics::ProbeFile& receipt, const std::filesystem::path& receipt_path) {
  const auto account_bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(probe.account.data()), probe.account.size());
  // The receipt is written and flushed before the first key-store item exists. If the process dies
  // after that, the receipt is there for a later cleanup, which would otherwise refuse to remove
  // the items.
  if (!receipt.write_all(account_bytes).ok()) return failure("Could not save the probe receipt.");
  if (!receipt.sync().ok()) return failure("Could not flush the probe receipt.");

  device_auth::MacosDeviceKeyProbe keys(env.keychain);
  // A failed enrolment made no item, so only the receipt goes. native::cleanup would be wrong
  // here: after KeyAlreadyExists it would delete a key that this run did not create.
  if (auto enrolled = keys.enroll(probe.account, device.private_key); !enrolled.ok()) {
    if (!diagnostics::remove_file(env.files, receipt_path).ok()) return failure(std::string(kUnusedReceipt));
    return failure(enrolled.error());
  }
  // The key is already stored at this point, so it is removed before the receipt. If the receipt
  // cannot be removed, that text takes the place of the enrolment error.
  if (auto pinned = device_auth::MacosCaptureIdentityProbe(env.keychain).enroll(probe.id, probe.recipients);
      !pinned.ok()) {
    if (auto removed = keys.remove(probe.account); !removed.ok()) {
      // The key item stays, so its receipt does too.
      return failure("Identity enrolment failed: " + pinned.error().to_string() +
                     "; key cleanup failed: " + removed.error().to_string());
    }
    if (!diagnostics::remove_file(env.files, receipt_path).ok()) return failure(std::string(kUnusedReceipt));
    return failure(pinned.error());
  }
  device.private_key.wipe();  // from here on only the key store holds it

  CheckResult answer = check_steps(env, crypto, probe);
  // Runs whether the steps passed or failed. A failed clean-up replaces even a successful answer,
  // since items may remain in the key store.
  if (auto cleaned = native::cleanup(env, probe.account); !cleaned.ok()) return failure(cleaned.error());
  return answer;
}

// Everything from the key pairs to the answer, while the caller holds the flag.
CheckResult run_held(const NativeCheckEnvironment& env) {
  // Up to the creation of the receipt a failure can simply return: the keys exist only in memory
  // and the key store has not been touched.
  const crypto::HpkeCrypto crypto(env.random);
  auto device = crypto.generate_keypair();
  if (!device.ok()) return failure(device.error());
  Probe probe;
  {
    auto recovery = crypto.generate_keypair();
    if (!recovery.ok()) return failure(recovery.error());
    probe.recipients = {device->public_key, recovery->public_key};
  }  // the recovery private key is wiped here: only its public half takes part

  if (!env.random.fill(probe.id)) return failure("Could not generate a synthetic probe ID.");
  // The account is derived from the random id, and cleanup reverses this, so the account alone is
  // enough to find the key item, the pin and the receipt.
  probe.account = device_auth::macos::pin_account(probe.id);
  // The same id fills the first two places. The capture in check_steps must produce exactly this
  // context, although it seals its own record.
  probe.identity = {probe.id, probe.id, 1, 0};

  auto setup = crypto.seal(probe.identity, synthetic_payload_bytes(), probe.recipients);
  if (!setup.ok()) return failure(setup.error());
  probe.setup = std::move(setup).value();

  std::error_code ignored;
  // The error is ignored because the directory test below decides: a folder that already exists is
  // as good as a new one.
  std::filesystem::create_directories(env.testruns / "p0-native", ignored);
  if (!std::filesystem::is_directory(env.testruns / "p0-native", ignored)) {
    return failure("Could not create the project-local probe directory.");
  }
  auto receipt_path = native::receipt(env.testruns, probe.account);
  if (!receipt_path.ok()) return failure(receipt_path.error());
  // Without a new receipt the run ends here, before anything is enrolled.
  auto receipt = diagnostics::ProbeFile::create_new(env.files, *receipt_path);
  if (!receipt.ok()) return failure("Could not create a unique probe receipt.");

  // From here on the receipt owns whatever of the account's items exist: a step that throws
  // leaves nothing behind either.
  return diagnostics::cleanup_on_unwind(
      [&] { return run_receipted(env, crypto, probe, *device, *receipt, *receipt_path); },
      [&] { return native::cleanup(env, probe.account); });
}

}  // namespace

diagnostics::CheckResult run_native_cli(std::span<const std::string> arguments, const NativeCheckEnvironment& env) {
  // The lambda runs only after the switches are confirmed and the flag is taken, and the flag
  // stays held until the answer, clean-up included, is ready.
  return run_confirmed_cli(arguments, [&env] { return run_held(env); });
}

diagnostics::CheckResult run_native() { return failure(std::string(kDebugBuildsOnly)); }

namespace native {

Result<std::filesystem::path, std::string> receipt(const std::filesystem::path& testruns, std::string_view account) {
  if (!device_auth::macos::is_probe_account(account)) return err(std::string(kInvalidAccount));
  return testruns / "p0-native" / (std::string(account) + ".receipt");
}

// The receipt is tested first and removed last. A failure in between leaves it in place, so the
// clean-up can be repeated; on that second run an item already removed answers KeyUnavailable and
// is passed over.
Result<void, std::string> cleanup(const NativeCheckEnvironment& env, std::string_view account) {
  TARNWICK_ASSIGN_OR_RETURN(const auto path, receipt(env.testruns, account));
  struct stat info {};
  // A directory or other special file under the receipt's name counts as missing, and nothing is
  // removed.
  if (env.files.stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return err(std::string("The owned probe receipt is missing."));
  }

  if (auto removed = device_auth::MacosDeviceKeyProbe(env.keychain).remove(account);
      !removed.ok() && !removed.error().is(Kind::KeyUnavailable)) {
    return err("Could not remove test key " + std::string(account) + ": " + removed.error().to_string());
  }
  // The pin is removed by id, not by account, so the hex digits after the prefix are turned back
  // into bytes. receipt() has already accepted the account's form.
  core::VaultId id{};
  if (!hex::decode_into(account.substr(device_auth::macos::kProbeAccountPrefix.size()), id)) {
    return err(std::string(kInvalidAccount));
  }
  if (auto removed = device_auth::MacosCaptureIdentityProbe(env.keychain).remove(id);
      !removed.ok() && !removed.error().is(Kind::KeyUnavailable)) {
    return err("Could not remove test identity pin " + std::string(account) + ": " + removed.error().to_string());
  }
  if (!diagnostics::remove_file(env.files, path).ok()) {
    return err(std::string("The test key was removed, but its receipt could not be removed."));
  }
  return {};
}

}  // namespace native
}  // namespace tarnwick::security_probe
