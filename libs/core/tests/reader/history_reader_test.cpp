#include "core/application/history_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/manual_clock.h"
#include "testing/matchers.h"
#include "testing/memory_vault_repository.h"

namespace tarnwick::core::reader {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::IsVaultError;
using Kind = VaultError::Kind;

constexpr VaultId kVault{0x5a};
constexpr std::uint8_t kDevice = 0xD1;

// A see-through sealing with the shape of the real one: a record's content key is derived from
// its nonce and a key generation kept in the first tag byte, an opening key opens only the
// envelopes of its own recipient, and "decrypting" checks the content key and drops the tag.
// A last tag byte of 0xBA marks content that no key opens.
struct SeeThroughCrypto {
  struct OpeningKey {
    std::uint8_t recipient;
    std::shared_ptr<const int> alive;  // counts the parsed keys that live
  };

  Result<PublicKey> public_key(const SecretBytes&) const { return PublicKey{}; }
  Result<SealedRecord> seal(const RecordContext&, const SecretBytes&, const RecipientKeys&) const {
    return fail(Kind::IntegrityFailed);  // the reader never seals
  }
  Result<SecretBytes> open(const RecordContext& context, const SealedRecord& record,
                           const SecretBytes& key) const {
    TARNWICK_ASSIGN_OR_RETURN(const OpeningKey opening, opening_key(key));
    TARNWICK_ASSIGN_OR_RETURN(const SecretBytes content_key, unwrap(opening, context, record));
    return decrypt(content_key.view(), context, record);
  }
  Result<OpeningKey> opening_key(const SecretBytes& key) const {
    if (key.size() != 32) return fail(Kind::InvalidRecord);
    return OpeningKey{key[0], parsed};
  }
  long parsed_keys() const { return parsed.use_count() - 1; }
  Result<SecretBytes> unwrap(const OpeningKey& key, const RecordContext& context,
                             const SealedRecord& record) const {
    const int made = ++unwraps;
    if (on_unwrap) on_unwrap(made);
    if (record.context() != context || key.recipient != record.envelopes[0].recipient_id[0]) {
      return fail(Kind::IntegrityFailed);
    }
    return content_key(record);
  }
  Result<SecretBytes> decrypt(std::span<const std::uint8_t> key, const RecordContext& context,
                              const SealedRecord& record) const {
    const SecretBytes expected = content_key(record);
    if (record.context() != context ||
        !std::equal(key.begin(), key.end(), expected.begin(), expected.end()) ||
        record.ciphertext.back() == 0xBA) {
      return fail(Kind::IntegrityFailed);
    }
    return SecretBytes(std::span(record.ciphertext.data(), record.ciphertext.size() - 16));
  }

  static SecretBytes content_key(const SealedRecord& record) {
    SecretBytes key(32, record.ciphertext[record.ciphertext.size() - 16]);
    std::copy(record.nonce.begin(), record.nonce.end(), key.begin());
    return key;
  }

