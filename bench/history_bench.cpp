// The history search over a realistic vault (the shared fixture: 5,000 records of short texts,
// paragraphs, credentials, code and a few texts of 100-300 KiB in four languages), sealed with
// the real crypto in a real SQLite vault, masking and personal data on (the default policy), each
// case beside its floor measured in the same run:
//   warm (content keys and detection outcomes kept by the session) on one core, for every query
//   shape: no match, a word found only inside masked credentials, a common word, Unicode case,
//   one letter, "redacted" and the default view (empty query); the floor is one AES-GCM pass over
//   each record that the search must read (the newest ones up to its 200th match, or all 5,000);
//   cold (after unlock), for every query shape, on 1, 2, 4 and all cores; the floor is one X25519
//   exchange and one AES-GCM pass for each record the search must read, spread over the same
//   cores, and beside it the record format's own opening of those records (the exchange, HPKE's
//   key schedule, the binding's SHA-256 and the AES-GCM passes). Cold on all cores, no match, also with the
//   workers forced to 0 to 7, with the context switches each search makes; the same no-match and default-view
//   searches, warm, and the cold no-match search, on a vault of 50,000 records whose newest 5,000 are the
//   same mix: the cost must not grow with the records a search never reads; reading the 5,000 newest rows
//   alone in both vaults; and, on the large vault, the first rows after an unlock beside SQLite's quick_check
//   of its database.
// Release preset; the cases pin the calling thread (and so the threads it starts) to N cores.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapters/crypto/aes_gcm.h"
#include "adapters/crypto/hpke_crypto.h"
#include "adapters/storage/sqlite_vault_repository.h"
#include "adapters/tests/support/realistic_history.h"
#include "core/application/history_reader.h"
#include "core/sensitivity/protected_record.h"
#include "core/sensitivity/unicode.h"
#include "vault_runtime/projection/entry_projection.h"

namespace {

using namespace tarnwick;
using core::reader::HistoryQuery;
using core::reader::SearchThreads;

constexpr std::size_t kWindow = core::reader::kSearchWindow;

struct FixedClock {
  core::MonotonicTime now() const { return {100, 0}; }
};

struct Query {
  const char* name;
  std::string_view text;
};
const Query kQueries[] = {
    {"no_match", fixtures::kAbsentWord},
    {"masked_only", fixtures::kMaskedOnlyWord},
    {"common_word", "the"},
    {"unicode_case_strasse", "STRASSE"},
    {"unicode_case_istanbul", "\u0130stanbul"},
    {"one_letter", "e"},
    {"redacted", "redacted"},
    {"empty", ""},
};

class Vault {
 public:
  explicit Vault(std::size_t records) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-history-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    database_ = dir_ / "vault.db";
    repository.emplace(storage::SqliteVaultRepository::open(dir_ / "vault.db").value());
    device = crypto.generate_keypair().value();
    const auto recovery = crypto.generate_keypair().value();
    vault_id.fill(0x5a);
    fixtures::HistoryOptions options;
    options.large_texts_in_newest = kWindow;
    if (!fixtures::write_history(dir_ / "vault.db", vault_id, {device.public_key, recovery.public_key},
                                 records, options)
             .ok()) {
      std::abort();
    }
    const auto ticket = session.begin_unlock(clock.now()).value();
    if (!session.complete_unlock(ticket, SecretBytes(device.private_key), clock.now()).ok()) std::abort();
  }
  ~Vault() {
    repository.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  core::Result<std::vector<contracts::HistoryEntry>> search(
      std::string_view text, SearchThreads threads = SearchThreads::automatic()) {
    return core::reader::query_history(
        session, *repository, crypto, clock, HistoryQuery{text, vault_id, true, true}, [] { return false; },
        vault_runtime::summary, threads);
  }

  const std::filesystem::path& database() const { return database_; }

  crypto::HpkeCrypto crypto;
  crypto::HpkeCrypto::KeyPair device;
  core::VaultId vault_id{};
  std::optional<storage::SqliteVaultRepository> repository;
  core::VaultSession session{core::MonotonicTime::from_seconds(3600)};
  FixedClock clock;

 private:
  std::filesystem::path dir_;
  std::filesystem::path database_;
};

Vault& vault(std::size_t records = 5000) {
  static std::map<std::size_t, std::unique_ptr<Vault>> vaults;
  auto& v = vaults[records];
  if (!v) v = std::make_unique<Vault>(records);
  return *v;
}

// Pins the calling thread (and the threads it starts) to the first `cores` processors it may
// use, for the scope.
class Pinned {
 public:
  explicit Pinned(std::size_t cores) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    std::size_t taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &chosen);
        ++taken;
      }
    }
    sched_setaffinity(0, sizeof chosen, &chosen);
  }
  ~Pinned() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

