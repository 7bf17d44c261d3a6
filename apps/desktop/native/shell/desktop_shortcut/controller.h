// The opening shortcut: the preference in desktop-settings.json, its registration with the
// global hot-key service, and the settings window's commands desktop_settings and
// set_open_shortcut. There is no default shortcut; a valid one combines Control or Command with
// Shift or Option and exactly one key.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/vault_files/syscalls.h"
#include "common/random.h"
#include "common/result.h"
#include "contracts/shell_records.h"
#include "platform/hotkey/hotkey_service.h"

namespace tarnwick::desktop_shortcut {

// The longest accelerator text taken; longer ones are refused without parsing.
inline constexpr std::size_t kMaxShortcutBytes = 96;

inline constexpr std::string_view kRecordFirst = "Record a shortcut before enabling it.";
inline constexpr std::string_view kInvalid = "The opening shortcut is invalid.";
inline constexpr std::string_view kWrongModifiers = "Use Ctrl/Cmd with Shift or Alt and one key.";
inline constexpr std::string_view kUnavailable = "Shortcut settings are unavailable.";
inline constexpr std::string_view kRollbackIncomplete =
    "Shortcut rollback was incomplete; reopen settings to retry.";
inline constexpr std::string_view kWindowRefused = "This window cannot access the requested vault operation.";

// The hot key of the preferences when they are enabled, none when they are disabled (the text,
// if any, is still checked), or the reason they are refused.
Result<std::optional<platform::HotKey>, std::string> parse(const contracts::ShortcutPreferences& preferences);

// The side effects of ShortcutController::update besides registering.
class ShortcutBackend {
 public:
  virtual ~ShortcutBackend() = default;
  // "Could not release the previous shortcut: {}" with the service's reason.
  virtual Result<void, std::string> unregister(platform::HotKeyService& service,
                                               const platform::HotKey& hot_key) = 0;
  virtual Result<void, std::string> save(const std::filesystem::path& path,
                                         const contracts::ShortcutPreferences& preferences) = 0;
};

// Releases through the service and writes desktop-settings.json atomically, creating its folder.
class NativeBackend final : public ShortcutBackend {
 public:
  explicit NativeBackend(vault_files::Syscalls& sys = vault_files::system_syscalls(),
                         RandomSource& random = system_random())
      : sys_(sys), random_(random) {}
  Result<void, std::string> unregister(platform::HotKeyService& service,
                                       const platform::HotKey& hot_key) override;
  Result<void, std::string> save(const std::filesystem::path& path,
                                 const contracts::ShortcutPreferences& preferences) override;

 private:
  vault_files::Syscalls& sys_;
  RandomSource& random_;
};

class ShortcutController {
 public:
  // Start-up: reads the file at `settings_path` (never writing it) and registers its hot key
  // when it is enabled. Every problem becomes the last error and the application starts
  // without a shortcut (or with the shortcut shown enabled but not active).
  static std::shared_ptr<ShortcutController> load(
      std::filesystem::path settings_path, std::shared_ptr<platform::HotKeyService> service,
      vault_files::Syscalls& sys = vault_files::system_syscalls());

  ShortcutController(std::filesystem::path settings_path, std::shared_ptr<platform::HotKeyService> service,
                     contracts::ShortcutPreferences preferences, std::optional<std::string> last_error,
                     std::optional<platform::HotKey> registered);
  ShortcutController(const ShortcutController&) = delete;
  ShortcutController& operator=(const ShortcutController&) = delete;

  // Validates, registers the new hot key, saves, then releases the old one; any failure leaves
  // the preferences, the registration and the file as they were (a failed rollback is
  // reported as the last error). Serialised with every other call; may wait for the service.
  Result<contracts::DesktopSettings, std::string> update(const contracts::ShortcutPreferences& preferences,
                                                         ShortcutBackend& backend);

  contracts::DesktopSettings snapshot() const;

  // The registered hot key's identifier + 1, or 0: read by a key press without the lock.
  std::uint64_t registered_identifier() const noexcept { return registered_identifier_.load(); }

 private:
  contracts::DesktopSettings snapshot_locked() const;

  const std::filesystem::path settings_path_;
  const std::shared_ptr<platform::HotKeyService> service_;

  mutable std::mutex mutex_;
  contracts::ShortcutPreferences preferences_;
  std::optional<std::string> last_error_;
  std::optional<platform::HotKey> registered_;
  std::atomic<std::uint64_t> registered_identifier_{0};
};

// The command desktop_settings: only the main and settings windows may read the settings.
Result<contracts::DesktopSettings, std::string> desktop_settings(std::string_view calling_window,
                                                                 const ShortcutController& controller);

}  // namespace tarnwick::desktop_shortcut
