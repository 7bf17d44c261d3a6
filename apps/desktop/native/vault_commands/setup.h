// The vault's part of the application's start: the data directory in the application-group
// container, the language, the vault runtime and its worker threads, the observers that keep
// the status item in step, and the lock on the system's sleep, wake, session and screen-lock
// notifications. Runs once, on the main thread, inside the application's setup hook, before
// the status item and menus are built.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "common/result.h"
#include "contracts/user_message.h"
#include "platform/session/session.h"
#include "shared_storage/container.h"
#include "vault_runtime/vault_runtime.h"
#include "webview/application.h"

namespace tarnwick::vault_commands {

inline constexpr std::string_view kDataFolder = "Tarnwick";
inline constexpr std::string_view kVaultFolder = "vault";
inline constexpr std::string_view kLanguageSettingsFile = "language-settings.json";
inline constexpr std::string_view kDesktopSettingsFile = "desktop-settings.json";
inline constexpr std::string_view kAppearanceSettingsFile = "appearance-settings.json";

// What the application assembly supplies. The shell steps are built by the shell; an empty
// one is skipped.
struct SetupParts {
  // The runtime's system objects: the process's one key store and one clipboard.
  vault_runtime::Services services;
  // The container of the data directory.
  std::function<Result<std::filesystem::path, std::string>()> container = [] { return shared_storage::container(); };
  // Sets up the opening shortcut from desktop-settings.json and registers its controller.
  std::function<void(webview::Application&, const std::filesystem::path& settings)> shortcut_setup;
  // Sets up the appearance from appearance-settings.json and registers its controller.
  std::function<void(webview::Application&, const std::filesystem::path& settings)> appearance_setup;
  // The status item's capture indicator (main thread).
  std::function<webview::Result<void>(webview::Application&, bool capturing, bool available,
                                      const std::optional<contracts::UserMessage>& issue, bool pending)>
      update_capture;
  // Enables the Lock Vault items exactly while the vault is unlocked (main thread); succeeds
  // without effect while the menus do not exist yet.
  std::function<webview::Result<void>(webview::Application&, bool unlocked)> update_lock_items;
  // Subscribes one callback to sleep, wake, session resign and screen lock and unlock, for the
  // life of the process.
  std::function<void(platform::session::Callback)> observe_session_lock = platform::session::observe_session_lock;
  // Where the failure lines of the observers go (standard error).
  std::ostream* log = nullptr;
};

// Runs the setup; an error carries the text the application stops with. Registers the
// language controller and the runtime as application state.
Result<void, std::string> setup(webview::Application& app, SetupParts parts);

}  // namespace tarnwick::vault_commands
