/*
 * Takes one synthetic record through sealing, storage and reading, and stops at the first step
 * that does not behave as expected. The copy loaded from SQLite is read through a session that
 * goes from locked to unlocked to locked at scripted times. Session reads get their key from
 * OfflineServices::session_key and pass it to OfflineServices::open, so an override of either
 * affects them; the closing recovery read calls open directly. The order matters: the tampered
 * read needs the lease still open, and the recovery read comes after the lock.
 */
#include "diagnostics/offline_check.h"

#include <algorithm>
#include <optional>

#include "adapters/storage/sqlite_vault_repository.h"

namespace tarnwick::security_probe {

using core::MonotonicTime;
using core::VaultError;

namespace {

// Scripted times instead of a clock keep a run independent of its speed. The read after the lock
// comes at 2 s, one second after the unlock and far below the 300 s timeout, so inactivity cannot
// be what refuses it.
constexpr MonotonicTime kBeforeUnlock = MonotonicTime::from_seconds(0);
constexpr MonotonicTime kUnlocked = MonotonicTime::from_seconds(1);
constexpr MonotonicTime kAfterLock = MonotonicTime::from_seconds(2);
constexpr MonotonicTime kInactivityTimeout = MonotonicTime::from_seconds(300);

diagnostics::CheckResult failure(std::string_view text) { return err(std::string(text)); }
diagnostics::CheckResult failure(const VaultError& error) { return err(error.to_string()); }

// Opens a record through the session as VaultSession::open_record does, with the services'
// key and open, so a fault in either reaches the check.
core::Result<SecretBytes> read(OfflineServices& services, core::VaultSession& session, MonotonicTime now,
                               const core::SealedRecord& record) {
  // A refused key returns its error here, before open is called, so the caller can tell Locked
  // from a decryption error. The copy outlives the call to open, which keeps the view valid.
  TARNWICK_ASSIGN_OR_RETURN(const SecretBytes key, services.session_key(session, now));
  return services.open(record.context(), record, key.view());
}

}  // namespace

std::span<const std::uint8_t> synthetic_payload_bytes() {
  return {reinterpret_cast<const std::uint8_t*>(kSyntheticPayload.data()), kSyntheticPayload.size()};
}

bool is_synthetic_payload(std::span<const std::uint8_t> bytes) {
  // The four-iterator form compares lengths too: a 61-byte prefix of the 62-byte payload is
  // unequal.
  return std::equal(bytes.begin(), bytes.end(), kSyntheticPayload.begin(), kSyntheticPayload.end());
}

core::Result<SecretBytes> OfflineServices::open(const core::RecordContext& context,
                                                const core::SealedRecord& record,
                                                std::span<const std::uint8_t> private_key) {
  return crypto_.open(context, record, private_key);
}

core::Result<SecretBytes> OfflineServices::session_key(core::VaultSession& session, MonotonicTime now) {
  TARNWICK_ASSIGN_OR_RETURN(const core::PrivateKey key, session.private_key(now));
  return SecretBytes(key->view());
}

core::Result<void> OfflineServices::lock(core::VaultSession& session) { return session.lock(); }

diagnostics::CheckResult run_offline() {
  OfflineServices services;
  return run_offline(services);
}

diagnostics::CheckResult run_offline(OfflineServices& services) {
  const crypto::HpkeCrypto& crypto = services.crypto();
  core::RecordContext context;
  context.vault_id.fill(0x01);
  context.object_id.fill(0x02);
  context.revision = 1;
  context.format_version = 0;

  auto device = crypto.generate_keypair();
  if (!device.ok()) return failure(device.error());
  auto recovery = crypto.generate_keypair();
  if (!recovery.ok()) return failure(recovery.error());
  const core::RecipientKeys recipients{device->public_key, recovery->public_key};

  auto repository = storage::SqliteVaultRepository::open_in_memory();
  if (!repository.ok()) return failure(repository.error());
  auto sealed = crypto.seal(context, synthetic_payload_bytes(), recipients);
  if (!sealed.ok()) return failure(sealed.error());
  if (auto appended = repository->append(*sealed); !appended.ok()) return failure(appended.error());
  auto loaded = repository->load(context);
  if (!loaded.ok()) return failure(loaded.error());
  // From here on the check reads what the repository returned, not the value it sealed, so bytes
  // changed in storage would show up as a failed read.
  const core::SealedRecord& record = *loaded;

  core::VaultSession session(kInactivityTimeout);

  // A locked session must not hand out a key; should it, whatever that key opens is a failure.
  if (auto key = services.session_key(session, kBeforeUnlock); key.ok()) {
    if (auto leaked = services.open(context, record, key->view()); leaked.ok()) leaked->wipe();
    return failure("The locked session exposed record access.");
  } else if (!key.error().is(VaultError::Kind::Locked)) {
    // A refusal of another kind fails the check as well, since it would not show that the lock was
    // the reason.
    return failure("The locked session exposed record access.");
  }

  auto ticket = session.begin_unlock(kBeforeUnlock);
  if (!ticket.ok()) return failure(ticket.error());
  // The session takes over the device key, so device->private_key must not be used after this.
  if (auto unlocked = session.complete_unlock(*ticket, std::move(device->private_key), kUnlocked);
      !unlocked.ok()) {
    return failure(unlocked.error());
  }

  {
    auto plaintext = read(services, session, kUnlocked, record);
    if (!plaintext.ok()) return failure(plaintext.error());
    // Compared before the wipe, which destroys the bytes; the wipe then happens on a mismatch too.
    const bool same = is_synthetic_payload(plaintext->view());
    plaintext->wipe();
    if (!same) return failure("Synthetic round-trip mismatch.");
  }

  core::SealedRecord tampered = record;
  // Flips the lowest bit of the first byte, for example 0x40 to 0x41, in a copy, so that record
  // stays intact for the later reads.
  tampered.ciphertext.front() ^= 0x01;
  if (auto opened = read(services, session, kUnlocked, tampered); opened.ok()) {
    opened->wipe();
    return failure("The modified record was accepted.");
  } else if (!opened.error().is(VaultError::Kind::IntegrityFailed)) {
    return failure("The modified record was accepted.");
  }

  if (auto locked = services.lock(session); !locked.ok()) return failure(locked.error());
  // The same unmodified record that opened at 1 s, so a Locked answer can be put down to the lock.
  if (auto opened = read(services, session, kAfterLock, record); opened.ok()) {
    opened->wipe();
    return failure("Locking did not revoke record access.");
  } else if (!opened.error().is(VaultError::Kind::Locked)) {
    return failure("Locking did not revoke record access.");
  }

  {
    // Goes around the session, which is locked by now and was never given the recovery key.
    auto plaintext = services.open(context, record, recovery->private_key.view());
    if (!plaintext.ok()) return failure(plaintext.error());
    const bool same = is_synthetic_payload(plaintext->view());
    plaintext->wipe();
    if (!same) return failure("The recovery recipient could not open the record.");
  }

  return std::vector<std::string>{
      "Public recipients sealed a record while the session was locked.",
      "SQLite retained the ciphertext and both recipient envelopes.",
      "The native vault core denied reads before the synthetic authentication lease.",
      "The synthetic lease allowed a byte-exact round trip.",
      "A modified record failed integrity verification.",
      "Locking revoked access to the private key.",
      "The separate recovery recipient recovered the record.",
  };
}

}  // namespace tarnwick::security_probe
