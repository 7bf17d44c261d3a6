// The read side of the vault: read one entry, delete one, and search the newest entries.
//
// Each operation refuses to work unless the session hands out the private key at that moment,
// and asks again after the slow steps, so a vault that locked meanwhile stops it. The caller
// serialises calls on one session (the vault runtime holds its main lock around them).
//
// Records are opened through the session's content-key cache: a record opened before costs one
// AES-GCM pass, and a kept key that no longer opens its record is dropped and the record opened
// in full. Beside each key the cache keeps whether detection fired on the record, so a search
// runs detection over a record's texts once per unlock. A search parses the private key once, reads the rows
// with one streaming statement, and unwraps the keys it lacks on worker threads while it decrypts, decodes
// and assesses one record at a time in order; at most one record's plaintext exists at any moment.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/secret.h"
#include "core/application/key_pipeline.h"
#include "core/application/vault_session.h"
#include "core/domain/clipboard_record.h"
#include "core/domain/identifiers.h"
#include "core/domain/sealed_record.h"
#include "core/domain/vault_error.h"
#include "core/ports/clock.h"
#include "core/ports/vault_crypto.h"
#include "core/ports/vault_repository.h"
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

// Threads that unwrap content keys beside the searching thread.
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

// The protected view of a record, through the session's cache: detection runs over a record's
// texts once while its key is kept, and later searches reassess it from what it found (`known`).
inline sensitivity::ProtectedRecord assess(ContentKeyCache& cache, const SealedRecord& sealed,
                                           const ClipboardRecord& record, const HistoryQuery& query,
                                           std::optional<bool> known) {
  if (!query.masking) return sensitivity::assess_record(record, false, query.personal_data);
  if (known) return sensitivity::reassess_record(record, *known);
  sensitivity::ProtectedRecord view = sensitivity::assess_record(record, true, query.personal_data);
  if (!view.withheld) cache.keep_sensitive(sealed, query.personal_data, view.sensitive);
  return view;
}

}  // namespace detail

