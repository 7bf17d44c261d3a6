/*
 * Runs the offline vault check, run_offline, and compares its answer word for word: seven fixed
 * sentences on success, one error text on failure. FaultyServices sits between the check and the
 * real services and can replace the result of an open, a key request or a lock, passing the rest
 * through. Faults find their target by position in the run: opens are numbered from 0 (unlocked
 * read, tampered copy, recovery read), and the key request after locking is known by its time, two
 * seconds. Reordering those steps in the check means renumbering the faults here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/offline_check.h"
#include "testing/scripted_random.h"

namespace tarnwick::security_probe {
namespace {

using core::MonotonicTime;
using core::VaultError;
using Kind = VaultError::Kind;

// Compared whole and in order, so a reworded, missing or moved sentence fails the test.
const std::vector<std::string> kSevenTexts = {
    "Public recipients sealed a record while the session was locked.",
    "SQLite retained the ciphertext and both recipient envelopes.",
    "The native vault core denied reads before the synthetic authentication lease.",
    "The synthetic lease allowed a byte-exact round trip.",
    "A modified record failed integrity verification.",
    "Locking revoked access to the private key.",
    "The separate recovery recipient recovered the record.",
};

TEST(OfflineCheck, PassesWithTheSevenTextsEveryRun) {
  // The second run shows that the first leaves nothing in the process that changes the answer.
  for (int run = 0; run < 2; ++run) {
    const auto result = run_offline();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, kSevenTexts);
  }
}

// Builds a new copy on every call, so a case may shorten its bytes without touching
// kSyntheticPayload.
SecretBytes payload() { return SecretBytes(kSyntheticPayload.begin(), kSyntheticPayload.end()); }

// The real services with one fault put in by a test.
class FaultyServices final : public OfflineServices {
 public:
  using OfflineServices::OfflineServices;

  // Called before each open (counted from 0); an answer replaces the real open.
  std::function<std::optional<core::Result<SecretBytes>>(int call)> on_open;
  // Called before the session is asked for its key; an answer replaces the session's.
  std::function<std::optional<core::Result<SecretBytes>>(MonotonicTime now)> on_session_key;
  bool lock_ignored = false;
  SecretBytes leaked_key = SecretBytes(32, 0x11);

  core::Result<SecretBytes> open(const core::RecordContext& context, const core::SealedRecord& record,
                                 std::span<const std::uint8_t> private_key) override {
    // Counted before the hook is consulted, so the number stays the position in the run whether
    // the answer is replaced or real.
    const int call = opens++;
    if (on_open) {
      // Only an empty optional falls through to the real open; a failed Result is still an answer
      // and is returned.
      if (auto answer = on_open(call)) return std::move(*answer);
    }
    return OfflineServices::open(context, record, private_key);
  }
  core::Result<SecretBytes> session_key(core::VaultSession& session, MonotonicTime now) override {
    if (on_session_key) {
      if (auto answer = on_session_key(now)) return std::move(*answer);
    }
    return OfflineServices::session_key(session, now);
  }
  core::Result<void> lock(core::VaultSession& session) override {
    // Claims success while the session stays unlocked, so only the read that follows can show that
    // the key was not revoked.
    if (lock_ignored) return {};
    return OfflineServices::lock(session);
  }

  int opens = 0;
};

TEST(OfflineCheck, EachFixedSentenceNamesTheFaultItCaught) {
  using Answer = std::optional<core::Result<SecretBytes>>;
  using KeyAnswer = std::optional<core::Result<SecretBytes>>;
  struct Case {
    const char* name;
    std::function<void(FaultyServices&)> fault;
    std::string expected;
  };
  // A hook that answers every call is caught at the first step it spoils. Where a step must be
  // refused, one case lets it succeed and another fails it with the wrong error, so the check has
  // to look at the kind of error too.
  const std::vector<Case> cases = {
      {"a locked session hands out a key (that opens nothing)",
       [](FaultyServices& s) {
         s.on_session_key = [&s](MonotonicTime) -> KeyAnswer { return SecretBytes(s.leaked_key); };
       },
       "The locked session exposed record access."},
      {"a locked session fails with another error",
       [](FaultyServices& s) {
         s.on_session_key = [](MonotonicTime) -> KeyAnswer { return core::fail(Kind::SessionUnavailable); };
       },
       "The locked session exposed record access."},
      {"the unlocked read gives other bytes",
       [](FaultyServices& s) { s.on_open = [](int) -> Answer { return SecretBytes(62, 'x'); }; },
       "Synthetic round-trip mismatch."},
      {"the unlocked read gives a prefix of the payload",
       [](FaultyServices& s) {
         // One byte short with the remaining bytes right: a comparison that stopped at the shorter
         // length would let this pass.
         s.on_open = [](int) -> Answer {
           SecretBytes bytes = payload();
           bytes.pop_back();
           return bytes;
         };
       },
       "Synthetic round-trip mismatch."},
      {"the tampered copy opens",
       [](FaultyServices& s) { s.on_open = [](int) -> Answer { return payload(); }; },
       "The modified record was accepted."},
      {"the tampered copy fails with another error",
       [](FaultyServices& s) {
         s.on_open = [](int call) -> Answer {
           // Call 1 is the tampered copy. Call 0 stays real, or the run would already stop at the
           // round trip.
           if (call == 1) return core::fail(Kind::RecordNotFound);
           return std::nullopt;
         };
       },
       "The modified record was accepted."},
      {"locking leaves the key in place", [](FaultyServices& s) { s.lock_ignored = true; },
       "Locking did not revoke record access."},
      {"the read after locking fails with another error",
       [](FaultyServices& s) {
         s.on_session_key = [](MonotonicTime now) -> KeyAnswer {
           // Earlier requests go to the real session, so the refusal while locked and the unlocked
           // read still work and the run gets this far.
           if (now == MonotonicTime::from_seconds(2)) return core::fail(Kind::SessionUnavailable);
           return std::nullopt;
         };
       },
       "Locking did not revoke record access."},
      {"the recovery key opens other bytes",
       [](FaultyServices& s) {
         s.on_open = [](int call) -> Answer {
           if (call == 2) return SecretBytes(62, 'x');
           return std::nullopt;
         };
       },
       "The recovery recipient could not open the record."},
      {"the recovery key fails outright",
       [](FaultyServices& s) {
         s.on_open = [](int call) -> Answer {
           // A failed recovery open keeps its own error text, while the wrong bytes of the case
           // above get the fixed sentence.
           if (call == 2) return core::fail(Kind::IntegrityFailed);
           return std::nullopt;
         };
       },
       VaultError(Kind::IntegrityFailed).to_string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New services for each case, so opens starts at 0 again and no hook is carried over.
    FaultyServices services;
    c.fault(services);
    const auto result = run_offline(services);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
  }
}

TEST(OfflineCheck, AFailingServiceAnswersItsOwnMessage) {
  // Draws 0 and 1 make the two key pairs; the third is sealing's first.
  for (std::size_t failing_draw : {0u, 1u, 2u}) {
    SCOPED_TRACE(failing_draw);
    testing::ScriptedRandom random;
    random.fail_from(failing_draw);
    OfflineServices services(random);
    const auto result = run_offline(services);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), VaultError(Kind::RandomUnavailable).to_string());
  }
}

}  // namespace
}  // namespace tarnwick::security_probe
