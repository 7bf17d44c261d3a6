// A vault runtime on test doubles: an in-memory key store with a scripted authenticator, an
// in-memory clipboard, a manual clock, a captured log and a real vault (files and SQLite) in a
// temporary directory. Recovery profiles use a quick stand-in for Argon2 so that tables can
// create many vaults; one test per suite keeps the real derivation.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "adapters/clipboard/macos_clipboard_probe.h"
#include "adapters/crypto/hpke_crypto.h"
#include "adapters/device_auth/vault_items.h"
#include "adapters/identifiers/identifiers.h"
#include "adapters/storage/sqlite_vault_repository.h"
#include "adapters/tests/support/temp_dir.h"
#include "adapters/vault_files/manifest.h"
#include "adapters/vault_files/policy.h"
#include "localization/messages.h"
#include "platform/keychain/memory/memory_keychain.h"
#include "platform/keychain/memory/scripted_authenticator.h"
#include "platform/pasteboard/memory/memory_pasteboard.h"
#include "testing/manual_clock.h"
#include "testing/matchers.h"
#include "vault_runtime/vault_runtime.h"

namespace tarnwick::vault_runtime::test {

using core::VaultError;
using Kind = core::VaultError::Kind;
using tarnwick::testing::IsVaultError;

inline constexpr std::string_view kPassphrase = "correct horse battery staple";

// SHA-256(salt || passphrase): fast, and still a different key for another passphrase.
inline core::Result<SecretBytes> quick_derivation(const core::RecoveryProfile& profile,
                                                  std::span<const std::uint8_t> passphrase) {
  SecretBytes input(profile.salt.begin(), profile.salt.end());
  input.insert(input.end(), passphrase.begin(), passphrase.end());
  SecretBytes key(SHA256_DIGEST_LENGTH);
  SHA256(input.data(), input.size(), key.data());
  return key;
}

inline core::MonotonicTime millis(std::uint64_t ms) {
  return core::MonotonicTime{ms / 1000, static_cast<std::uint32_t>(ms % 1000 * 1'000'000)};
}

// The counters and the unlocked flag, compared as one value.
struct Counters {
  std::uint64_t lock = 0;
  std::uint64_t epoch = 0;
  std::uint64_t unlocked_epoch = 0;
  std::uint64_t unlock = 0;
  bool unlocked = false;

  friend bool operator==(const Counters&, const Counters&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Counters& c) {
    return out << "{lock " << c.lock << ", epoch " << c.epoch << ", unlocked epoch " << c.unlocked_epoch
               << ", unlock " << c.unlock << ", unlocked " << c.unlocked << "}";
  }
};

inline Counters counters(const VaultRuntime& runtime) {
  return {runtime.lock_counter(), runtime.epoch(), runtime.unlocked_epoch(), runtime.unlock_counter(),
          runtime.unlocked_flag()};
}

inline contracts::CreateVaultRequest request(std::string_view password, std::string_view confirmation,
                                             bool enable_capture = true) {
  return {SecretString(password), SecretString(confirmation), enable_capture};
}
inline contracts::CreateVaultRequest request(bool enable_capture = true) {
  return request(kPassphrase, kPassphrase, enable_capture);
}

// Counts the observer's calls.
struct CountingObserver {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  Observer observer() const {
    return std::make_shared<const std::function<void()>>([calls = calls] { ++*calls; });
  }
  int count() const { return calls->load(); }
};

class Harness {
 public:
  Harness()
      : keychain(std::make_shared<platform::MemoryKeychain>(authenticator)),
        pasteboard(std::make_shared<platform::MemoryPasteboard>()) {}

  std::filesystem::path vault_dir() const { return temp.path() / "Tarnwick" / "vault"; }

  Services services() {
    Services s;
    s.keychain = keychain;
    s.pasteboard = pasteboard;
    s.clock = [this] { return clock.now(); };
    s.derive_recovery_key = quick_derivation;
    s.log = &log;
    if (syscalls) s.syscalls = syscalls;
    if (random) s.random = random;
    return s;
  }
  // The services above, whose clock and recovery derivation throw once `armed` is set: no
  // operation expects that, so work that reads either ends abnormally.
  Services throwing_services(std::shared_ptr<std::atomic<bool>> armed) {
    Services s = services();
    s.clock = [clock = s.clock, armed] {
      if (*armed) throw std::runtime_error("clock");
      return clock();
    };
    s.derive_recovery_key = [armed](const core::RecoveryProfile& p, std::span<const std::uint8_t> secret) {
      if (*armed) throw std::runtime_error("derivation");
      return quick_derivation(p, secret);
    };
    return s;
  }
  std::shared_ptr<VaultRuntime> make() { return VaultRuntime::make(vault_dir(), services()); }

  // A new runtime with a freshly created, unlocked vault.
  std::shared_ptr<VaultRuntime> make_vault(bool enable_capture = true) {
    auto runtime = make();
    auto created = runtime->create(request(enable_capture), nullptr);
    EXPECT_TRUE(created.ok()) << created.error();
    return runtime;
  }

  // The log so far; read it only while no worker thread runs.
  std::string log_text() const { return log.str(); }

