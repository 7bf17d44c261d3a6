// The offline security check: on synthetic data and entirely in memory, a record sealed for
// two public recipients while the session is locked, kept by SQLite, refused while locked,
// opened byte for byte once unlocked, rejected after a one-bit change, refused again after
// locking, and opened by the recovery recipient. No key store, file, clipboard or network.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "adapters/crypto/hpke_crypto.h"
#include "common/random.h"
#include "common/secret.h"
#include "core/application/vault_session.h"
#include "core/domain/sealed_record.h"
#include "diagnostics/check_result.h"

namespace tarnwick::security_probe {

// The record plaintext of the offline and native checks (62 bytes), sealed as is.
inline constexpr std::string_view kSyntheticPayload =
    "Tarnwick synthetic security probe. No personal clipboard data.";
std::span<const std::uint8_t> synthetic_payload_bytes();
// Exactly the payload: same length, same bytes.
bool is_synthetic_payload(std::span<const std::uint8_t> bytes);

// The services the check runs on. Each default is the real service; a test overrides one to
// put a fault where the check must catch it.
class OfflineServices {
 public:
  explicit OfflineServices(RandomSource& random = system_random()) : crypto_(random) {}
  virtual ~OfflineServices() = default;

  const crypto::HpkeCrypto& crypto() const noexcept { return crypto_; }

  // HpkeCrypto::open; the session's reads open through it too.
  virtual core::Result<SecretBytes> open(const core::RecordContext& context, const core::SealedRecord& record,
                                         std::span<const std::uint8_t> private_key);
  // VaultSession::private_key, copied for one read (wiped when it goes).
  virtual core::Result<SecretBytes> session_key(core::VaultSession& session, core::MonotonicTime now);
  // VaultSession::lock.
  virtual core::Result<void> lock(core::VaultSession& session);

 private:
  crypto::HpkeCrypto crypto_;
};

// The seven result texts, or the first failure: one of the check's own sentences or the
// failing service's VaultError message.
diagnostics::CheckResult run_offline();
diagnostics::CheckResult run_offline(OfflineServices& services);

}  // namespace tarnwick::security_probe