  std::shared_ptr<const int> parsed = std::make_shared<const int>(0);
  mutable std::atomic<int> unwraps{0};
  std::function<void(int)> on_unwrap;  // called with the count, on the unwrapping thread
};
static_assert(RecordKeyCrypto<SeeThroughCrypto>);

ClipboardRecord text_record(std::string_view text) {
  ClipboardRecord record;
  record.timestamp = 1'700'000'000'000;
  ClipboardRepresentation representation{{"public.utf8-plain-text", ClipboardNamespace::MacosPasteboard},
                                         SecretBytes(text.begin(), text.end())};
  record.items.push_back(ClipboardItem{{std::move(representation)}});
  return record;
}

RecordContext context_of(int index) {
  RecordContext context{kVault, {}, 1, 0};
  context.object_id[0] = static_cast<std::uint8_t>(index);
  context.object_id[1] = static_cast<std::uint8_t>(index >> 8);
  return context;
}

int index_of(const RecordContext& context) { return context.object_id[0] | context.object_id[1] << 8; }

SealedRecord seal(int index, const ClipboardRecord& record, std::uint8_t generation = 1) {
  const RecordContext context = context_of(index);
  SealedRecord sealed;
  sealed.vault_id = context.vault_id;
  sealed.object_id = context.object_id;
  sealed.revision = context.revision;
  sealed.nonce[0] = static_cast<std::uint8_t>(index);
  sealed.nonce[1] = static_cast<std::uint8_t>(index >> 8);
  const SecretBytes plaintext = record.encode().value();
  sealed.ciphertext.assign(plaintext.begin(), plaintext.end());
  sealed.ciphertext.resize(sealed.ciphertext.size() + 16);
  sealed.ciphertext[plaintext.size()] = generation;
  sealed.envelopes[0] = {RecipientRole::Device, {kDevice}, {}, std::vector<std::uint8_t>(48)};
  sealed.envelopes[1] = {RecipientRole::Recovery, {0xEC}, {}, std::vector<std::uint8_t>(48)};
  return sealed;
}

// An entry as the tests see it: which record, and the first text its view kept.
struct Found {
  int index;
  std::string text;
  friend bool operator==(const Found&, const Found&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Found& f) { return os << f.index << ":" << f.text; }
};

Found found(const RecordContext& context, const ClipboardRecord&, const sensitivity::ProtectedRecord& view) {
  for (const auto& item : view.texts) {
    for (const auto& text : item) {
      if (text) return {index_of(context), std::string(text->view())};
    }
  }
  return {index_of(context), ""};
}

// The in-memory repository, counting the records its streams have handed out, and calling
// `on_load` before each load.
struct CountingRepository : testing::MemoryVaultRepository {
  Result<SealedRecord> load(const RecordContext& context) {
    if (on_load) on_load();
    return MemoryVaultRepository::load(context);
  }
  struct Stream {
    Result<bool> next(SealedRecord& out) {
      auto more = inner.next(out);
      if (more.ok() && *more) ++*served;
      return more;
    }
    MemoryVaultRepository::Stream inner;
    int* served;
  };
  Result<Stream> newest(const VaultId& vault_id, std::size_t limit) {
    TARNWICK_ASSIGN_OR_RETURN(auto inner, MemoryVaultRepository::newest(vault_id, limit));
    return Stream{std::move(inner), &served};
  }
  int served = 0;
  std::function<void()> on_load;
};
static_assert(StreamingRepository<CountingRepository>);

class Reader : public ::testing::Test {
 protected:
  void SetUp() override { unlock(); }

  void unlock() {
    const auto ticket = session.begin_unlock(clock.now()).value();
    ASSERT_TRUE(session.complete_unlock(ticket, SecretBytes(32, kDevice), clock.now()).ok());
  }
  // Stores records 0 .. texts.size() - 1 in that order (the last is the newest).
  void store(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      ASSERT_TRUE(repository.append(seal(next_index++, text_record(text))).ok());
    }
  }
  Result<std::vector<Found>> search(std::string_view text, bool masking = true, SearchThreads threads = {}) {
    return query_history(
        session, repository, crypto, clock, HistoryQuery{text, kVault, masking, false},
        [&] { return ++cancel_checks == cancel_at; }, found, threads);
  }

  testing::ManualClock clock{MonotonicTime::from_seconds(100)};
  VaultSession session{MonotonicTime::from_seconds(300)};
  CountingRepository repository;
  SeeThroughCrypto crypto;
  int next_index = 0;
  int cancel_checks = 0;
  int cancel_at = -1;  // the cancel check that answers true; never by default
};

std::vector<Found> newest_first(int from, int to, std::string_view text) {
  std::vector<Found> out;
  for (int i = to; i >= from; --i) out.push_back({i, std::string(text)});
  return out;
}

TEST_F(Reader, SearchFindsTheNewest200MatchesOfThe5000NewestRecords) {
  // 300 matches, then 4,800 others: the oldest match is beyond the 5,000 newest.
  store(std::vector<std::string>(301, "alpha"));
  store(std::vector<std::string>(4800, "beta"));
  const auto alpha = search("alpha");
  ASSERT_TRUE(alpha.ok()) << alpha.error();
  EXPECT_THAT(*alpha, ElementsAreArray(newest_first(101, 300, "alpha")));

  // Only 200 of the 201 matches inside the window come back, and the empty query gives the
  // 200 newest records.
  EXPECT_THAT(search("").value(), ElementsAreArray(newest_first(4901, 5100, "beta")));
  EXPECT_TRUE(search("gamma").value().empty());
}