// The entries built for the records of the 5,000 newest whose protected view matches the
// lower-cased query text, newest first, at most 200 of them. `cancelled()` is asked before
// every record and once at the end; true ends the search with OperationCancelled. The entry
// builder gets each matching record's context, the record and its protected view. Any error
// ends the search with that error and no list. A record that provably cannot match is not
// decoded or assessed (sensitivity::prospect over its plaintext).
template <StreamingRepository Repository, RecordKeyCrypto Crypto, Clock C, typename Cancelled, typename Build>
auto query_history(VaultSession& session, Repository& repository, const Crypto& crypto, C& clock,
                   const HistoryQuery& query, Cancelled&& cancelled, Build&& build,
                   SearchThreads threads = SearchThreads::automatic())
    -> Result<std::vector<std::invoke_result_t<Build&, const RecordContext&, const ClipboardRecord&,
                                               const sensitivity::ProtectedRecord&>>> {
  using Entry = std::invoke_result_t<Build&, const RecordContext&, const ClipboardRecord&,
                                     const sensitivity::ProtectedRecord&>;
  TARNWICK_TRY(detail::ask_key(session, clock.now()));
  if (query.text.size() > kMaxQueryBytes) return fail(VaultError::Kind::RecordTooLarge);
  // Lowering fails only when ICU cannot allocate for the text.
  const std::optional<SecretString> lowered = sensitivity::to_lower(query.text);
  if (!lowered) return fail(VaultError::Kind::RecordTooLarge);
  const sensitivity::LoweredQuery wanted(lowered->view());
  TARNWICK_ASSIGN_OR_RETURN(auto stream, repository.newest(query.vault_id, kSearchWindow));

  // The private key parsed once, when the first record needs its key unwrapped.
  std::optional<typename Crypto::OpeningKey> opening;
  auto prepare_opening = [&]() -> Result<void> {
    if (opening) return {};
    TARNWICK_ASSIGN_OR_RETURN(auto parsed, detail::opening_key(session, crypto, clock.now()));
    opening.emplace(std::move(parsed));
    return {};
  };

  // Records read ahead of the one being opened, so workers can unwrap their keys meanwhile.
  struct Slot {
    SealedRecord sealed;
    std::optional<std::uint64_t> ticket;  // its key is being unwrapped ahead
    std::optional<VaultError> error;      // what reading the row gave instead of a record
  };
  const std::size_t window = threads.workers == 0 ? 1 : 16 * (threads.workers + 1);
  std::vector<Slot> ring(window);
  std::size_t head = 0;
  std::size_t ahead = 0;
  std::size_t ahead_bytes = 0;
  bool exhausted = false;
  // A lock stops the workers at once; the search itself stops at its next check.
  const std::shared_ptr<SessionSecrets> secrets = session.secrets();
  KeyPipeline pipeline(threads.workers, window, [&](const SealedRecord& sealed) -> Result<SecretBytes> {
    if (secrets->wiped()) return fail(VaultError::Kind::OperationCancelled);
    return crypto.unwrap(*opening, sealed.context(), sealed);
  });
  ContentKeyCache& cache = session.content_keys();

  auto read_ahead = [&] {
    while (!exhausted && ahead < window && (ahead == 0 || ahead_bytes < kReadAheadBytes)) {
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
      } else if (threads.workers > 0 && !cache.find(slot.sealed) && prepare_opening().ok()) {
        slot.ticket = pipeline.push(slot.sealed);
      }
      ahead_bytes += slot.sealed.ciphertext.size();
      ++ahead;
    }
  };

  std::vector<Entry> entries;
  while (entries.size() < kMaxMatches) {
    read_ahead();
    if (ahead == 0) break;
    if (cancelled()) return fail(VaultError::Kind::OperationCancelled);
    TARNWICK_TRY(detail::ask_key(session, clock.now()));
    Slot& slot = ring[head];
    if (slot.error) return fail(std::move(*slot.error));

    std::optional<Result<SecretBytes>> opened;
    if (slot.ticket) {
      TARNWICK_ASSIGN_OR_RETURN(const SecretBytes key, pipeline.take(*slot.ticket));
      opened.emplace(detail::decrypt_and_keep(cache, crypto, slot.sealed, key));
    } else {
      opened.emplace(detail::open_cached(cache, crypto, slot.sealed, [&]() -> Result<SecretBytes> {
        TARNWICK_TRY(prepare_opening());
        return crypto.unwrap(*opening, slot.sealed.context(), slot.sealed);
      }));
    }
    if (!opened->ok()) return fail(std::move(*opened).error());
    // What detection found in this record before, if its key was kept since.
    const std::optional<bool> known =
        query.masking ? cache.sensitive(slot.sealed, query.personal_data) : std::nullopt;
    // Most records of a search are ruled out here, before their bytes are copied out; a record
    // known not to be sensitive never shows the mask text.
    const auto prospect = sensitivity::prospect((*opened)->view(), wanted, query.masking && known != false);
    if (prospect != sensitivity::Prospect::None) {
      auto record = ClipboardRecord::decode((*opened)->view());
      opened.reset();  // the plaintext is wiped here
      if (!record.ok()) return fail(std::move(record).error());
      const sensitivity::ProtectedRecord view = detail::assess(cache, slot.sealed, *record, query, known);
      // A record known to keep every text as it is matches where its text's bytes hold the query.
      const bool matches = (prospect == sensitivity::Prospect::InText && known == false && wanted.exact()) ||
                           view.matches(wanted);
      if (matches) entries.push_back(build(slot.sealed.context(), *record, view));
    }
    opened.reset();
    ahead_bytes -= slot.sealed.ciphertext.size();
    // A slot keeps its buffer for the next row, unless a large record made it large.
    if (slot.sealed.ciphertext.capacity() > kReadAheadBytes / 64)
      std::vector<std::uint8_t>().swap(slot.sealed.ciphertext);
    head = (head + 1) % window;
    --ahead;
  }
  TARNWICK_TRY(detail::ask_key(session, clock.now()));
  if (cancelled()) return fail(VaultError::Kind::OperationCancelled);
  return entries;
}

}  // namespace tarnwick::core::reader
