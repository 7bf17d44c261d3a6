// The read side of the vault: read one entry, delete one, and search the newest entries.
//
// Each operation refuses to work unless the session hands out the private key at that moment,
// and asks again after the slow steps, so a vault that locked meanwhile stops it. The caller
// serialises calls on one session (the vault runtime holds its main lock around them).
//
// Records are opened through the session's content-key cache: a record opened before costs one
// AES-GCM pass, and a kept key that no longer opens its record is dropped and the record opened
// in full. Beside each key the cache keeps whether detection fired on the record, so a search
// runs detection over a record's texts once per unlock. A search parses the private key once and
// reads the rows with one streaming statement; worker threads open, decode and assess the records
// read ahead while the searching thread takes their outcomes in order, so each thread holds at
// most one record's plaintext at a time, and a match waits decoded until its turn. A lock reaches
// the parsed key and stops the workers at their next record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/secret.h"
#include "core/application/record_pipeline.h"
#include "core/application/vault_session.h"
#include "core/domain/clipboard_record.h"
#include "core/domain/identifiers.h"
#include "core/domain/sealed_record.h"
#include "core/domain/vault_error.h"
#include "core/ports/clock.h"
#include "core/ports/vault_crypto.h"
#include "core/ports/vault_repository.h"
#include "core/sensitivity/config.h"
#include "core/sensitivity/protected_record.h"
#include "core/sensitivity/unicode.h"

namespace tarnwick::core::reader {

// A longer search text is refused (RecordTooLarge).
inline constexpr std::size_t kMaxQueryBytes = 4096;
// A search reads at most this many of the newest records...
inline constexpr std::size_t kSearchWindow = kMaxRecentRecords;
// ...and stops at this many matches.
inline constexpr std::size_t kMaxMatches = 200;
// Records read ahead for the key workers stop at this many bytes of ciphertext (a record
// larger than that is read alone), so a vault of large entries is never held in memory.
inline constexpr std::size_t kReadAheadBytes = 4 << 20;

struct HistoryQuery {
  std::string_view text;  // UTF-8; matched lower-cased, as a substring of the kept texts
  VaultId vault_id{};
  bool masking = true;  // the vault's mask policy, passed to the assessment unchanged
  bool personal_data = true;
};

// Threads that open and assess records beside the searching thread.
struct SearchThreads {
  std::size_t workers = 0;
  // One fewer than the cores this process may run on, at most seven: past that the searching
  // thread itself is the limit.
  static SearchThreads automatic();
};

namespace detail {

Result<void> ask_key(VaultSession& session, MonotonicTime now);

// The session's private key prepared for unwrapping; the key itself is held only while it is
// parsed.
template <RecordKeyCrypto Crypto>
Result<typename Crypto::OpeningKey> opening_key(VaultSession& session, const Crypto& crypto,
                                                MonotonicTime now) {
  TARNWICK_ASSIGN_OR_RETURN(const PrivateKey key, session.private_key(now));
  return crypto.opening_key(*key);
}

// Decrypts a record with a key just unwrapped for it, and keeps the key once it has opened it.
template <RecordKeyCrypto Crypto>
Result<SecretBytes> decrypt_and_keep(ContentKeyCache& cache, const Crypto& crypto, const SealedRecord& record,
                                     const SecretBytes& key) {
  TARNWICK_ASSIGN_OR_RETURN(SecretBytes plaintext, crypto.decrypt(key.view(), record.context(), record));
  cache.insert(record, key.view());
  return plaintext;
}

// Opens a record with the key the cache keeps for it, or in full with `unwrap()` (keeping the
// key once it has opened the record). A kept key that fails is dropped for the full open.
template <RecordKeyCrypto Crypto, typename Unwrap>
Result<SecretBytes> open_cached(ContentKeyCache& cache, const Crypto& crypto, const SealedRecord& record,
                                Unwrap&& unwrap) {
  const RecordContext context = record.context();
  if (const auto kept = cache.find(record)) {
    auto plaintext = crypto.decrypt(*kept, context, record);
    if (plaintext.ok()) return plaintext;
    cache.erase(context);
  }
  TARNWICK_ASSIGN_OR_RETURN(const SecretBytes key, unwrap());
  return decrypt_and_keep(cache, crypto, record, key);
}

}  // namespace detail

// The decoded record stored under `context`.
template <VaultRepository Repository, RecordKeyCrypto Crypto, Clock C>
Result<ClipboardRecord> read_entry(VaultSession& session, Repository& repository, const Crypto& crypto,
                                   const RecordContext& context, C& clock) {
  TARNWICK_TRY(detail::ask_key(session, clock.now()));
  TARNWICK_ASSIGN_OR_RETURN(const SealedRecord sealed, repository.load(context));
  // The load may have taken long enough for a deadline to pass.
  TARNWICK_TRY(detail::ask_key(session, clock.now()));
  TARNWICK_ASSIGN_OR_RETURN(
      const SecretBytes plaintext,
      detail::open_cached(session.content_keys(), crypto, sealed, [&]() -> Result<SecretBytes> {
        TARNWICK_ASSIGN_OR_RETURN(const auto opening, detail::opening_key(session, crypto, clock.now()));
        return crypto.unwrap(opening, context, sealed);
      }));
  return ClipboardRecord::decode(plaintext.view());
}

// Deletes the record stored under `context` (RecordNotFound when there is none); its kept
// content key is wiped.
template <VaultRepository Repository, Clock C>
Result<void> delete_entry(VaultSession& session, Repository& repository, const RecordContext& context,
                          C& clock) {
  TARNWICK_TRY(detail::ask_key(session, clock.now()));
  session.content_keys().erase(context);
  return repository.remove(context);
}

namespace detail {

// What detection found in a record, when a search with masking on found it before while the
// record's key was kept.
enum class Known : std::uint8_t { Unknown, Clear, Sensitive };

inline Known known(std::optional<bool> sensitive) noexcept {
  if (!sensitive) return Known::Unknown;
  return *sensitive ? Known::Sensitive : Known::Clear;
}

// The protected view of a record, through the session's cache: detection runs over a record's
// texts once while its key is kept, and later searches reassess it from what it found (`known`).
inline sensitivity::ProtectedRecord assess(ContentKeyCache& cache, const SealedRecord& sealed,
                                           const ClipboardRecord& record, const HistoryQuery& query,
                                           Known known) {
  if (!query.masking) return sensitivity::assess_record(record, false, query.personal_data);
  if (known != Known::Unknown) return sensitivity::reassess_record(record, known == Known::Sensitive);
  sensitivity::ProtectedRecord view = sensitivity::assess_record(record, true, query.personal_data);
  if (!view.withheld) cache.keep_sensitive(sealed, query.personal_data, view.sensitive);
  return view;
}

}  // namespace detail

namespace detail {

// The session's private key parsed for a search's unwraps, held where a lock reaches it: a
// wipe of the session's secrets drops it too, from the wiping thread. An unwrap under way
// keeps its own reference until it ends (some tens of microseconds); later ones find none.
template <typename OpeningKey>
class SearchOpening {
 public:
  explicit SearchOpening(SessionSecrets& secrets) : hook_(secrets.on_drop([this] { drop(); })) {}