TEST_F(Reader, CancelBeforeAnyRecordOrAtTheEndGivesNoList) {
  store({"a", "b", "c"});
  EXPECT_THAT(search("").value(), ElementsAre(Found{2, "c"}, Found{1, "b"}, Found{0, "a"}));
  EXPECT_EQ(cancel_checks, 4);  // before each record and once at the end
  for (const int at : {1, 2, 4}) {
    SCOPED_TRACE(at);
    cancel_checks = 0;
    cancel_at = at;
    EXPECT_THAT(search(""), IsVaultError(Kind::OperationCancelled));
    EXPECT_EQ(cancel_checks, at);
  }
}

TEST_F(Reader, QueryTextUpTo4096BytesAndLockedFirst) {
  store({std::string(5000, 'x')});
  EXPECT_EQ(search(std::string(4096, 'x')).value().size(), 1u);
  EXPECT_THAT(search(std::string(4097, 'x')), IsVaultError(Kind::RecordTooLarge));
  ASSERT_TRUE(session.lock().ok());
  EXPECT_THAT(search(std::string(4097, 'x')), IsVaultError(Kind::Locked));
}

TEST_F(Reader, QueryMatchesInAnyCaseWithFullLowerCasing) {
  store({"ABC", "ΟΔΟΣ ΚΑΙ ΣΠΙΤΙ", "İSTANBUL", "ISTANBUL", "\u212A ONLY"});
  struct Case {
    std::string query;
    std::vector<int> found;
  };
  const Case cases[] = {
      {"abc", {0}},      {"aBc", {0}},
      {"οδος", {1}},  // the last sigma of a word lowers to the final form
      {"ΟΔΟΣ", {1}},     {"οδοσ", {}},
      {"σπιτι", {1}},     // inside a word it stays the plain one
      {"İstanbul", {2}},  // lowers to i + combining dot above, not to a plain i
      {"istanbul", {3}}, {"i\xCC\x87stanbul", {2}},
      {"k only", {4}},  // the Kelvin sign lowers to a plain k
  };
  // Warm, what detection found is known and a text kept as it is may answer for its view.
  for (const char* round : {"cold", "warm"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(round) + ": " + c.query);
      const auto result = search(c.query);
      ASSERT_TRUE(result.ok()) << result.error();
      std::vector<int> found;
      for (const Found& f : *result) found.push_back(f.index);
      EXPECT_EQ(found, c.found);
    }
  }
}

TEST_F(Reader, MaskedTextIsFoundOnlyByWhatTheMaskShows) {
  store({"password: hunter2", "just hunter2 here"});
  struct Case {
    std::string query;
    bool masking;
    std::vector<Found> found;
  };
  const Case cases[] = {
      {"hunter2", true, {{1, "just hunter2 here"}}},
      {"hunter2", false, {{1, "just hunter2 here"}, {0, "password: hunter2"}}},
      // The masked record shows "[REDACTED]", which these queries are part of; the raw texts
      // hold none of them, so a search that skipped records by their raw text alone would miss it.
      {"redact", true, {{0, "[REDACTED]"}}},
      {"[redacted]", true, {{0, "[REDACTED]"}}},
      {"d]", true, {{0, "[REDACTED]"}}},
      {"redact", false, {}},
      {"[redacted] ", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + (c.masking ? " masked" : ""));
    EXPECT_EQ(search(c.query, c.masking).value(), c.found);
  }
}

TEST_F(Reader, AWithheldRecordShowsNoTextOnAnySearch) {
  // Withheld for size (past the scan budget) and for invalid UTF-8: detection never saw either
  // text, so what it found says nothing of them, on the first search or any later one.
  std::string large = "password: hunter2 ";
  large.resize(300 << 10, 'x');
  store({large, "password: hunter2 \xFF", "plain"});
  for (const std::size_t workers : {0u, 3u}) {
    session.forget_content_keys();
    for (const char* round : {"cold", "warm", "warm again"}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, " + round);
      EXPECT_THAT(search("", true, SearchThreads{workers}).value(),
                  ElementsAre(Found{2, "plain"}, Found{1, ""}, Found{0, ""}));
      EXPECT_THAT(search("hunter2", true, SearchThreads{workers}).value(), ElementsAre());
    }
  }
}

