// Applies a saved language to the running application: the menus and the status item, the
// titles of the created windows, and the pages of every window.
#pragma once

#include <string>

#include "localization/controller.h"
#include "webview/application.h"

namespace tarnwick::system_tray {

// What localization::set_language is given on the main thread.
class ApplicationLanguage final : public localization::LanguageChangeListener {
 public:
  explicit ApplicationLanguage(webview::Application& app) : app_(app) {}

  // Re-texts every menu item, the status line and the tooltip (when a vault runtime exists).
  Result<void, std::string> retext_menus() override;
  Result<void, std::string> refresh_window_titles() override;
  // Emits "tarnwick-language-changed" to every window with the settings as payload.
  Result<void, std::string> announce(const contracts::LanguageSettings& settings) override;

 private:
  webview::Application& app_;
};

}  // namespace tarnwick::system_tray
