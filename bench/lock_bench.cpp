// How soon a lock wipes the session's keys while a detail view holds the vault's main lock.
//
// The entry holds twelve slow images that fail to decode: 8192 x 8192 progressive JPEGs cut
// before their end marker, each decoded to its last scan before it fails. A detail view of it
// starts; once its first decoding has run for a while, the lock command locks the vault. The
// measured time runs from the lock to the moment the private key and the content keys are
// gone; beside it, the same for a vault that is doing nothing (the floor), and as counters the
// time until the detail answers (it gives up before its next representation) and until the lock
// command returns (it then waits for the main lock). Last, the same detail left to finish: its
// previews stop at 2 s of decoding or 8 failures.
//   lock_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "adapters/crypto/hpke_crypto.h"
#include "adapters/identifiers/identifiers.h"
#include "adapters/storage/sqlite_vault_repository.h"
#include "adapters/vault_files/manifest.h"
#include "image_preview/image_preview.h"
#include "image_preview/tests/fixtures.h"
#include "platform/keychain/memory/memory_keychain.h"
#include "platform/keychain/memory/scripted_authenticator.h"
#include "platform/pasteboard/memory/memory_pasteboard.h"
#include "vault_runtime/vault_runtime.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::vault_runtime;
using Clock = std::chrono::steady_clock;

constexpr int kSlowImages = 12;

// A smooth 8192 x 8192 gray picture as a progressive JPEG without its end marker.
image_preview::fixtures::Bytes slow_failing_jpeg() {
  const std::uint32_t side = 8192;
  image_preview::Image image = image_preview::allocate_image(side, side, {1, 1}).value();
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x)
      image.pixels[std::size_t{y} * side + x] = static_cast<std::uint8_t>((x + y) / 64 % 200);
  }
  auto file = image_preview::fixtures::jpeg_file(image, true);
  file.resize(file.size() - 2);
  return file;
}

struct Vault {
  Vault()
      : keychain(std::make_shared<platform::MemoryKeychain>(authenticator)),
        pasteboard(std::make_shared<platform::MemoryPasteboard>()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-lock-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    Services services;
    services.keychain = keychain;
    services.pasteboard = pasteboard;
    services.log = &log;
    services.image_preview = [this](std::span<const std::uint8_t> bytes) {
      decodings.fetch_add(1);
      return image_preview_bytes(bytes);
    };
    runtime = VaultRuntime::make(dir / "vault", services);
    contracts::CreateVaultRequest request{SecretString("correct horse battery staple"),
                                          SecretString("correct horse battery staple"), false};
    if (!runtime->create(std::move(request), nullptr).ok()) std::abort();
    id = store_slow_entry();
  }
  ~Vault() {
    runtime->stop();
    runtime.reset();
    std::filesystem::remove_all(dir);
  }

  std::string store_slow_entry() {
    const auto jpeg = slow_failing_jpeg();
    core::ClipboardRecord record;
    record.timestamp = 1'700'000'000'000;
    for (int i = 0; i < kSlowImages; ++i) {
      core::ClipboardItem& item = record.items.emplace_back();
      item.representations.push_back(
          {core::ClipboardFormat{"public.jpeg"}, SecretBytes(jpeg.begin(), jpeg.end())});
    }
    const auto header = vault_files::VaultHeader::read(dir / "vault").value();
    const core::RecordContext context{header.vault, identifiers::random_id().value(), 1, 0};
    const auto plaintext = record.encode().value();
    const auto sealed =
        crypto::HpkeCrypto().seal(context, plaintext.view(), {header.device, header.recovery}).value();
    auto repository =
        storage::SqliteVaultRepository::open(dir / "vault" / vault_files::kDatabaseFile).value();
    if (!repository.append(sealed).ok()) std::abort();
    return identifiers::id_string(context.object_id);
  }

  bool keys_gone() const { return runtime->session_keys_for_testing() == VaultRuntime::SessionKeys{}; }

  std::filesystem::path dir;
  platform::ScriptedAuthenticator authenticator;
  std::shared_ptr<platform::MemoryKeychain> keychain;
  std::shared_ptr<platform::MemoryPasteboard> pasteboard;
  std::ostringstream log;
  std::atomic<int> decodings{0};
  std::shared_ptr<VaultRuntime> runtime;
  std::string id;
};

Vault& vault() {
  static Vault v;
  return v;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The lock command: the lock on a thread of its own, as the command's job runs it; the
// measuring thread watches the keys.
Clock::time_point lock_and_wait_for_the_wipe(Vault& v, std::thread& locker, Clock::time_point& returned) {
  const Clock::time_point start = Clock::now();
  locker = std::thread([&] {
    v.runtime->lock().ignore();
    returned = Clock::now();
  });
  while (!v.keys_gone()) std::this_thread::yield();
  return start;
}

void BM_LockToWipeDuringASlowDetail(benchmark::State& state) {
  Vault& v = vault();
  double answered = 0;
  double returned_after = 0;
  double decodings = 0;
  for (auto _ : state) {
    if (!v.runtime->unlock(nullptr).ok()) state.SkipWithError("unlock");
    v.decodings = 0;
    core::Result<contracts::EntryDetail> detail = core::fail(core::VaultError::Kind::SessionUnavailable);
    Clock::time_point detail_done;
    std::thread viewer([&] {
      detail = v.runtime->detail(v.id);
      detail_done = Clock::now();
    });
    while (v.decodings.load() == 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well into the first decoding
    if (v.keys_gone()) state.SkipWithError("no keys before the lock");

    std::thread locker;
    Clock::time_point lock_returned;
    const Clock::time_point start = lock_and_wait_for_the_wipe(v, locker, lock_returned);
    const Clock::time_point wiped = Clock::now();
    viewer.join();
    locker.join();
    if (detail.ok() || !detail.error().is(core::VaultError::Kind::OperationCancelled)) {
      state.SkipWithError("the detail was not cancelled");
    }
    state.SetIterationTime(seconds(wiped - start));
    answered += seconds(detail_done - start);
    returned_after += seconds(lock_returned - start);
    decodings += v.decodings.load();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["detail_answered_ms"] = answered / n * 1000;
  state.counters["lock_returned_ms"] = returned_after / n * 1000;
  state.counters["decodings_per_detail"] = decodings / n;
}

void BM_LockToWipeIdle(benchmark::State& state) {
  Vault& v = vault();
  for (auto _ : state) {
    if (!v.runtime->unlock(nullptr).ok()) state.SkipWithError("unlock");
    if (!v.runtime->history("").ok()) state.SkipWithError("history");
    std::thread locker;
    Clock::time_point lock_returned;
    const Clock::time_point start = lock_and_wait_for_the_wipe(v, locker, lock_returned);
    const Clock::time_point wiped = Clock::now();
    locker.join();
    state.SetIterationTime(seconds(wiped - start));
  }
}

void BM_SlowDetailUnlocked(benchmark::State& state) {
  Vault& v = vault();
  if (!v.runtime->unlock(nullptr).ok()) state.SkipWithError("unlock");
  int decodings = 0;
  for (auto _ : state) {
    v.decodings = 0;
    auto detail = v.runtime->detail(v.id);
    if (!detail.ok() || detail->representations.size() != kSlowImages) state.SkipWithError("detail");
    decodings += v.decodings.load();
  }
  state.counters["decodings_per_detail"] =
      static_cast<double>(decodings) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_LockToWipeDuringASlowDetail)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LockToWipeIdle)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SlowDetailUnlocked)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
