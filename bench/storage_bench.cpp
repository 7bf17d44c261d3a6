// Vault database throughput: appending a full quota of 1 KiB records, and listing the
// newest 5,000 as the history reader does on every query.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "adapters/storage/sqlite_vault_repository.h"

namespace {

using tarnwick::core::RecipientRole;
using tarnwick::core::SealedRecord;
using tarnwick::core::VaultId;
using tarnwick::storage::SqliteVaultRepository;

// Shared by both benchmarks: how many records are written, and in the listing benchmark also the
// limit passed to recent() and the exact count it must return.
constexpr int kRecords = 5000;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
    // mkdtemp replaces the trailing X's in place, so it needs a writable buffer, and the real
    // directory name can be read from pattern only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    // The error_code overload reports failure without throwing, so a failed removal can't throw
    // out of the destructor; it just leaves the directory behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path db() const { return path_ / "vault.db"; }

 private:
  std::filesystem::path path_;
};

VaultId vault_id() {
  VaultId id{};
  id.fill(0x5a);
  return id;
}

SealedRecord record(int n) {
  SealedRecord r;
  r.vault_id = vault_id();
  // Spreads n over the first four id bytes, lowest byte first, so every record in a run has its
  // own id: 4999 is 0x1387 and gives 87 13 00 00.
  for (std::size_t i = 0; i < 4; ++i) r.object_id[i] = static_cast<std::uint8_t>(n >> (8 * i));
  r.revision = 1;
  r.ciphertext.assign(1024, static_cast<std::uint8_t>(n));
  r.envelopes[0].role = RecipientRole::Device;
  r.envelopes[0].recipient_id.fill(1);
  r.envelopes[0].sealed_key.assign(48, 2);
  r.envelopes[1].role = RecipientRole::Recovery;
  r.envelopes[1].recipient_id.fill(3);
  r.envelopes[1].sealed_key.assign(48, 4);
  return r;
}

SqliteVaultRepository open(const ScratchDir& dir) {
  auto repo = SqliteVaultRepository::open(dir.db());
  if (!repo.ok()) std::abort();
  return std::move(repo).value();
}

void BM_Append5000Records1KiB(benchmark::State& state) {
  for (auto _ : state) {
    // Creating the database and building the records stay off the clock. dir is declared before
    // repo so that the repository is destroyed before its directory is removed.
    state.PauseTiming();
    ScratchDir dir;
    auto repo = open(dir);
    std::vector<SealedRecord> records;
    for (int i = 0; i < kRecords; ++i) records.push_back(record(i));
    state.ResumeTiming();
    for (const SealedRecord& r : records) {
      if (!repo.append(r).ok()) state.SkipWithError("append failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Append5000Records1KiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Recent5000(benchmark::State& state) {
  // The database is filled once, before the timed loop, so iterations measure only the listing.
  ScratchDir dir;
  auto repo = open(dir);
  for (int i = 0; i < kRecords; ++i) {
    if (!repo.append(record(i)).ok()) state.SkipWithError("append failed");
  }
  for (auto _ : state) {
    auto contexts = repo.recent(vault_id(), kRecords);
    if (!contexts.ok() || contexts->size() != kRecords) state.SkipWithError("recent failed");
    benchmark::DoNotOptimize(contexts);
  }
}
BENCHMARK(BM_Recent5000)->Unit(benchmark::kMillisecond);

}  // namespace