TEST_F(Reader, AnyErrorEndsTheSearchWithoutAList) {
  store({"a", "b", "c"});
  repository.fail_next = VaultError::storage_failed(5);
  EXPECT_THAT(search(""), IsVaultError(VaultError::storage_failed(5)));

  // A record no key opens, in the middle.
  SealedRecord broken = seal(next_index++, text_record("x"));
  broken.ciphertext.back() = 0xBA;
  ASSERT_TRUE(repository.append(broken).ok());
  store({"d"});
  EXPECT_THAT(search(""), IsVaultError(Kind::IntegrityFailed));
  EXPECT_THAT(search("zzz"), IsVaultError(Kind::IntegrityFailed));

  // A record that opens but does not decode, even for a query it could never match.
  ASSERT_TRUE(repository.remove(broken.context()).ok());
  SealedRecord undecodable = seal(next_index++, text_record("x"));
  undecodable.ciphertext[0] ^= 0xFF;
  ASSERT_TRUE(repository.append(undecodable).ok());
  for (const std::size_t workers : {0u, 3u}) {
    SCOPED_TRACE(workers);
    EXPECT_THAT(search("zzz", true, SearchThreads{workers}), IsVaultError(Kind::UnsupportedVersion));
  }
}

TEST_F(Reader, AVaultThatLocksDuringTheSearchStopsIt) {
  store({"a", "b", "c"});
  // The inactivity deadline passes while the second record is being looked at.
  auto expire_on_second = [&] {
    if (++cancel_checks == 2) clock.advance_seconds(300);
    return false;
  };
  EXPECT_THAT(query_history(session, repository, crypto, clock, HistoryQuery{"", kVault}, expire_on_second,
                            found, SearchThreads{}),
              IsVaultError(Kind::Locked));
  // Nothing is opened after the deadline.
  EXPECT_EQ(crypto.unwraps, 1);
  EXPECT_EQ(session.content_keys().size(), 0u);

  // Or while the last entry is being built: the list is not answered.
  unlock();
  auto expire_on_oldest = [&](const RecordContext& context, const ClipboardRecord& record,
                              const sensitivity::ProtectedRecord& view) {
    if (index_of(context) == 0) clock.advance_seconds(300);
    return found(context, record, view);
  };
  EXPECT_THAT(query_history(session, repository, crypto, clock, HistoryQuery{"", kVault}, [] { return false; },
                            expire_on_oldest, SearchThreads{}),
              IsVaultError(Kind::Locked));
}

TEST_F(Reader, KeptContentKeysSpareTheUnwrapUntilLockOrAnEpochChange) {
  store({"a", "b", "c"});
  ASSERT_TRUE(search("").ok());
  EXPECT_EQ(crypto.unwraps, 3);
  EXPECT_EQ(session.content_keys().size(), 3u);
  ASSERT_TRUE(search("").ok());
  EXPECT_TRUE(read_entry(session, repository, crypto, context_of(1), clock).ok());
  EXPECT_EQ(crypto.unwraps, 3);

  session.forget_content_keys();
  ASSERT_TRUE(search("b").ok());
  EXPECT_EQ(crypto.unwraps, 6);

  ASSERT_TRUE(session.lock().ok());
  EXPECT_EQ(session.content_keys().size(), 0u);
  unlock();
  ASSERT_TRUE(search("").ok());
  EXPECT_EQ(crypto.unwraps, 9);
  // An unlock begun while unlocked, with no lock first, starts without them too.
  unlock();
  EXPECT_EQ(session.content_keys().size(), 0u);
}

TEST_F(Reader, WhatDetectionFoundIsKeptForEachPersonalDataSwitch) {
  store({"mail alice@example.com", "alice again"});
  auto search_with = [&](std::string_view text, bool personal) {
    return query_history(
        session, repository, crypto, clock, HistoryQuery{text, kVault, true, personal}, [] { return false; },
        found, SearchThreads{});
  };
  // Without the personal-data rules the address is plain text; with them it is masked. Each
  // search after the first of its switch reassesses from what detection found then.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_THAT(search_with("alice", false).value(),
                ElementsAre(Found{1, "alice again"}, Found{0, "mail alice@example.com"}));
    EXPECT_THAT(search_with("alice", true).value(), ElementsAre(Found{1, "alice again"}));
    EXPECT_THAT(search_with("redacted", true).value(), ElementsAre(Found{0, "[REDACTED]"}));
    EXPECT_THAT(search_with("redacted", false).value(), ElementsAre());
  }
  EXPECT_EQ(session.content_keys().sensitive(repository.load(context_of(0)).value(), true), true);
  EXPECT_EQ(session.content_keys().sensitive(repository.load(context_of(0)).value(), false), false);
  // Forgetting the keys forgets what was found with them.
  session.forget_content_keys();
  EXPECT_EQ(session.content_keys().sensitive(repository.load(context_of(0)).value(), true), std::nullopt);
}

