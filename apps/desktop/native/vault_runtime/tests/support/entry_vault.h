// An unlocked vault for the entry operations (masking on, personal data off), whose clock can
// start a lock step at the next moment any operation reads it: a lock that begins while the
// operation works under the main lock.
#pragma once

#include <atomic>
#include <string_view>

#include "vault_runtime/tests/support/harness.h"

namespace tarnwick::vault_runtime::test {

inline constexpr std::string_view kText = "public.utf8-plain-text";
// Text that the credential rules flag.
inline constexpr std::string_view kSecret = "password: hunter2";

struct EntryVault {
  EntryVault() {
    Services services = h.services();
    services.clock = [this, clock = services.clock] {
      if (lock_on_next_reading.exchange(false)) runtime->lock_step();
      return clock();
    };
    runtime = VaultRuntime::make(h.vault_dir(), services);
    auto created = runtime->create(request(), nullptr);
    EXPECT_TRUE(created.ok()) << created.error();
  }
  EntryVault(const EntryVault&) = delete;
  EntryVault& operator=(const EntryVault&) = delete;

  void set_masking(bool enabled) { ASSERT_TRUE(runtime->set_sensitivity(enabled, false, nullptr).ok()); }

  Harness h;
  std::atomic<bool> lock_on_next_reading{false};
  std::shared_ptr<VaultRuntime> runtime;
};

}  // namespace tarnwick::vault_runtime::test
