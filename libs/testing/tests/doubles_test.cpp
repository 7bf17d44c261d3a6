/*
 * Checks that the test doubles for storage, clipboard, clock and identity pin behave as the tests
 * built on them expect. Each test runs a sequence of calls whose state carries over, so later
 * expectations depend on the earlier steps. Expected failures are given either as a kind or as a
 * complete error with its details.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fixed_identity_pin.h"
#include "testing/manual_clock.h"
#include "testing/matchers.h"
#include "testing/memory_vault_repository.h"
#include "testing/scripted_clipboard.h"

namespace tarnwick::testing {
namespace {

using core::VaultError;
using K = VaultError::Kind;

// Equal arguments give equal records, so the tests rebuild a record to compare it instead of
// keeping the original.
core::SealedRecord record_for(std::uint8_t vault, std::uint8_t object) {
  core::SealedRecord r;
  r.vault_id.fill(vault);
  r.object_id.fill(object);
  r.revision = 1;
  r.ciphertext.assign(16, 0);
  r.envelopes[0] = {core::RecipientRole::Device, {1}, {}, std::vector<std::uint8_t>(48)};
  r.envelopes[1] = {core::RecipientRole::Recovery, {2}, {}, std::vector<std::uint8_t>(48)};
  return r;
}

TEST(MemoryVaultRepository, KeepsTheRepositoryContract) {
  MemoryVaultRepository repo;
  ASSERT_TRUE(repo.append(record_for(1, 1)).ok());
  ASSERT_TRUE(repo.append(record_for(2, 9)).ok());
  ASSERT_TRUE(repo.append(record_for(1, 2)).ok());
  ASSERT_TRUE(repo.append(record_for(1, 3)).ok());

  EXPECT_THAT(repo.append(record_for(1, 2)), IsVaultError(VaultError::storage_failed(1555)));
  auto invalid = record_for(1, 4);
  invalid.revision = 0;
  EXPECT_THAT(repo.append(invalid), IsVaultError(K::InvalidRecord));

  core::VaultId v1;
  v1.fill(1);
  // Four appends succeeded, one of them in vault 2, and the two refused ones added nothing.
  EXPECT_EQ(repo.count(v1).value(), 3u);
  // Newest first: objects 1, 2, 3 were appended in that order, so a limit of 2 yields 3, then 2.
  const auto recent = repo.recent(v1, 2).value();
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0], record_for(1, 3).context());
  EXPECT_EQ(recent[1], record_for(1, 2).context());
  EXPECT_THAT(repo.recent(v1, 5001), IsVaultError(K::RecordTooLarge));

  EXPECT_EQ(repo.load(record_for(1, 2).context()).value(), record_for(1, 2));
  ASSERT_TRUE(repo.remove(record_for(1, 2).context()).ok());
  EXPECT_THAT(repo.remove(record_for(1, 2).context()), IsVaultError(K::RecordNotFound));
  EXPECT_THAT(repo.load(record_for(1, 2).context()), IsVaultError(K::RecordNotFound));

  repo.fail_next = VaultError::storage_failed(5);
  EXPECT_THAT(repo.count(v1), IsVaultError(VaultError::storage_failed(5)));
  EXPECT_EQ(repo.count(v1).value(), 2u);  // once only
}

TEST(ScriptedClipboard, ContentCanChangeInTheMiddleOfARead) {
  ScriptedClipboard clipboard;
  clipboard.set_text("first");
  const std::uint64_t before = clipboard.revision().value();
  const core::ClipboardFormat text{"public.utf8-plain-text", core::ClipboardNamespace::MacosPasteboard};

  const auto first = clipboard.read(0, text, 100).value();
  EXPECT_EQ(std::string(first.begin(), first.end()), "first");
  EXPECT_THAT(clipboard.read(0, text, 4), IsVaultError(K::RecordTooLarge));
  EXPECT_THAT(clipboard.read(0, {"public.png", core::ClipboardNamespace::MacosPasteboard}, 100),
              IsVaultError(VaultError::clipboard_provider_unavailable(1, "public.png")));

  // Item 0 exists when read is called, but the hook empties the content before the index is
  // checked.
  clipboard.before_read = [](ScriptedClipboard& c, const ScriptedClipboard::Read&) { c.set_content({}); };
  EXPECT_THAT(clipboard.read(0, text, 100), IsVaultError(K::ClipboardChanged));
  EXPECT_NE(clipboard.revision().value(), before);
  // One success and three failures: a request is logged before any check.
  EXPECT_EQ(clipboard.reads().size(), 4u);
}

TEST(ManualClockAndPin, BehaveAsTheirPorts) {
  ManualClock clock({10, 500'000'000});
  // The nanoseconds add up to 1,100,000,000, so one second carries over: 10 becomes 11 and
  // 100,000,000 remain.
  clock.advance({0, 600'000'000});
  EXPECT_EQ(clock.now(), (core::MonotonicTime{11, 100'000'000}));

  core::VaultId vault{};
  core::RecipientKeys keys{};
  keys.device[0] = 1;
  FixedIdentityPin pin(vault, keys);
  EXPECT_TRUE(pin.verify(vault, keys).ok());
  core::RecipientKeys other = keys;
  // The device key still matches, so a pin that compared only that key would fail here.
  other.recovery[31] = 1;
  EXPECT_THAT(pin.verify(vault, other), IsVaultError(K::CaptureIdentityMismatch));
  EXPECT_EQ(pin.calls, 2u);
}

}  // namespace
}  // namespace tarnwick::testing