TEST_F(Reader, AKeptKeyThatNoLongerOpensItsRecordFallsBackToTheFullOpen) {
  store({"a", "b"});
  ASSERT_TRUE(search("").ok());
  // Record 0 sealed again under the same context, nonce and envelopes with another content key.
  ASSERT_TRUE(repository.remove(context_of(0)).ok());
  ASSERT_TRUE(repository.append(seal(0, text_record("a2"), 2)).ok());
  EXPECT_THAT(search("").value(), ElementsAre(Found{0, "a2"}, Found{1, "b"}));
  EXPECT_EQ(crypto.unwraps, 3);
  EXPECT_TRUE(search("").ok());
  EXPECT_EQ(crypto.unwraps, 3);
}

TEST_F(Reader, WorkersFindWhatTheSearchingThreadAloneFinds) {
  std::vector<std::string> texts;
  // Every third record matches; every seventh is a credential, masked whatever it holds.
  for (int i = 0; i < 600; ++i) {
    const std::string text = i % 3 == 0 ? "match " + std::to_string(i) : "other";
    texts.push_back(i % 7 == 0 ? "password: " + text : text);
  }
  store(texts);
  for (const char* query : {"match", "redacted"}) {
    session.forget_content_keys();
    const auto alone = search(query, true, SearchThreads{0}).value();
    ASSERT_EQ(alone.size(), query == std::string_view("match") ? 171u : 86u);
    for (const std::size_t workers : {1u, 3u}) {
      SCOPED_TRACE(std::string(query) + ", " + std::to_string(workers) + " workers");
      session.forget_content_keys();
      EXPECT_EQ(search(query, true, SearchThreads{workers}).value(), alone);
      // Warm, nothing is left to unwrap.
      const int unwraps = crypto.unwraps;
      EXPECT_EQ(search(query, true, SearchThreads{workers}).value(), alone);
      EXPECT_EQ(crypto.unwraps, unwraps);
    }
  }
  // An error among records read ahead still ends the search when its turn comes.
  SealedRecord broken = seal(next_index++, text_record("match broken"));
  broken.ciphertext.back() = 0xBA;
  ASSERT_TRUE(repository.append(broken).ok());
  store({"match last"});
  session.forget_content_keys();
  EXPECT_THAT(search("match", true, SearchThreads{3}), IsVaultError(Kind::IntegrityFailed));
}

TEST_F(Reader, ALockStopsTheWorkersUnwrappingAhead) {
  store(std::vector<std::string>(400, "other"));
  const std::shared_ptr<SessionSecrets> secrets = session.secrets();
  constexpr int kWipedAt = 4;
  crypto.on_unwrap = [&](int made) {
    if (made == kWipedAt) secrets->wipe();
  };
  // The searching thread lingers at its first check, as one busy with a long record would.
  auto linger_once = [first = true]() mutable {
    if (std::exchange(first, false)) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return false;
  };
  constexpr std::size_t kWorkers = 3;
  EXPECT_THAT(query_history(session, repository, crypto, clock, HistoryQuery{"zzz", kVault}, linger_once,
                            found, SearchThreads{kWorkers}),
              IsVaultError(Kind::OperationCancelled));
  // Only the unwraps under way when the lock came, not the rest of the records read ahead.
  EXPECT_LE(crypto.unwraps, kWipedAt + static_cast<int>(kWorkers));
}