  // The vault's items in the key store.
  std::optional<SecretBytes> stored(std::string_view service) const {
    for (const auto& entry : keychain->entries()) {
      if (entry.attributes.service == service) return entry.data;
    }
    return std::nullopt;
  }

  vault_files::VaultHeader header() const {
    auto header = vault_files::VaultHeader::read(vault_dir());
    EXPECT_TRUE(header.ok());
    return *header;
  }

  // Rewrites the capture policy as another program run would have left it.
  void rewrite_policy(const std::function<void(vault_files::CaptureSettings&)>& change) {
    const auto h = header();
    const auto key = stored(device_auth::kPolicyService);
    ASSERT_TRUE(key);
    auto settings = vault_files::load_policy(vault_dir(), h.vault, key->view());
    ASSERT_TRUE(settings.ok());
    change(*settings);
    ASSERT_TRUE(vault_files::save_policy(vault_dir(), h.vault, key->view(), *settings).ok());
  }

  // A connection of the test's own to the vault database.
  storage::SqliteVaultRepository repository() const {
    auto repo = storage::SqliteVaultRepository::open(vault_dir() / vault_files::kDatabaseFile);
    EXPECT_TRUE(repo.ok());
    return std::move(repo).value();
  }
  // Seals `record` for the vault's recipients and stores it as a new entry, as capture does;
  // answers the entry's id.
  std::string store(const core::ClipboardRecord& record) const {
    const auto h = header();
    const auto object = identifiers::random_id();
    EXPECT_TRUE(object.ok());
    const core::RecordContext context{h.vault, *object, 1, 0};
    auto plaintext = record.encode();
    EXPECT_TRUE(plaintext.ok()) << plaintext.error();
    auto sealed = crypto::HpkeCrypto().seal(context, plaintext->view(), {h.device, h.recovery});
    EXPECT_TRUE(sealed.ok()) << sealed.error();
    auto repo = repository();
    EXPECT_TRUE(repo.append(*sealed).ok());
    return identifiers::id_string(context.object_id);
  }
  std::uint32_t stored_records() const {
    auto count = repository().count(header().vault);
    EXPECT_TRUE(count.ok());
    return count.ok() ? *count : 0;
  }

  adapters_testing::TempDir temp;
  platform::ScriptedAuthenticator authenticator;
  std::shared_ptr<platform::MemoryKeychain> keychain;
  std::shared_ptr<platform::MemoryPasteboard> pasteboard;
  tarnwick::testing::ManualClock clock;
  vault_files::Syscalls* syscalls = nullptr;
  RandomSource* random = nullptr;
  std::ostringstream log;
};

// Runs `operation` on a thread while the prompt is held open, does `meanwhile` once the prompt
// shows, then lets the prompt answer.
template <typename Operation>
auto during_prompt(Harness& h, Operation operation, const std::function<void()>& meanwhile) {
  const std::size_t prompts = h.authenticator.prompts();
  h.authenticator.hold();
  decltype(operation()) result = core::fail(Kind::SessionUnavailable);
  std::thread worker([&] { result = operation(); });
  EXPECT_TRUE(h.authenticator.wait_for_prompts(prompts + 1, std::chrono::seconds(10)));
  meanwhile();
  h.authenticator.release();
  worker.join();
  return result;
}

// Clipboard items written out for tables: per item, its (type, bytes) pairs in order.
using Contents = std::vector<std::vector<std::pair<std::string, std::string>>>;

// A record of `items`, every format in the clipboard's namespace.
inline core::ClipboardRecord record_of(const Contents& items, std::uint64_t timestamp = 1'700'000'000'000) {
  core::ClipboardRecord record;
  record.timestamp = timestamp;
  for (const auto& formats : items) {
    core::ClipboardItem& item = record.items.emplace_back();
    for (const auto& [name, data] : formats) {
      item.representations.push_back({core::ClipboardFormat{name}, SecretBytes(data.begin(), data.end())});
    }
  }
  return record;
}

// The items written to a clipboard, for comparisons.
inline Contents contents(const std::vector<platform::PasteboardItem>& items) {
  Contents out;
  for (const auto& item : items) {
    auto& entries = out.emplace_back();
    for (const auto& entry : item.entries)
      entries.emplace_back(entry.type, std::string(entry.data.begin(), entry.data.end()));
  }
  return out;
}

// One capture pass through a fresh probe, as the capture thread makes it.
inline core::Result<TickOutcome> tick(VaultRuntime& runtime, CaptureWorker& worker, platform::Pasteboard& board,
                                      core::MonotonicTime now) {
  clipboard::MacosClipboardProbe probe(board);
  return runtime.capture_tick(worker, probe, now);
}

// The outcome of a pass that succeeded; none for a failure, so a comparison fails cleanly.
inline std::optional<TickOutcome> outcome(const core::Result<TickOutcome>& result) {
  if (!result.ok()) return std::nullopt;
  return *result;
}

// Stops the runtime and waits until its worker threads have ended, so that no tick outlives the
// test's doubles (stop() itself never waits).
inline void stop_and_wait(VaultRuntime& runtime) {
  runtime.stop();
  if (auto workers = runtime.worker_threads()) {
    EXPECT_TRUE(workers->join(std::chrono::seconds(30)));
  }
}

}  // namespace tarnwick::vault_runtime::test