  // Parses the session's key on the first call; later calls answer as the first did.
  template <RecordKeyCrypto Crypto>
  Result<void> prepare(VaultSession& session, const Crypto& crypto, MonotonicTime now) {
    if (prepared_) return *prepared_;
    prepared_.emplace(parse(session, crypto, now));
    return *prepared_;
  }

  // The record's content key; OperationCancelled once a lock dropped the parsed key, or before
  // it was prepared.
  template <RecordKeyCrypto Crypto>
  Result<SecretBytes> unwrap(const Crypto& crypto, const SealedRecord& record) const {
    std::shared_ptr<const OpeningKey> key;
    {
      std::lock_guard lock(mutex_);
      key = key_;
    }
    if (!key) return fail(VaultError::Kind::OperationCancelled);
    return crypto.unwrap(*key, record.context(), record);
  }

 private:
  template <RecordKeyCrypto Crypto>
  Result<void> parse(VaultSession& session, const Crypto& crypto, MonotonicTime now) {
    // Kept while the session's key is still lent out, so a drop of the key comes after it and
    // reaches it.
    TARNWICK_ASSIGN_OR_RETURN(const PrivateKey key, session.private_key(now));
    TARNWICK_ASSIGN_OR_RETURN(auto parsed, crypto.opening_key(*key));
    auto kept = std::make_shared<const OpeningKey>(std::move(parsed));
    std::lock_guard lock(mutex_);
    key_ = std::move(kept);
    return {};
  }

  void drop() {
    std::shared_ptr<const OpeningKey> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(key_);
  }

