// History, entry detail, copy and delete on a real vault whose entries are sealed as capture
// stores them.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <thread>

#include "core/sensitivity/config.h"
#include "vault_runtime/tests/support/entry_vault.h"

namespace tarnwick::vault_runtime::test {
namespace {

// Seals records into a throwaway vault, then reads, copies and deletes them through the runtime
// and checks the answer or the kind of error. Storing returns the id that the later calls use, and
// the masking switches and the lock state decide how much of a record those calls give out. The
// pasteboard's change count and the number of stored records show whether a refused call had a
// side effect. The last two tests begin a lock while an operation is running or waiting, first
// from inside the call and then with two threads.
const std::string kMask(core::sensitivity::kMaskText);

// Keeps the page's order, so comparing the result checks the sorting as well. A failed page is
// recorded as a test failure here and gives an empty list, so an expected empty list cannot hide
// an error.
std::vector<std::string> ids(const core::Result<contracts::HistoryPage>& page) {
  std::vector<std::string> out;
  EXPECT_TRUE(page.ok()) << page.error();
  if (page.ok()) {
    for (const auto& entry : page->entries) out.push_back(entry.id);
  }
  return out;
}

TEST(History, SearchesTheKeptTextsNewestFirstAtTheEpochOfTheSearch) {
  EntryVault v;
  // The secret is stored before the note, so newest first puts the note at index 0.
  const std::string secret = v.h.store(record_of({{{std::string(kText), std::string(kSecret)}}}));
  const std::string note = v.h.store(record_of({{{std::string(kText), "Shopping list"}}}));
  auto all = v.runtime->history("");
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(all->epoch, v.runtime->epoch());
  EXPECT_EQ(ids(all), (std::vector<std::string>{note, secret}));
  EXPECT_EQ(all->entries[0].preview, "Shopping list");
  EXPECT_EQ(all->entries[1].preview, kMask);
  // The stored text has a capital S and then lower case, so this match shows that the search
  // ignores case.
  EXPECT_EQ(ids(v.runtime->history("SHOPPING")), std::vector<std::string>{note});

  // Masked, the hidden text cannot be found; once masking is off it can.
  EXPECT_EQ(ids(v.runtime->history("hunter2")), std::vector<std::string>{});
  // The record is not stored again: what a search can find follows the switches at the time of the
  // search, not those at the time of storing.
  v.set_masking(false);
  EXPECT_EQ(ids(v.runtime->history("hunter2")), std::vector<std::string>{secret});
}

TEST(History, ALockedVaultIsRefusedBeforeTheQueryIsMeasured) {
  EntryVault v;
  // 4096 characters is the longest query accepted, and 4097 is the first refused. An empty vault
  // is enough here, since the limit does not depend on any entry.
  EXPECT_TRUE(v.runtime->history(std::string(4096, 'a')).ok());
  EXPECT_THAT(v.runtime->history(std::string(4097, 'a')), IsVaultError(Kind::RecordTooLarge));
  ASSERT_TRUE(v.runtime->lock().ok());
  EXPECT_THAT(v.runtime->history(std::string(4097, 'a')), IsVaultError(Kind::Locked));
}

TEST(Entries, IdsAreThirtyTwoHexadecimalDigitsOfEitherCase) {
  EntryVault v;
  const std::string id = v.h.store(record_of({{{std::string(kText), "hello"}}}));
  std::string upper = id;
  // The lambda takes unsigned char because std::toupper is undefined for a negative char value.
  // Digits pass through unchanged.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  std::string non_hex = id;
  // 'g' is the first letter past the hexadecimal range. The length stays 32, so the refusal can
  // come from the character alone.
  non_hex[7] = 'g';
  // A malformed id is InvalidRecord, while a well-formed id that matches nothing is
  // RecordNotFound. The three operations must agree on this for each row.
  const struct {
    const char* name;
    std::string id;
    Kind error;
  } refused[] = {
      {"31 digits", id.substr(0, 31), Kind::InvalidRecord},
      {"33 digits", id + "0", Kind::InvalidRecord},
      {"a character outside 0-9, a-f, A-F", non_hex, Kind::InvalidRecord},
      {"well formed but naming no entry", std::string(32, '0'), Kind::RecordNotFound},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(v.runtime->detail(row.id), IsVaultError(row.error));
    EXPECT_THAT(v.runtime->copy(row.id), IsVaultError(row.error));
    // Confirmed with true, since an unconfirmed delete would answer ConfirmationRequired whatever
    // the id.
    EXPECT_THAT(v.runtime->delete_(row.id, true), IsVaultError(row.error));
  }
  EXPECT_EQ(v.h.pasteboard->change_count(), 0) << "nothing was written";

  // Upper case names the same entry; the entry's id is written in lower case.
  auto detail = v.runtime->detail(upper);
  ASSERT_TRUE(detail.ok()) << detail.error();
  EXPECT_EQ(detail->entry.id, id);
  EXPECT_TRUE(v.runtime->copy(upper).ok());
  // Delete comes last because detail and copy above still need the entry.
  auto deleted = v.runtime->delete_(upper, true);
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(deleted->entry_count, 0u);
}

TEST(Entries, DeleteUnconfirmedIsRefusedBeforeAnyOtherCheck) {
  EntryVault v;
  const std::string first = v.h.store(record_of({{{std::string(kText), "first"}}}));
  const std::string second = v.h.store(record_of({{{std::string(kText), "second"}}}));
  // Confirmed, this malformed id would be InvalidRecord, so the answer shows that the confirmation
  // is looked at first. The same holds below on a locked vault, where Locked would otherwise be
  // the answer.
  EXPECT_THAT(v.runtime->delete_("not an id", false), IsVaultError(Kind::ConfirmationRequired));
  ASSERT_TRUE(v.runtime->lock().ok());
  EXPECT_THAT(v.runtime->delete_("not an id", false), IsVaultError(Kind::ConfirmationRequired));
  EXPECT_THAT(v.runtime->delete_(first, false), IsVaultError(Kind::ConfirmationRequired));

  // A locked vault refuses every entry operation.
  EXPECT_THAT(v.runtime->delete_(first, true), IsVaultError(Kind::Locked));
  EXPECT_THAT(v.runtime->detail(first), IsVaultError(Kind::Locked));
  EXPECT_THAT(v.runtime->copy(first), IsVaultError(Kind::Locked));
  // Neither the unconfirmed nor the locked delete removed a record.
  EXPECT_EQ(v.h.stored_records(), 2u);

  ASSERT_TRUE(v.runtime->unlock(nullptr).ok());
  auto status = v.runtime->delete_(first, true);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->state, core::VaultState::Unlocked);
  EXPECT_EQ(status->entry_count, 1u);
  EXPECT_THAT(v.runtime->detail(first), IsVaultError(Kind::RecordNotFound));
  // Deleting an entry twice is an error, not a quiet success.
  EXPECT_THAT(v.runtime->delete_(first, true), IsVaultError(Kind::RecordNotFound));
  EXPECT_TRUE(v.runtime->detail(second).ok());
}

TEST(Entries, DetailIsTheMaskedViewAtTheEpochOfTheRead) {
  EntryVault v;
  const std::string id = v.h.store(record_of({{{std::string(kText), std::string(kSecret)}}}));
  auto masked = v.runtime->detail(id);
  ASSERT_TRUE(masked.ok()) << masked.error();
  EXPECT_EQ(masked->epoch, v.runtime->epoch());
  EXPECT_EQ(masked->entry.protection, contracts::EntryProtection::Sensitive);
  // Fatal on a mismatch, because the lines below index the first representation.
  ASSERT_EQ(masked->representations.size(), 1u);
  // The format name is masked along with the text, so the view does not tell what kind of data is
  // hidden.
  EXPECT_EQ(masked->representations[0].format, kMask);
  EXPECT_EQ(masked->representations[0].text, kMask);

  // The masked view is kept so that its epoch can be compared with that of the second read.
  v.set_masking(false);
  auto clear = v.runtime->detail(id);
  ASSERT_TRUE(clear.ok()) << clear.error();
  EXPECT_EQ(clear->epoch, v.runtime->epoch());
  EXPECT_GT(clear->epoch, masked->epoch) << "saving the masking switches starts a new epoch";
  EXPECT_EQ(clear->representations[0].format, kText);
  EXPECT_EQ(clear->representations[0].text, kSecret);
}

TEST(Entries, CopyWritesTheOriginalOrOnlyTheProtectedText) {
  const std::string text(kText);
  // Contents is a list of items, each a list of format and data pairs. Where something is written,
  // the marker ends the first item with empty data. In the fourth row, "one" from the first item
  // and "two" from the second are joined by a blank line into a single text item, and the image is
  // dropped.
  const struct {
    const char* name;
    bool masking;
    Contents entry;
    Contents written;  // empty: refused with ProtectedTextUnavailable
  } rows[] = {
      {"masking off: every item and format, the marker after the first item's own types",
       false,
       {{{text, std::string(kSecret)}, {"public.html", "<b>x</b>"}}, {{"public.png", "PNG"}}},
       {{{text, std::string(kSecret)}, {"public.html", "<b>x</b>"}, {kMarker, ""}}, {{"public.png", "PNG"}}}},
      {"masking on, clear text: the original", true, {{{text, "hello"}}}, {{{text, "hello"}, {kMarker, ""}}}},
      {"masking on, flagged: only the kept texts, which are masked",
       true,
       {{{text, std::string(kSecret)}, {"public.html", "<b>x</b>"}}},
       {{{text, kMask}, {kMarker, ""}}}},
      {"masking on, not fully scanned: the texts of every item, without the image",
       true,
       {{{"public.png", "PNG"}, {text, "one"}}, {{"public.text", "two"}}},
       {{{text, "one\n\ntwo"}, {kMarker, ""}}}},
      {"masking on, image only: nothing to copy", true, {{{"public.png", "PNG"}}}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new vault for each row starts with a change count of 0 and with masking on, so nothing
    // carries over from the row before.
    EntryVault v;
    if (!row.masking) v.set_masking(false);
    const std::string id = v.h.store(record_of(row.entry));
    auto copied = v.runtime->copy(id);
    if (row.written.empty()) {
      EXPECT_THAT(copied, IsVaultError(Kind::ProtectedTextUnavailable));
      EXPECT_EQ(v.h.pasteboard->change_count(), 0) << "the clipboard is left as it was";
      continue;
    }
    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_EQ(contents(v.h.pasteboard->written()), row.written);
  }
}

TEST(Entries, CopyIsNotCapturedBackAndAFailedWriteIsItsError) {
  EntryVault v;
  const std::string id = v.h.store(record_of({{{std::string(kText), "hello"}}}));
  CaptureWorker worker;
  // This tick sees the pasteboard before the copy, so the change met at 250 ms can only be the
  // copy's own.
  ASSERT_EQ(outcome(tick(*v.runtime, worker, *v.h.pasteboard, millis(0))), TickOutcome::Unchanged);
  ASSERT_TRUE(v.runtime->copy(id).ok());
  EXPECT_EQ(outcome(tick(*v.runtime, worker, *v.h.pasteboard, millis(250))), TickOutcome::Excluded);
  EXPECT_EQ(v.h.stored_records(), 1u);

  // The entry is still readable, so the error comes from the write itself.
  v.h.pasteboard->refuse_writes(true);
  EXPECT_THAT(v.runtime->copy(id), IsVaultError(Kind::ClipboardUnavailable));
}

TEST(Entries, ALockWhileTheWorkRunsCancelsHistoryDetailAndCopy) {
  EntryVault v;
  const std::string id = v.h.store(record_of({{{std::string(kText), "hello"}}}));
  v.h.store(record_of({{{std::string(kText), "world"}}}));
  // The lock begins inside the call that follows. The flag is set again for each operation, and
  // the vault is unlocked in between, since a vault already locked would answer Locked instead of
  // OperationCancelled.
  v.lock_on_next_reading = true;
  EXPECT_THAT(v.runtime->history(""), IsVaultError(Kind::OperationCancelled));

  ASSERT_TRUE(v.runtime->unlock(nullptr).ok());
  v.lock_on_next_reading = true;
  EXPECT_THAT(v.runtime->detail(id), IsVaultError(Kind::OperationCancelled));

  ASSERT_TRUE(v.runtime->unlock(nullptr).ok());
  int writes = 0;
  v.lock_on_next_reading = true;
  // Takes the writer as an argument, so the test can count whether the copy ever got as far as
  // writing.
  EXPECT_THAT(v.runtime->copy_with_writer(id,
                                          [&](const core::ClipboardRecord&) -> core::Result<void> {
                                            ++writes;
                                            return {};
                                          }),
              IsVaultError(Kind::OperationCancelled));
  EXPECT_EQ(writes, 0);
}

// The first operation holds the main lock in its writer while the second waits for it; a lock
// then begins. The second gives up (OperationCancelled, or Locked if it had not started yet):
// nothing is found, shown, written or deleted.
TEST(Entries, AnOperationWaitingForTheMainLockWhenALockBeginsGivesUp) {
  const struct {
    const char* name;
    std::function<core::Result<void>(VaultRuntime&, const std::string&)> operation;
  } rows[] = {
      {"history",
       [](VaultRuntime& r, const std::string&) -> core::Result<void> {
         // A failure is passed up and the page is dropped, which lets operations with different
         // results share one signature.
         TARNWICK_TRY(r.history(""));
         return {};
       }},
      {"detail",
       [](VaultRuntime& r, const std::string& id) -> core::Result<void> {
         TARNWICK_TRY(r.detail(id));
         return {};
       }},
      {"copy", [](VaultRuntime& r, const std::string& id) { return r.copy(id); }},
      {"delete",
       [](VaultRuntime& r, const std::string& id) -> core::Result<void> {
         TARNWICK_TRY(r.delete_(id, true));
         return {};
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EntryVault v;
    const std::string id = v.h.store(record_of({{{std::string(kText), "hello"}}}));
    // Guards holding and release, the two flags by which the test and the writer wait for each
    // other.
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool release = false;
    std::thread holder([&] {
      EXPECT_TRUE(v.runtime
                      ->copy_with_writer(id,
                                         [&](const core::ClipboardRecord&) -> core::Result<void> {
                                           std::unique_lock lock(mutex);
                                           holding = true;
                                           changed.notify_all();
                                           // Waiting gives up this mutex but not the runtime's
                                           // main lock. The predicate keeps a spurious wakeup from
                                           // ending the hold early.
                                           changed.wait(lock, [&] { return release; });
                                           return {};
                                         })
                      .ok());
    });
    {
      std::unique_lock lock(mutex);
      // The second operation must not start until the writer is running, or it could take the main
      // lock first and succeed.
      changed.wait(lock, [&] { return holding; });
    }
    // A default result is a success, so the check below fails unless the operation stored an error
    // here.
    core::Result<void> result;
    std::thread waiter([&] { result = row.operation(*v.runtime, id); });
    // Gives the second thread time to reach the main lock. If it is slower than that, it meets a
    // locked vault, which is why Locked is accepted too.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Must return while the writer still holds the main lock: release is set only afterwards, so a
    // step that waited for that lock would hang the test.
    v.runtime->lock_step();
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    changed.notify_all();
    // Both threads are joined before result is read and before a fatal check can leave the scope
    // with a thread still running.
    holder.join();
    waiter.join();
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().kind(), ::testing::AnyOf(Kind::OperationCancelled, Kind::Locked));
    // The holder's writer never touches the pasteboard, so any change would come from the second
    // operation.
    EXPECT_EQ(v.h.pasteboard->change_count(), 0);
    EXPECT_EQ(v.h.stored_records(), 1u);
  }
}

}  // namespace
}  // namespace tarnwick::vault_runtime::test