std::size_t all_cores() {
  cpu_set_t cpus;
  sched_getaffinity(0, sizeof cpus, &cpus);
  return static_cast<std::size_t>(CPU_COUNT(&cpus));
}

long context_switches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// What any reader must do per record at least, over the 5,000 newest records of a vault: the
// floors beside which the searches stand. Also the number of records each query must read,
// found by the plain definition (assess every record, newest first, until 200 match).
struct FloorInputs {
  explicit FloorInputs(Vault& v) {
    const auto opening = v.crypto.opening_key(v.device.private_key).value();
    auto stream = v.repository->newest(v.vault_id, kWindow).value();
    core::SealedRecord record;
    std::vector<core::ClipboardRecord> plain;
    while (stream.next(record).value()) {
      records.push_back(record);
      keys.push_back(v.crypto.unwrap(opening, record.context(), record).value());
      plain.push_back(core::ClipboardRecord::decode(
                          v.crypto.open(record.context(), record, v.device.private_key).value().view())
                          .value());
    }
    key.reset(EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, v.device.private_key.data(), 32));
    for (const Query& query : kQueries) {
      const auto lowered = core::sensitivity::to_lower(query.text).value();
      std::size_t read = 0;
      std::size_t found = 0;
      for (const auto& r : plain) {
        ++read;
        if (core::sensitivity::assess_record(r, true, true).matches(lowered.view()) &&
            ++found == core::reader::kMaxMatches) {
          break;
        }
      }
      reads[query.text] = read;
      matches[query.text] = found;
    }
  }
  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::vector<core::SealedRecord> records;
  std::vector<SecretBytes> keys;
  std::unique_ptr<EVP_PKEY, Free> key;
  std::map<std::string_view, std::size_t> reads;
  std::map<std::string_view, std::size_t> matches;
};

FloorInputs& floor_inputs(std::size_t records = 5000) {
  static std::map<std::size_t, std::unique_ptr<FloorInputs>> inputs;
  auto& in = inputs[records];
  if (!in) in = std::make_unique<FloorInputs>(vault(records));
  return *in;
}

bool aes_gcm_open(const FloorInputs& in, std::size_t i) {
  const auto& r = in.records[i];
  return crypto::aes_gcm::open(in.keys[i].view(), r.nonce, r.context().associated_data(), r.ciphertext).ok();
}

bool x25519(const FloorInputs& in, std::size_t i) {
  const auto& enc = in.records[i].envelopes[0].encapsulated_key;
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, enc.data(), enc.size());
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, in.key.get(), nullptr);
  std::uint8_t secret[32];
  std::size_t size = sizeof secret;
  const bool ok = EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer_ex(ctx, peer, 0) == 1 &&
                  EVP_PKEY_derive(ctx, secret, &size) == 1;
  benchmark::DoNotOptimize(secret);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  return ok;
}

void BM_Warm(benchmark::State& state, std::string_view text, std::size_t records) {
  Vault& v = vault(records);
  const std::size_t expected = floor_inputs(records).matches.at(text);
  Pinned pinned(1);
  if (!v.search(text).ok()) state.SkipWithError("search failed");
  for (auto _ : state) {
    const auto result = v.search(text);
    if (!result.ok() || result->size() != expected) state.SkipWithError("search failed");
  }
  state.counters["reads"] = static_cast<double>(floor_inputs(records).reads.at(text));
}

void BM_WarmFloor(benchmark::State& state, std::string_view text, std::size_t records) {
  const FloorInputs& in = floor_inputs(records);
  const std::size_t reads = in.reads.at(text);
  Pinned pinned(1);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < reads; ++i) bytes += in.records[i].ciphertext.size();
  for (auto _ : state) {
    for (std::size_t i = 0; i < reads; ++i) {
      if (!aes_gcm_open(in, i)) state.SkipWithError("decryption failed");
    }
  }
  state.counters["reads"] = static_cast<double>(reads);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

