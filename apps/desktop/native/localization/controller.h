// The process-wide language state: the saved preference, the locale in use and the reason a
// saved preference was not taken, with the operations behind the commands language_settings
// and set_language.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/vault_files/syscalls.h"
#include "common/random.h"
#include "common/result.h"
#include "contracts/shell_records.h"
#include "contracts/user_message.h"

namespace tarnwick::localization {

inline constexpr std::string_view kLanguageChangedEvent = "tarnwick-language-changed";

class LanguageController {
 public:
  // Start-up: reads the preference file at `settings_path` (never changing it) and resolves
  // the locale against `system_languages`, which are kept for the life of the controller.
  // A file that is not taken leaves the preference "system" and the locale en-US, whatever
  // the system languages, and its reason as the error.
  LanguageController(std::filesystem::path settings_path, std::vector<std::string> system_languages,
                     vault_files::Syscalls& sys = vault_files::system_syscalls(),
                     RandomSource& random = system_random());

  LanguageController(const LanguageController&) = delete;
  LanguageController& operator=(const LanguageController&) = delete;

  // A copy of the three values (the answer of language_settings).
  contracts::LanguageSettings snapshot() const;

  // The locale in use.
  std::string locale() const;

  // Saves `preference` ("system" or a supported code, exact bytes) to the settings file,
  // creating its directory, then resolves it against the system languages captured at
  // start-up and clears the load error. On any failure (key "language.saveFailed") the
  // file and the values stay as they were. Two saves never interleave.
  Result<contracts::LanguageSettings, contracts::UserMessage> save(std::string_view preference);

  const std::filesystem::path& settings_path() const noexcept { return settings_path_; }
  const std::vector<std::string>& system_languages() const noexcept { return system_languages_; }

 private:
  contracts::LanguageSettings settings_locked() const;

  const std::filesystem::path settings_path_;
  const std::vector<std::string> system_languages_;
  vault_files::Syscalls& sys_;
  RandomSource& random_;

  mutable std::mutex mutex_;
  std::string preference_;
  std::string locale_;
  std::optional<std::string> error_;
};

// Creates the controller at start-up from the system's preferred languages, read once here.
// Stops the process when the built-in language manifest is damaged. Registering the
// controller as application state is the caller's.
std::shared_ptr<LanguageController> setup(std::filesystem::path settings_path);

// The controller's locale, or en-US when there is no controller.
std::string locale(const LanguageController* controller);

// What a saved language must re-text outside the controller. Each step answers an English
// failure text; failures are reported and never undo the save.
class LanguageChangeListener {
 public:
  virtual ~LanguageChangeListener() = default;
  // The status item and the menus (when the vault runtime exists).
  virtual Result<void, std::string> retext_menus() = 0;
  virtual Result<void, std::string> refresh_window_titles() = 0;
  // Emits kLanguageChangedEvent with `settings` to every window.
  virtual Result<void, std::string> announce(const contracts::LanguageSettings& settings) = 0;
};

// The command set_language: only the main and settings windows may save a language. After a
// successful save the listener re-texts the application; its failures are printed to `log`
// as single lines and leave the answer a success.
Result<contracts::LanguageSettings, contracts::UserMessage> set_language(std::string_view calling_window,
                                                                         LanguageController& controller,
                                                                         std::string_view preference,
                                                                         LanguageChangeListener& listener,
                                                                         std::ostream& log);

}  // namespace tarnwick::localization
