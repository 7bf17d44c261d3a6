/*
 * Holds the user's language preference and the locale resolved from it, in memory behind a mutex
 * and on disk in a settings file. The constructor loads and resolves the stored value; save writes
 * the file first and replaces the values in memory only once that succeeds. set_language puts a
 * window check before save and tells the listener afterwards. Readers get copies made under the
 * lock.
 */
#include "localization/controller.h"

#include <iostream>
#include <span>
#include <system_error>

#include "adapters/vault_files/atomic_file.h"
#include "platform/preferred_languages/preferred_languages.h"
#include "localization/languages.h"
#include "localization/messages.h"
#include "localization/preferences.h"

namespace tarnwick::localization {
namespace {

// Shared by every failure in save; the second argument of message tells them apart.
constexpr std::string_view kSaveFailed = "language.saveFailed";

}  // namespace

LanguageController::LanguageController(std::filesystem::path settings_path,
                                       std::vector<std::string> system_languages, vault_files::Syscalls& sys,
                                       RandomSource& random)
    : settings_path_(std::move(settings_path)),
      system_languages_(std::move(system_languages)),
      sys_(sys),
      random_(random) {
  LoadedPreference loaded = load_preference(settings_path_, sys_);
  if (loaded.error) {
    // A preference that was not read is not resolved either: the user sees English and the
    // reason, rather than a guess.
    preference_ = std::string(kSystemPreference);
    locale_ = std::string(kFallbackLocale);
    error_ = std::move(loaded.error);
  } else {
    // Resolving comes first because the next line moves the string out of loaded.
    locale_ = resolve(loaded.preference, system_languages_);
    preference_ = std::move(loaded.preference);
  }
}

// The caller must already hold mutex_, as snapshot and save do. Copying all three fields under one
// lock keeps preference, locale and error from the same moment.
contracts::LanguageSettings LanguageController::settings_locked() const {
  return contracts::LanguageSettings{preference_, locale_, error_};
}

contracts::LanguageSettings LanguageController::snapshot() const {
  std::lock_guard lock(mutex_);
  return settings_locked();
}

std::string LanguageController::locale() const {
  std::lock_guard lock(mutex_);
  return locale_;
}

// Each failure returns before the fields are assigned, so the former preference, locale and error
// stay in force.
Result<contracts::LanguageSettings, contracts::UserMessage> LanguageController::save(
    std::string_view preference) {
  if (preference != kSystemPreference && !supported(preference))
    return err(message(std::string(kSaveFailed), "The language identifier is unsupported."));

  // Held across the write so that two saves never interleave between file and values.
  std::lock_guard lock(mutex_);
  const std::string contents = serialize_preferences(preference);
  const std::filesystem::path directory = settings_path_.parent_path();
  // A bare file name has an empty parent path and needs no directory. One that already exists is
  // not an error for create_directories, so repeated saves pass.
  if (!directory.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return err(message(std::string(kSaveFailed), ec.message()));
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(contents.data());
  auto written = vault_files::atomic_write(settings_path_, std::span(bytes, contents.size()), random_, sys_);
  if (!written.ok()) return err(message(std::string(kSaveFailed), written.error().to_string()));

  locale_ = resolve(preference, system_languages_);
  preference_ = std::string(preference);
  // An error left from loading ends here, since the file now holds a preference that was just
  // written.
  error_.reset();
  return settings_locked();
}

std::shared_ptr<LanguageController> setup(std::filesystem::path settings_path) {
  // Read once, here: the controller keeps this list and resolves every later save against it.
  std::vector<std::string> system_languages = platform::preferred_languages();
  check_language_manifest();
  return std::make_shared<LanguageController>(std::move(settings_path), std::move(system_languages));
}

std::string locale(const LanguageController* controller) {
  return controller != nullptr ? controller->locale() : std::string(kFallbackLocale);
}

// The result is that of save alone. Listener failures are only logged, because the language is
// already stored by then, and each step is tried even if the one before it failed.
Result<contracts::LanguageSettings, contracts::UserMessage> set_language(std::string_view calling_window,
                                                                         LanguageController& controller,
                                                                         std::string_view preference,
                                                                         LanguageChangeListener& listener,
                                                                         std::ostream& log) {
  // Refused before save, so another window changes neither the file nor the values.
  if (calling_window != "main" && calling_window != "settings")
    return err(message("error.unknown", "This window cannot access the requested vault operation."));

  auto saved = controller.save(preference);
  if (!saved.ok()) return saved;

  // The controller's lock is released here: the menus, windows and pages take their own.
  if (auto r = listener.retext_menus(); !r.ok())
    log << "The saved language could not be applied to the status menu: " << r.error() << '\n';
  if (auto r = listener.refresh_window_titles(); !r.ok())
    log << "Could not update app window titles: " << r.error() << '\n';
  // Passes on the settings this save returned; asking the controller again could pick up a later
  // save from another thread.
  if (auto r = listener.announce(saved.value()); !r.ok())
    log << "Could not announce the saved language: " << r.error() << '\n';
  return saved;
}

}  // namespace tarnwick::localization