std::size_t cores_of(const benchmark::State& state) {
  return state.range(0) == 0 ? all_cores() : static_cast<std::size_t>(state.range(0));
}

// `forced`: the workers; by default, the automatic choice for the cores pinned to.
void cold(benchmark::State& state, std::string_view text, std::size_t records, std::size_t cores,
          std::optional<SearchThreads> forced = std::nullopt) {
  Vault& v = vault(records);
  const std::size_t expected = floor_inputs(records).matches.at(text);
  Pinned pinned(cores);
  const SearchThreads threads = forced.value_or(SearchThreads::automatic());
  long switches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    v.session.forget_content_keys();
    const long before = context_switches();
    state.ResumeTiming();
    const auto result = v.search(text, threads);
    if (!result.ok() || result->size() != expected) state.SkipWithError("search failed");
    state.PauseTiming();
    switches += context_switches() - before;
    state.ResumeTiming();
  }
  state.counters["cores"] = static_cast<double>(cores);
  state.counters["workers"] = static_cast<double>(threads.workers);
  state.counters["reads"] = static_cast<double>(floor_inputs(records).reads.at(text));
  state.counters["switches"] =
      benchmark::Counter(static_cast<double>(switches), benchmark::Counter::kAvgIterations);
}

// Every query shape cold (after unlock), on 1, 2, 4 and all cores.
void BM_Cold(benchmark::State& state, std::string_view text) { cold(state, text, 5000, cores_of(state)); }

// All cores, no match, the workers forced: more of them must never make the search slower.
void BM_ColdWorkers(benchmark::State& state) {
  cold(state, fixtures::kAbsentWord, 5000, all_cores(), SearchThreads{static_cast<std::size_t>(state.range(0))});
}
BENCHMARK(BM_ColdWorkers)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// `open(i)` for each record the query must read, the records dealt out over the cores.
template <typename Open>
void spread_over_cores(benchmark::State& state, std::string_view text, std::size_t records, Open&& open) {
  const std::size_t reads = floor_inputs(records).reads.at(text);
  const std::size_t cores = cores_of(state);
  Pinned pinned(cores);
  auto share = [&](std::size_t t) {
    for (std::size_t i = t; i < reads; i += cores) {
      if (!open(i)) std::abort();
    }
  };
  for (auto _ : state) {
    // On one core the calling thread does it all, as the search does: its CPU time compares.
    if (cores == 1) {
      share(0);
      continue;
    }
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < cores; ++t) threads.emplace_back(share, t);
    for (auto& thread : threads) thread.join();
  }
  state.counters["cores"] = static_cast<double>(cores);
  state.counters["reads"] = static_cast<double>(reads);
}

// One X25519 exchange and one AES-GCM pass for each record the query must read, spread over
// the cores.
void cold_floor(benchmark::State& state, std::string_view text, std::size_t records) {
  const FloorInputs& in = floor_inputs(records);
  spread_over_cores(state, text, records,
                    [&](std::size_t i) { return x25519(in, i) && aes_gcm_open(in, i); });
}

void BM_ColdFloor(benchmark::State& state, std::string_view text) { cold_floor(state, text, 5000); }

// What the record format itself costs for each record the query must read, spread over the same
// cores: its content key unwrapped with the device key (the X25519 exchange, HPKE's key schedule
// and the SHA-256 binding of the ciphertext to the envelope) and the record decrypted with it.
// What a search adds to the floor above beyond this is its own.
void BM_ColdOpenFloor(benchmark::State& state, std::string_view text) {
  const Vault& v = vault();
  const FloorInputs& in = floor_inputs();
  const auto opening = v.crypto.opening_key(v.device.private_key).value();
  spread_over_cores(state, text, 5000, [&](std::size_t i) {
    const core::SealedRecord& record = in.records[i];
    const auto key = v.crypto.unwrap(opening, record.context(), record);
    return key.ok() && v.crypto.decrypt(key->view(), record.context(), record).ok();
  });
}

// A search and its floors, each on 1, 2 and 4 worker cores and on all of them (0).
void cold_runs(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
}

