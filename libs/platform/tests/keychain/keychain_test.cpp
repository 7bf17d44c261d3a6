/*
 * Checks the in-memory keychain together with an authenticator whose answers are scripted, so no
 * real prompt appears. Items are identified by service and account, and their access level decides
 * whether a read has to go through the authenticator. The tests add items, read them by the fresh
 * or the skip-UI path, and then compare the status, the number of prompts and sometimes the
 * recorded calls. Store failures are injected through the keychain itself, and a held prompt lets
 * one test use the keychain from a second thread meanwhile.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "platform/keychain/memory/memory_keychain.h"
#include "platform/keychain/memory/scripted_authenticator.h"

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The label is fixed, so an item built again from the same arguments compares equal to the stored
// attributes. Without an access argument the item can be read without a prompt.
KeychainAttributes item(std::string service, std::string account,
                        KeychainAccess access = KeychainAccess::none) {
  return {std::move(service), std::move(account), "label", access};
}

std::string text(const SecretBytes& data) { return {data.begin(), data.end()}; }

class KeychainTest : public ::testing::Test {
 protected:
  // Declared before the keychain, which is constructed from it and consults it for prompts.
  ScriptedAuthenticator auth;
  MemoryKeychain keychain{auth};
};

TEST_F(KeychainTest, DuplicateAddIsRefusedWhateverTheAccessAndKeepsTheFirstItem) {
  ASSERT_EQ(keychain.add(item("svc", "acct", KeychainAccess::user_presence), bytes("first")), 0);
  // Service and account alone make the key: the differing access level and data do not turn this
  // into a new item. The next add differs in account and succeeds, which leaves two entries with
  // "first" still at index 0.
  EXPECT_EQ(keychain.add(item("svc", "acct"), bytes("second")), keychain_status::duplicate_item);
  EXPECT_EQ(keychain.add(item("svc", "other"), bytes("third")), keychain_status::success);

  const auto entries = keychain.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(text(entries[0].data), "first");
  EXPECT_EQ(entries[0].attributes.access, KeychainAccess::user_presence);
}

TEST_F(KeychainTest, ReadsWithoutInteractionPassOverUserPresenceItems) {
  ASSERT_EQ(keychain.add(item("keys", "a", KeychainAccess::user_presence), bytes("secret")), 0);
  ASSERT_EQ(keychain.add(item("pins", "a"), bytes("pin")), 0);

  // The protected item is visible to an attribute query but never read without a prompt.
  auto attributes = keychain.copy_attributes({"keys", "a"});
  ASSERT_TRUE(attributes.ok());
  EXPECT_EQ(*attributes, item("keys", "a", KeychainAccess::user_presence));
  auto skipped = keychain.copy_data_skip_ui({"keys", "a"});
  ASSERT_FALSE(skipped.ok());
  // A protected item is reported like an absent one on this path; copy_attributes is the call that
  // tells the two apart.
  EXPECT_EQ(skipped.error(), keychain_status::item_not_found);

  auto pin = keychain.copy_data_skip_ui({"pins", "a"});
  ASSERT_TRUE(pin.ok());
  EXPECT_EQ(text(*pin), "pin");
  EXPECT_EQ(auth.prompts(), 0u);
}

TEST_F(KeychainTest, QueriesWithoutAccountCoverTheWholeService) {
  EXPECT_EQ(keychain.copy_attributes({"probe", std::nullopt}).error(), keychain_status::item_not_found);
  ASSERT_EQ(keychain.add(item("probe", "p0-1", KeychainAccess::user_presence), bytes("k")), 0);
  // An item of another service, which would show up if a query without an account ignored the
  // service too.
  ASSERT_EQ(keychain.add(item("other", "p0-2"), bytes("x")), 0);

  auto found = keychain.copy_attributes({"probe", std::nullopt});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->account, "p0-1");
}

TEST_F(KeychainTest, FreshReadsPromptEveryTimeOnlyForUserPresenceItems) {
  ASSERT_EQ(keychain.add(item("keys", "a", KeychainAccess::user_presence), bytes("secret")), 0);
  ASSERT_EQ(keychain.add(item("pins", "a"), bytes("pin")), 0);

  // An approval is not remembered: two reads of the same item give two prompts.
  for (int i = 0; i < 2; ++i) {
    auto key = keychain.copy_data_fresh("keys", "a");
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(text(*key), "secret");
  }
  EXPECT_EQ(auth.prompts(), 2u);

  // An unprotected item and a missing one are both settled without asking, so the count stays at
  // 2.
  ASSERT_TRUE(keychain.copy_data_fresh("pins", "a").ok());
  EXPECT_EQ(keychain.copy_data_fresh("keys", "absent").error(), keychain_status::item_not_found);
  EXPECT_EQ(auth.prompts(), 2u);
}

TEST_F(KeychainTest, PromptAnswersMapToTheirStatuses) {
  ASSERT_EQ(keychain.add(item("keys", "a", KeychainAccess::user_presence), bytes("secret")), 0);
  const struct {
    AuthenticationOutcome outcome;
    KeychainStatus status;
  } cases[] = {
      {AuthenticationOutcome::denied, keychain_status::authentication_failed},
      {AuthenticationOutcome::cancelled, keychain_status::user_canceled},
      {AuthenticationOutcome::unavailable, keychain_status::not_available},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The pushed outcome answers the next prompt. Clearing the calls afterwards limits the scan
    // below to this iteration's read, free of what add or earlier cases recorded.
    auth.push(c.outcome);
    keychain.clear_calls();
    auto read = keychain.copy_data_fresh("keys", "a");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), c.status);
    // A refused prompt never reaches the stored bytes.
    for (const auto& call : keychain.calls()) EXPECT_NE(call.call, MemoryKeychain::Call::read);
  }
}

TEST_F(KeychainTest, APendingPromptHoldsNoLockOfTheKeychain) {
  ASSERT_EQ(keychain.add(item("keys", "a", KeychainAccess::user_presence), bytes("secret")), 0);
  ASSERT_EQ(keychain.add(item("pins", "a"), bytes("pin")), 0);
  // The held prompt blocks the read on the other thread until release(). Waiting for one prompt
  // makes sure that thread is really inside it before the calls below run.
  auth.hold();
  auto unlock = std::async(std::launch::async, [&] { return keychain.copy_data_fresh("keys", "a"); });
  ASSERT_TRUE(auth.wait_for_prompts(1, 5s));

  // If the keychain kept its lock during the prompt, these calls would block for good, because
  // release() comes only after them.
  EXPECT_TRUE(keychain.copy_data_skip_ui({"pins", "a"}).ok());
  EXPECT_EQ(keychain.add(item("pins", "b"), bytes("pin")), keychain_status::success);
  EXPECT_EQ(keychain.remove("pins", "b"), keychain_status::success);
  // A zero wait only polls. Timeout means the read is still pending, so the calls above did
  // overlap with the prompt.
  EXPECT_EQ(unlock.wait_for(0s), std::future_status::timeout);

  // Has to come before get(), which waits for the read to finish.
  auth.release();
  auto key = unlock.get();
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(text(*key), "secret");
}

TEST_F(KeychainTest, RemoveDeletesOneAccountAndReportsAbsence) {
  ASSERT_EQ(keychain.add(item("svc", "a"), bytes("1")), 0);
  ASSERT_EQ(keychain.add(item("svc", "b"), bytes("2")), 0);
  EXPECT_EQ(keychain.remove("svc", "a"), keychain_status::success);
  EXPECT_EQ(keychain.remove("svc", "a"), keychain_status::item_not_found);
  ASSERT_EQ(keychain.entries().size(), 1u);
  EXPECT_EQ(keychain.entries()[0].attributes.account, "b");
}

TEST_F(KeychainTest, StoreFailuresAndLockedReadsPassThroughUnchanged) {
  // The injected status stays in force until it is set back to success, so it covers both add and
  // remove here.
  keychain.fail_find(keychain_status::not_available);
  EXPECT_EQ(keychain.add(item("svc", "a"), bytes("1")), keychain_status::not_available);
  EXPECT_EQ(keychain.remove("svc", "a"), keychain_status::not_available);
  keychain.fail_find(keychain_status::success);

  ASSERT_EQ(keychain.add(item("svc", "a"), bytes("1")), 0);
  // The item is found this time but its data cannot be read; that status must come through as it
  // is and not turn into item_not_found.
  keychain.fail_read(keychain_status::interaction_not_allowed);
  EXPECT_EQ(keychain.copy_data_skip_ui({"svc", "a"}).error(), keychain_status::interaction_not_allowed);
}

}  // namespace
}  // namespace tarnwick::platform
