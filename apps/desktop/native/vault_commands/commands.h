// The plain vault commands, answered on the thread that delivers them, and the openers of the
// privacy policy and the open-source notices.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "contracts/user_message.h"
#include "contracts/vault_records.h"
#include "platform/file_url/file_url.h"
#include "vault_runtime/vault_runtime.h"
#include "webview/application.h"

namespace tarnwick::vault_commands {

template <typename T>
using CommandResult = tarnwick::Result<T, contracts::UserMessage>;

// The refusal of a window that may not reach the vault.
contracts::UserMessage window_refused();

// Command vault_status: the main and settings windows only.
CommandResult<contracts::VaultStatus> vault_status(std::string_view calling_window, vault_runtime::VaultRuntime& runtime);

// Command acknowledge_capture_notice: the main window only. Resets the skipped-snapshot count
// and clears a skipped-snapshot notice, then answers the status.
CommandResult<contracts::VaultStatus> acknowledge_capture_notice(std::string_view calling_window,
                                                                 vault_runtime::VaultRuntime& runtime);

// Opens the privacy policy for `locale` in the default browser: for "ja" the Japanese page,
// for "vi" the unsuffixed page, for any other locale the English one.
CommandResult<void> open_privacy_policy(std::string_view locale,
                                        file_url::Launcher& launcher = file_url::desktop_launcher());
// The same in the locale of the application's language controller (en-US without one).
CommandResult<void> open_privacy_policy(webview::Application& app,
                                        file_url::Launcher& launcher = file_url::desktop_launcher());

// The application's resource directory: share/tarnwick beside the directory of the running
// program; none when it cannot be found.
std::optional<std::filesystem::path> resource_directory();

// Opens "ThirdPartyNotices.txt" of `resources` with its default application.
CommandResult<void> open_source_licenses(const std::optional<std::filesystem::path>& resources = resource_directory(),
                                         file_url::Launcher& launcher = file_url::desktop_launcher());

}  // namespace tarnwick::vault_commands