  mutable std::mutex mutex_;
  std::shared_ptr<const OpeningKey> key_;
  std::optional<Result<void>> prepared_;  // the caller's own
  SessionSecrets::DropHook hook_;          // last: unhooked before the key goes
};

// A record of a search that may match, decoded, with what ruled on it before its assessment.
struct OpenedRecord {
  ClipboardRecord record;
  Known known;
  sensitivity::Prospect prospect;
};

// A record of a search that matched, with its view.
struct SearchHit {
  ClipboardRecord record;
  sensitivity::ProtectedRecord view;
};

}  // namespace detail

// The entries built for the records of the 5,000 newest whose protected view matches the
// lower-cased query text, newest first, at most 200 of them. `cancelled()` is asked before
// every record and once at the end; true ends the search with OperationCancelled. The entry
// builder gets each matching record's context, the record and its protected view, in that
// order on the calling thread. Any error ends the search with that error and no list. A record
// that provably cannot match is not decoded or assessed (sensitivity::prospect over its
// plaintext).
template <StreamingRepository Repository, RecordKeyCrypto Crypto, Clock C, typename Cancelled, typename Build>
auto query_history(VaultSession& session, Repository& repository, const Crypto& crypto, C& clock,
                   const HistoryQuery& query, Cancelled&& cancelled, Build&& build,
                   SearchThreads threads = SearchThreads::automatic())
    -> Result<std::vector<std::invoke_result_t<Build&, const RecordContext&, const ClipboardRecord&,
                                               const sensitivity::ProtectedRecord&>>> {
  using Entry = std::invoke_result_t<Build&, const RecordContext&, const ClipboardRecord&,
                                     const sensitivity::ProtectedRecord&>;
  using Outcome = Result<std::optional<detail::SearchHit>>;
  TARNWICK_TRY(detail::ask_key(session, clock.now()));
  if (query.text.size() > kMaxQueryBytes) return fail(VaultError::Kind::RecordTooLarge);
  // Lowering fails only when ICU cannot allocate for the text.
  const std::optional<SecretString> lowered = sensitivity::to_lower(query.text);
  if (!lowered) return fail(VaultError::Kind::RecordTooLarge);
  const sensitivity::LoweredQuery wanted(lowered->view());
  // Whether the mask text holds the query: then a record whose view shows the mask matches it,
  // whatever its bytes hold.
  const bool in_mask = wanted.found_in(sensitivity::kMaskText);
  TARNWICK_ASSIGN_OR_RETURN(auto stream, repository.newest(query.vault_id, kSearchWindow));

  // A lock stops the workers at their next record; the search itself stops at its next check.
  const std::shared_ptr<SessionSecrets> secrets = session.secrets();
  ContentKeyCache& cache = session.content_keys();
  // Parsed once, when the first record needs its key unwrapped (before the first record is
  // handed to a worker, which cannot ask the session for it).
  detail::SearchOpening<typename Crypto::OpeningKey> opening(*secrets);

  // One record, on whichever thread does it: opened through the cache, and assessed when it
  // may match. Its content key and plaintext are wiped before the outcome is made.
  auto look_at = [&](const SealedRecord& sealed, bool on_caller) -> Outcome {
    if (secrets->wiped()) return fail(VaultError::Kind::OperationCancelled);
    // The record decoded, unless it cannot match; its plaintext is wiped on the way out.
    auto opened = [&]() -> Result<std::optional<detail::OpenedRecord>> {
      TARNWICK_ASSIGN_OR_RETURN(
          const SecretBytes plaintext, detail::open_cached(cache, crypto, sealed, [&]() -> Result<SecretBytes> {
            if (on_caller) {
              TARNWICK_TRY(opening.prepare(session, crypto, clock.now()));
            }
            return opening.unwrap(crypto, sealed);
          }));
      const detail::Known known = query.masking ? detail::known(cache.sensitive(sealed, query.personal_data))
                                                : detail::Known::Unknown;
      // Most records of a search are ruled out here, before their bytes are copied out; a
      // record known not to be sensitive never shows the mask text. One that may show it cannot be
      // ruled out by a query the mask text holds: its bytes are searched once, in its view.
      const bool mask_shown = query.masking && known != detail::Known::Clear;
      const auto prospect = mask_shown && in_mask
                                ? sensitivity::Prospect::Possible
                                : sensitivity::prospect(plaintext.view(), wanted, mask_shown);
      if (prospect == sensitivity::Prospect::None) return std::optional<detail::OpenedRecord>();
      TARNWICK_ASSIGN_OR_RETURN(ClipboardRecord record, ClipboardRecord::decode(plaintext.view()));
      return std::optional<detail::OpenedRecord>(detail::OpenedRecord{std::move(record), known, prospect});
    }();
    if (!opened.ok()) return fail(std::move(opened).error());
    if (!*opened) return std::optional<detail::SearchHit>();
    detail::OpenedRecord& record = **opened;
    sensitivity::ProtectedRecord view = detail::assess(cache, sealed, record.record, query, record.known);
    // A record known to keep every text as it is matches where its text's bytes hold the query.
    const bool matches = (record.prospect == sensitivity::Prospect::InText &&
                          record.known == detail::Known::Clear && wanted.exact()) ||
                         view.matches(wanted);
    if (!matches) return std::optional<detail::SearchHit>();
    return detail::SearchHit{std::move(record.record), std::move(view)};
  };

  // Records read ahead of the one being taken, so workers can work on them meanwhile.
  struct Slot {
    SealedRecord sealed;
    std::optional<std::uint64_t> ticket;  // a worker may be working on it
    std::optional<VaultError> error;      // what reading the row gave instead of a record
  };
  // Records cost very unevenly: detection over a long text takes some hundreds of times what a
  // short one does. While the head record, or a later one the searching thread works on
  // meanwhile, takes that long, nothing is taken or read, and the workers have only the window
  // to go on: 64 records a thread last them through it where 16 ran dry.
  const std::size_t window = threads.workers == 0 ? 1 : 64 * (threads.workers + 1);
  std::vector<Slot> ring(window);
  const std::size_t kept_buffer = std::min(kReadAheadBytes / 64, kReadAheadBytes / window);
  std::size_t head = 0;
  std::size_t ahead = 0;
  std::size_t ahead_bytes = 0;
  bool exhausted = false;
  RecordPipeline<Outcome> pipeline(threads.workers, window,
                                   [&](const SealedRecord& sealed) { return look_at(sealed, false); });
  // Records go to the workers only once the key they may need is parsed.
  auto to_workers = [&] {
    return threads.workers > 0 && opening.prepare(session, crypto, clock.now()).ok();
  };

  std::vector<Entry> entries;
  std::size_t taken = 0;
  // Records are read ahead only as far as the matches still wanted reach at the rate matches
  // have come so far: work past that is likely for nothing, and the search's end waits for the
  // records under way. Every record matches the empty query, so its search reads none it does
  // not use.
  auto likely_needed = [&] { return (kMaxMatches - entries.size()) * (taken + 1) / (entries.size() + 1); };
  auto read_ahead = [&] {
    while (!exhausted && ahead < window && ahead < likely_needed() &&
           (ahead == 0 || ahead_bytes < kReadAheadBytes)) {
      Slot& slot = ring[(head + ahead) % window];
      slot.ticket.reset();
      slot.error.reset();
      auto more = stream.next(slot.sealed);
      if (!more.ok()) {
        slot.error = std::move(more).error();
        exhausted = true;
      } else if (!*more) {
        exhausted = true;
        return;
      } else if (to_workers()) {
        slot.ticket = pipeline.push(slot.sealed);
      }
      ahead_bytes += slot.sealed.ciphertext.size();
      ++ahead;
    }
  };

  while (entries.size() < kMaxMatches) {
    read_ahead();
    if (ahead == 0) break;
    if (cancelled()) return fail(VaultError::Kind::OperationCancelled);
    TARNWICK_TRY(detail::ask_key(session, clock.now()));
    Slot& slot = ring[head];
    if (slot.error) return fail(std::move(*slot.error));

    {
      Outcome outcome = slot.ticket ? pipeline.take(*slot.ticket) : look_at(slot.sealed, true);
      if (!outcome.ok()) return fail(std::move(outcome).error());
      if (const std::optional<detail::SearchHit>& hit = *outcome)
        entries.push_back(build(slot.sealed.context(), hit->record, hit->view));
    }
    ahead_bytes -= slot.sealed.ciphertext.size();
    // A slot keeps its buffer for the next row, unless a large record made it large: the
    // slots' buffers together stay within the read-ahead budget.
    if (slot.sealed.ciphertext.capacity() > kept_buffer)
      std::vector<std::uint8_t>().swap(slot.sealed.ciphertext);
    head = (head + 1) % window;
    --ahead;
    ++taken;
  }
  // In the loop's order: the caller's check may bring the session up to date first.
  if (cancelled()) return fail(VaultError::Kind::OperationCancelled);
  TARNWICK_TRY(detail::ask_key(session, clock.now()));
  return entries;
}

}  // namespace tarnwick::core::reader