TEST_F(Reader, ALockReachesTheParsedKeyOfASearchUnderWay) {
  store(std::vector<std::string>(100, "other"));
  const std::shared_ptr<SessionSecrets> secrets = session.secrets();
  for (const std::size_t workers : {0u, 3u}) {
    SCOPED_TRACE(workers);
    long parsed_before = 0;
    long parsed_after = 0;
    int checks = 0;
    // A lock from another thread while the searching thread is busy between two records.
    auto lock_at_the_second = [&] {
      if (++checks != 2) return false;
      parsed_before = crypto.parsed_keys();
      std::thread([&] { secrets->wipe(); }).join();
      // An unwrap under way on a worker keeps its reference until it ends.
      for (int i = 0; i < 10'000 && crypto.parsed_keys() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      parsed_after = crypto.parsed_keys();
      return false;
    };
    EXPECT_THAT(query_history(session, repository, crypto, clock, HistoryQuery{"zzz", kVault},
                              lock_at_the_second, found, SearchThreads{workers}),
                IsVaultError(Kind::OperationCancelled));
    EXPECT_EQ(parsed_before, 1);
    EXPECT_EQ(parsed_after, 0);
    unlock();
  }
}

TEST_F(Reader, WhatDetectionFoundServesOnlyTheSealedRecordItWasFoundIn) {
  store({"plain words"});
  ASSERT_THAT(search("").value(), ElementsAre(Found{0, "plain words"}));
  // Stored again under the same context with a new nonce (and so a new content key), now
  // holding a credential: what detection found in the old one must not decide its view.
  SealedRecord again = seal(0, text_record("password: hunter2"));
  again.nonce[2] = 1;
  ASSERT_TRUE(repository.remove(context_of(0)).ok());
  ASSERT_TRUE(repository.append(again).ok());
  for (const char* round : {"cold", "warm"}) {
    SCOPED_TRACE(round);
    EXPECT_THAT(search("").value(), ElementsAre(Found{0, "[REDACTED]"}));
    EXPECT_THAT(search("hunter2").value(), ElementsAre());
  }
}

TEST_F(Reader, RecordsReadAheadForTheWorkersStayWithinABudgetOfBytes) {
  // Records of 1 MiB: reading as many ahead as there are slots for would hold them all.
  constexpr int kRecords = 2 * (kReadAheadBytes >> 20) + 1;
  store(std::vector<std::string>(kRecords, std::string(1 << 20, 'x')));
  int most_ahead = 0;
  int checks = 0;
  const auto result = query_history(
      session, repository, crypto, clock, HistoryQuery{"zzz", kVault},
      [&] {
        // Before record `checks` is opened; the last check comes after the last record.
        most_ahead = std::max(most_ahead, repository.served - checks++);
        return false;
      },
      found, SearchThreads{3});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(checks, kRecords + 1);
  EXPECT_LE(most_ahead, static_cast<int>(kReadAheadBytes >> 20) + 1);
}

TEST_F(Reader, WorkersReadNoRecordPastTheLastMatchWanted) {
  // Every record matches: the 200 newest are all the search needs.
  store(std::vector<std::string>(300, "match"));
  for (const char* query : {"", "match"}) {
    SCOPED_TRACE(query);
    repository.served = 0;
    EXPECT_EQ(search(query, true, SearchThreads{3}).value(), newest_first(100, 299, "match"));
    EXPECT_EQ(repository.served, static_cast<int>(kMaxMatches));
  }
}

TEST_F(Reader, ReadsOneEntry) {
  store({"a", "b"});
  const auto record = read_entry(session, repository, crypto, context_of(1), clock);
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_EQ(*record, text_record("b"));
  EXPECT_THAT(read_entry(session, repository, crypto, context_of(7), clock),
              IsVaultError(Kind::RecordNotFound));
  ASSERT_TRUE(session.lock().ok());
  EXPECT_THAT(read_entry(session, repository, crypto, context_of(1), clock), IsVaultError(Kind::Locked));

  // A deadline that passes during the load stops the read, even with the record's key kept.
  unlock();
  ASSERT_TRUE(search("").ok());
  repository.on_load = [&] { clock.advance_seconds(300); };
  EXPECT_THAT(read_entry(session, repository, crypto, context_of(1), clock), IsVaultError(Kind::Locked));
}

TEST_F(Reader, DeletingAnEntryWipesItsKeptKey) {
  store({"a", "b"});
  ASSERT_TRUE(search("").ok());
  ASSERT_EQ(session.content_keys().size(), 2u);
  ASSERT_TRUE(delete_entry(session, repository, context_of(0), clock).ok());
  EXPECT_EQ(session.content_keys().size(), 1u);
  EXPECT_THAT(search("").value(), ElementsAre(Found{1, "b"}));
  EXPECT_THAT(delete_entry(session, repository, context_of(0), clock), IsVaultError(Kind::RecordNotFound));
  ASSERT_TRUE(session.lock().ok());
  EXPECT_THAT(delete_entry(session, repository, context_of(1), clock), IsVaultError(Kind::Locked));
  EXPECT_EQ(repository.records().size(), 1u);
}

}  // namespace
}  // namespace tarnwick::core::reader
