/*
 * Carries a language change to the menus, window titles and pages, turning webview errors into the
 * plain strings the listener interface returns. The menus take no locale from here:
 * update_capture() asks the language controller, which must already hold the new language.
 */
#include "shell/system_tray/language_listener.h"

#include "common/json/writer.h"
#include "shell/app_windows/app_windows.h"
#include "shell/system_tray/tray.h"

namespace tarnwick::system_tray {
namespace {

Result<void, std::string> text_of(webview::Result<void> outcome) {
  if (!outcome.ok()) return err(std::move(outcome).error().message);
  return {};
}

}  // namespace

Result<void, std::string> ApplicationLanguage::retext_menus() {
  auto runtime = app_.state().get<vault_runtime::VaultRuntime>();
  // Without a runtime this succeeds and leaves the menu texts as they are.
  if (!runtime) return {};
  return text_of(update_capture(app_, capture_state(*runtime)));
}

Result<void, std::string> ApplicationLanguage::refresh_window_titles() {
  return text_of(app_windows::refresh_titles(app_));
}

Result<void, std::string> ApplicationLanguage::announce(const contracts::LanguageSettings& settings) {
  json::Writer payload;
  contracts::write_json(payload, settings);
  return text_of(app_.emit_all(localization::kLanguageChangedEvent, payload.str()));
}

}  // namespace tarnwick::system_tray
