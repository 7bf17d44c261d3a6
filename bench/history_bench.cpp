// The history search over a full window: 5,000 records of about 1 KiB sealed with the real
// crypto in a real SQLite vault, a query that matches nothing (the costliest: every record is
// read), each beside its floor measured in the same run:
//   warm (content keys kept by the session) on one core, floor one AES-GCM per record;
//   cold (after unlock) on 1, 2 and all cores, floor one X25519 exchange and one AES-GCM per
//   record spread over the same cores;
//   the default view (empty query, the 200 newest records assessed), warm;
//   reading the rows alone;
//   the plain reader (recent + load + open + assess for every record) for comparison.
// Release preset; the cold cases pin the calling thread (and so its workers) to N cores.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapters/crypto/aes_gcm.h"
#include "adapters/crypto/hpke_crypto.h"
#include "adapters/storage/sqlite_vault_repository.h"
#include "core/application/history_reader.h"
#include "core/sensitivity/protected_record.h"

namespace {

using namespace tarnwick;
using core::reader::HistoryQuery;
using core::reader::SearchThreads;

constexpr int kRecords = 5000;
constexpr std::string_view kNoMatch = "zqxjkv";

struct FixedClock {
  core::MonotonicTime now() const { return {100, 0}; }
};

// About 1 KiB of ordinary text that no rule fires on, different for every record.
std::string text_of(int n) {
  static const char* const words[] = {"meeting", "notes",  "release", "moves",   "thursday", "budget",
                                      "line",    "runner", "timed",   "arm",     "ticket",   "plan",
                                      "open",    "items",  "docs",    "example", "before",   "change"};
  std::string out = "Entry " + std::to_string(n) + ": ";
  unsigned x = static_cast<unsigned>(n) * 2654435761u + 1;
  while (out.size() < 1000) {
    x = x * 1103515245u + 12345u;
    out += words[(x >> 16) % std::size(words)];
    out += (x & 7) == 0 ? ". " : " ";
  }
  return out;
}

struct Vault {
  Vault() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-history-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    repository.emplace(storage::SqliteVaultRepository::open(dir / "vault.db").value());
    device = crypto.generate_keypair().value();
    const auto recovery = crypto.generate_keypair().value();
    const core::RecipientKeys keys{device.public_key, recovery.public_key};
    vault_id.fill(0x5a);
    for (int n = 0; n < kRecords; ++n) {
      core::ClipboardRecord record;
      record.timestamp = 1'700'000'000'000 + static_cast<std::uint64_t>(n);
      const std::string text = text_of(n);
      record.items.push_back({{{{"public.utf8-plain-text", core::ClipboardNamespace::MacosPasteboard},
                                SecretBytes(text.begin(), text.end())}}});
      core::RecordContext context{vault_id, {}, 1, 0};
      context.object_id[0] = static_cast<std::uint8_t>(n);
      context.object_id[1] = static_cast<std::uint8_t>(n >> 8);
      const auto sealed = crypto.seal(context, record.encode().value(), keys).value();
      if (!repository->append(sealed).ok()) std::abort();
    }
    const auto ticket = session.begin_unlock(clock.now()).value();
    if (!session.complete_unlock(ticket, SecretBytes(device.private_key), clock.now()).ok()) std::abort();
  }
  ~Vault() {
    repository.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  auto search(std::string_view text, SearchThreads threads) {
    return core::reader::query_history(
        session, *repository, crypto, clock, HistoryQuery{text, vault_id, true, false}, [] { return false; },
        [](const core::RecordContext&, const core::ClipboardRecord&,
           const core::sensitivity::ProtectedRecord&) { return 0; },
        threads);
  }

  std::filesystem::path dir;
  crypto::HpkeCrypto crypto;
  crypto::HpkeCrypto::KeyPair device;
  core::VaultId vault_id{};
  std::optional<storage::SqliteVaultRepository> repository;
  core::VaultSession session{core::MonotonicTime::from_seconds(3600)};
  FixedClock clock;
};

Vault& vault() {
  static Vault v;
  return v;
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

void BM_WarmQuery(benchmark::State& state) {
  Vault& v = vault();
  Pinned pinned(1);
  if (!v.search(kNoMatch, SearchThreads::automatic()).ok()) state.SkipWithError("search failed");
  for (auto _ : state) {
    const auto result = v.search(kNoMatch, SearchThreads::automatic());
    if (!result.ok() || !result->empty()) state.SkipWithError("search failed");
  }
}
BENCHMARK(BM_WarmQuery)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_WarmDefaultView(benchmark::State& state) {
  Vault& v = vault();
  Pinned pinned(1);
  if (!v.search("", SearchThreads::automatic()).ok()) state.SkipWithError("search failed");
  for (auto _ : state) {
    const auto result = v.search("", SearchThreads::automatic());
    if (!result.ok() || result->size() != 200) state.SkipWithError("search failed");
  }
}
BENCHMARK(BM_WarmDefaultView)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ColdQuery(benchmark::State& state) {
  Vault& v = vault();
  const auto cores = state.range(0) == 0 ? all_cores() : static_cast<std::size_t>(state.range(0));
  Pinned pinned(cores);
  for (auto _ : state) {
    state.PauseTiming();
    v.session.forget_content_keys();
    state.ResumeTiming();
    const auto result = v.search(kNoMatch, SearchThreads::automatic());
    if (!result.ok() || !result->empty()) state.SkipWithError("search failed");
  }
  state.counters["cores"] = static_cast<double>(cores);
}
BENCHMARK(BM_ColdQuery)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// What any reader must do per record at least: the floors beside which the searches stand.
struct FloorInputs {
  FloorInputs() {
    Vault& v = vault();
    const auto opening = v.crypto.opening_key(v.device.private_key).value();
    auto stream = v.repository->newest(v.vault_id, kRecords).value();
    core::SealedRecord record;
    while (stream.next(record).value()) {
      records.push_back(record);
      keys.push_back(v.crypto.unwrap(opening, record.context(), record).value());
    }
    key.reset(EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, v.device.private_key.data(), 32));
  }
  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::vector<core::SealedRecord> records;
  std::vector<SecretBytes> keys;
  std::unique_ptr<EVP_PKEY, Free> key;
};

FloorInputs& floor_inputs() {
  static FloorInputs inputs;
  return inputs;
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

// Reading the rows alone, as every search does first.
void BM_ReadRows(benchmark::State& state) {
  Vault& v = vault();
  Pinned pinned(1);
  core::SealedRecord record;
  for (auto _ : state) {
    auto stream = v.repository->newest(v.vault_id, kRecords).value();
    int rows = 0;
    while (stream.next(record).value()) ++rows;
    if (rows != kRecords) state.SkipWithError("rows missing");
  }
}
BENCHMARK(BM_ReadRows)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_WarmFloor(benchmark::State& state) {
  const FloorInputs& in = floor_inputs();
  Pinned pinned(1);
  for (auto _ : state) {
    for (std::size_t i = 0; i < in.records.size(); ++i) {
      if (!aes_gcm_open(in, i)) state.SkipWithError("decryption failed");
    }
  }
}
BENCHMARK(BM_WarmFloor)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ColdFloor(benchmark::State& state) {
  const FloorInputs& in = floor_inputs();
  const auto cores = state.range(0) == 0 ? all_cores() : static_cast<std::size_t>(state.range(0));
  Pinned pinned(cores);
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < cores; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t i = t; i < in.records.size(); i += cores) {
          if (!x25519(in, i) || !aes_gcm_open(in, i)) std::abort();
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  state.counters["cores"] = static_cast<double>(cores);
}
BENCHMARK(BM_ColdFloor)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The search as a plain loop over the landed interfaces: recent, then per record load, open
// (the private key parsed each time) and assess, on one core.
void BM_PlainReader(benchmark::State& state) {
  Vault& v = vault();
  Pinned pinned(1);
  for (auto _ : state) {
    const auto contexts = v.repository->recent(v.vault_id, kRecords).value();
    for (const auto& context : contexts) {
      const auto sealed = v.repository->load(context).value();
      const auto plaintext = v.crypto.open(context, sealed, v.device.private_key).value();
      const auto record = core::ClipboardRecord::decode(plaintext.view()).value();
      const auto view = core::sensitivity::assess_record(record, true, false);
      if (view.matches(kNoMatch)) state.SkipWithError("unexpected match");
    }
  }
}
BENCHMARK(BM_PlainReader)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
