/*
 * Answers the vault commands that need no background job, and opens the privacy policy and the
 * bundled notices. The two vault commands check the calling window's label before they touch the
 * runtime, then answer with a fresh status read. The openers turn a launcher failure into a
 * localized message, so callers see the same error type as for a vault failure.
 */
#include "vault_commands/commands.h"

#include <unistd.h>

#include <system_error>

#include "localization/controller.h"
#include "localization/messages.h"
#include "shell/website.h"

namespace tarnwick::vault_commands {
namespace {

CommandResult<contracts::VaultStatus> status_of(vault_runtime::VaultRuntime& runtime) {
  auto status = runtime.status();
  if (!status.ok()) return err(localization::vault_error(std::move(status).error()));
  return std::move(status).value();
}

// Matches the whole tag exactly: "vi" gets the unsuffixed page, while "vi-VN" equals neither case
// and falls through to English.
std::string_view privacy_policy_url(std::string_view locale) {
  if (locale == "ja") return website::kPrivacyPolicyJapanese;
  if (locale == "vi") return website::kPrivacyPolicy;
  return website::kPrivacyPolicyEnglish;
}

}  // namespace

contracts::UserMessage window_refused() {
  return localization::message("error.unknown", "This window cannot access the requested vault operation.");
}

CommandResult<contracts::VaultStatus> vault_status(std::string_view calling_window, vault_runtime::VaultRuntime& runtime) {
  if (calling_window != "main" && calling_window != "settings") return err(window_refused());
  return status_of(runtime);
}

CommandResult<contracts::VaultStatus> acknowledge_capture_notice(std::string_view calling_window,
                                                                 vault_runtime::VaultRuntime& runtime) {
  if (calling_window != "main") return err(window_refused());
  // Done before the status is read, so the answer already reflects the reset.
  runtime.acknowledge_capture_notice();
  return status_of(runtime);
}

CommandResult<void> open_privacy_policy(std::string_view locale, file_url::Launcher& launcher) {
  if (!file_url::open_https_url(privacy_policy_url(locale), launcher))
    return err(localization::message("error.unknown", "Could not open the privacy policy in the default browser."));
  return {};
}

CommandResult<void> open_privacy_policy(webview::Application& app, file_url::Launcher& launcher) {
  const auto controller = app.state().get<localization::LanguageController>();
  return open_privacy_policy(localization::locale(controller.get()), launcher);
}

std::optional<std::filesystem::path> resource_directory() {
  std::error_code error;
  // /proc/self/exe is Linux's link to the running binary. The error_code overload reports a failed
  // read through `error` instead of throwing.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  // Two parent steps drop the file name and then its directory: /usr/bin/app gives /usr, hence
  // /usr/share/tarnwick.
  std::filesystem::path resources = program.parent_path().parent_path() / "share" / "tarnwick";
  // A failed lookup also answers false here, so a missing directory and one that cannot be queried
  // both give no value.
  if (!std::filesystem::is_directory(resources, error)) return std::nullopt;
  return resources;
}

CommandResult<void> open_source_licenses(const std::optional<std::filesystem::path>& resources,
                                         file_url::Launcher& launcher) {
  if (!resources) return err(localization::message("error.unknown", "Could not locate bundled licenses."));
  if (!file_url::open_local_document((*resources / "ThirdPartyNotices.txt").string(), launcher))
    return err(localization::message("error.unknown", "Could not open the bundled open source notices."));
  return {};
}

}  // namespace tarnwick::vault_commands
