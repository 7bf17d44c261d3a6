/*
 * Checks the time arithmetic at run time and the port concepts at compile time. The two tests
 * compare and add MonotonicTime values around the one-second carry and the top of the 64-bit
 * seconds. The structs after them are minimal adapters that exist for the static_asserts beside
 * them, so a concept that grows stricter or looser than these signatures stops the build.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "core/ports/capture_identity_pin.h"
#include "core/ports/clipboard_port.h"
#include "core/ports/clock.h"
#include "core/ports/device_key_provider.h"
#include "core/ports/recovery_key_provider.h"
#include "core/ports/vault_crypto.h"
#include "core/ports/vault_key_store.h"
#include "core/ports/vault_repository.h"

namespace tarnwick::core {
namespace {

TEST(MonotonicTime, OrdersBySecondsThenNanosAndAnExactDeadlineHasPassed) {
  // The earlier time has the larger nanos, so comparing nanos before seconds would fail here.
  const MonotonicTime a{5, 999'999'999};
  const MonotonicTime b{6, 0};
  EXPECT_LT(a, b);
  EXPECT_LT((MonotonicTime{6, 0}), (MonotonicTime{6, 1}));
  // The deadline comes first and the current time second; equality counts as passed.
  EXPECT_TRUE(has_passed(b, b));
  EXPECT_FALSE(has_passed(b, a));
  EXPECT_TRUE(has_passed(a, b));
}

TEST(MonotonicTime, CheckedAddCarriesNanosAndRefusesOverflow) {
  EXPECT_EQ(checked_add({1, 600'000'000}, {2, 400'000'000}), (MonotonicTime{4, 0}));
  // The nanos sum to 1'999'999'998, so one second carries and 999'999'998 remain.
  EXPECT_EQ(checked_add({1, 999'999'999}, {0, 999'999'999}), (MonotonicTime{2, 999'999'998}));
  // The largest representable time is still a valid result: the nanos stay below a second, so
  // nothing carries.
  EXPECT_EQ(checked_add({UINT64_MAX - 1, 0}, {1, 999'999'999}), (MonotonicTime{UINT64_MAX, 999'999'999}));
  EXPECT_EQ(checked_add({UINT64_MAX, 0}, {1, 0}), std::nullopt);
  // The carry alone overflows.
  EXPECT_EQ(checked_add({UINT64_MAX, 500'000'000}, {0, 500'000'000}), std::nullopt);
}

// Adapters may take secrets as byte spans or as SecretBytes; both satisfy the ports.
struct SpanCrypto {
  Result<PublicKey> public_key(std::span<const std::uint8_t>) { return PublicKey{}; }
  Result<SealedRecord> seal(const RecordContext&, std::span<const std::uint8_t>, const RecipientKeys&) {
    return SealedRecord{};
  }
  Result<SecretBytes> open(const RecordContext&, const SealedRecord&, std::span<const std::uint8_t>) {
    return SecretBytes{};
  }
};
static_assert(VaultCrypto<SpanCrypto>);

// A port that reports failure some other way does not.
struct BoolCrypto {
  // Only this return type differs from SpanCrypto, so it alone causes the rejection.
  bool public_key(std::span<const std::uint8_t>);
  Result<SealedRecord> seal(const RecordContext&, std::span<const std::uint8_t>, const RecipientKeys&);
  Result<SecretBytes> open(const RecordContext&, const SealedRecord&, std::span<const std::uint8_t>);
};
static_assert(!VaultCrypto<BoolCrypto>);

// Declarations suffice here and below, because a concept checks the types of calls without running
// them.
struct KeyStore {
  Result<void> create(const VaultId&, const RecipientKeys&, const SecretBytes&, const SecretBytes&);
  Result<SecretBytes> unlock_device(const VaultId&);
  Result<SecretBytes> policy_key(const VaultId&);
  Result<void> remove_new(const VaultId&);
};
static_assert(VaultKeyStore<KeyStore>);
// Shows that the repository concept does not accept just any adapter.
static_assert(!VaultRepository<KeyStore>);

struct Recovery {
  Result<RecoveryProfile> protect(const VaultId&, const PublicKey&, const SecretBytes&,
                                  const RecoveryPassphrase&);
  // Takes the profile that protect returns, with the same vault and public key.
  Result<SecretBytes> recover(const VaultId&, const PublicKey&, const RecoveryProfile&,
                              const RecoveryPassphrase&);
};
static_assert(RecoveryKeyProvider<Recovery>);

struct DeviceKeys {
  // Result<bool> keeps a failed lookup distinct from an absent key.
  Result<bool> is_present(std::string_view);
  Result<SecretBytes> read_without_interaction(std::string_view);
  Result<void> enroll(std::string_view, std::span<const std::uint8_t>);
  Result<void> remove(std::string_view);
  Result<SecretBytes> unlock(std::string_view);
};
static_assert(DeviceKeyProvider<DeviceKeys>);

}  // namespace
}  // namespace tarnwick::core