#define COLD_CASE(name, text)                                    \
  BENCHMARK_CAPTURE(BM_Cold, name, text)->Apply(cold_runs);      \
  BENCHMARK_CAPTURE(BM_ColdFloor, name, text)->Apply(cold_runs); \
  BENCHMARK_CAPTURE(BM_ColdOpenFloor, name, text)->Apply(cold_runs)

COLD_CASE(no_match, fixtures::kAbsentWord);
COLD_CASE(masked_only, fixtures::kMaskedOnlyWord);
COLD_CASE(common_word, "the");
COLD_CASE(unicode_case_strasse, "STRASSE");
COLD_CASE(unicode_case_istanbul, "\u0130stanbul");
COLD_CASE(one_letter, "e");
COLD_CASE(redacted, "redacted");
COLD_CASE(empty, "");

// The large vault: a cold search on one core and on all beside the floor of its own newest
// records, and (below) the warm no-match and default view.
void BM_Cold50000(benchmark::State& state) { cold(state, fixtures::kAbsentWord, 50'000, cores_of(state)); }
BENCHMARK(BM_Cold50000)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
void BM_ColdFloor50000(benchmark::State& state) { cold_floor(state, fixtures::kAbsentWord, 50'000); }
BENCHMARK(BM_ColdFloor50000)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Whether opening a vault can afford a full structural check of its database: the first rows
// after an unlock (the vault's database opened as the runtime opens it, then the default view
// read with cold content keys) beside SQLite's quick_check of the same 50,000-record database,
// the first rows on one core and on all, the check (which SQLite runs on one thread) on one, the
// file in the page cache for both.
void BM_ColdFirstRows50000(benchmark::State& state) {
  Vault& v = vault(50'000);
  Pinned pinned(cores_of(state));
  for (auto _ : state) {
    state.PauseTiming();
    v.session.forget_content_keys();
    v.repository.reset();
    state.ResumeTiming();
    v.repository.emplace(storage::SqliteVaultRepository::open_existing(v.database()).value());
    const auto result = v.search("");
    if (!result.ok() || result->size() != core::reader::kMaxMatches) state.SkipWithError("search failed");
  }
}
BENCHMARK(BM_ColdFirstRows50000)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_QuickCheck50000(benchmark::State& state) {
  Vault& v = vault(50'000);
  Pinned pinned(1);
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    bool ok = sqlite3_open_v2(v.database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) == SQLITE_OK &&
              sqlite3_step(stmt) == SQLITE_ROW &&
              std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) == "ok";
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (!ok) state.SkipWithError("quick_check failed");
  }
  state.counters["MiB"] = static_cast<double>(std::filesystem::file_size(v.database())) / (1 << 20);
}
BENCHMARK(BM_QuickCheck50000)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Reading the rows alone, as every search does first.
void BM_ReadRows(benchmark::State& state) {
  Vault& v = vault(static_cast<std::size_t>(state.range(0)));
  Pinned pinned(1);
  core::SealedRecord record;
  for (auto _ : state) {
    auto stream = v.repository->newest(v.vault_id, kWindow).value();
    std::size_t rows = 0;
    while (stream.next(record).value()) ++rows;
    if (rows != kWindow) state.SkipWithError("rows missing");
  }
}
BENCHMARK(BM_ReadRows)->Arg(5000)->Arg(50'000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

#define WARM_CASE(name, text)                                                                \
  BENCHMARK_CAPTURE(BM_Warm, name, text, 5000)->Unit(benchmark::kMillisecond)->MinTime(1.0); \
  BENCHMARK_CAPTURE(BM_WarmFloor, name, text, 5000)->Unit(benchmark::kMillisecond)->MinTime(1.0)

WARM_CASE(no_match, fixtures::kAbsentWord);
WARM_CASE(masked_only, fixtures::kMaskedOnlyWord);
WARM_CASE(common_word, "the");
WARM_CASE(unicode_case_strasse, "STRASSE");
WARM_CASE(unicode_case_istanbul, "\u0130stanbul");
WARM_CASE(one_letter, "e");
WARM_CASE(redacted, "redacted");
WARM_CASE(empty, "");

BENCHMARK_CAPTURE(BM_Warm, no_match_50000, fixtures::kAbsentWord, 50'000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_WarmFloor, no_match_50000, fixtures::kAbsentWord, 50'000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Warm, empty_50000, "", 50'000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_WarmFloor, empty_50000, "", 50'000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
