/*
 * Keeps the saved opening-shortcut preference and the hot key held at the service in step.
 * Start-up runs load, which reads the file, passes the preferences through parse and registers the
 * result; later changes run update, which parses again and then works through the service and the
 * backend. The preferences, the registration and the last error form one state under mutex_, and
 * snapshots are built from it. The atomic identifier is a copy of the registration that can be
 * read without that lock.
 */
#include "shell/desktop_shortcut/controller.h"

#include <span>
#include <system_error>

#include "adapters/vault_files/atomic_file.h"
#include "core/domain/io_error_kind.h"
#include "shell/desktop_shortcut/settings_file.h"
#include "shell/website.h"

namespace tarnwick::desktop_shortcut {
namespace {

using platform::HotKey;
using platform::Modifier;

// Steps 2 to 4 of parsing: the hot key of an accelerator text.
Result<HotKey, std::string> read_shortcut(std::string_view text) {
  if (text.size() > kMaxShortcutBytes) return err(std::string(kInvalid));
  // The unsigned type matters: where char is signed, a byte such as 0xC3 would be negative and
  // slip past the comparison with 0x80.
  for (unsigned char c : text) {
    if (c >= 0x80) return err(std::string(kInvalid));
  }
  // The service's own reason is not passed on: the page shows one text for any bad shortcut.
  auto hot_key = platform::parse_accelerator(text);
  if (!hot_key.ok()) return err(std::string(kInvalid));
  const HotKey& k = hot_key.value();
  // One modifier from each pair is required, so Control+Shift+K passes, while Control+Super+K
  // lacks the second pair and Shift+Alt+K lacks the first.
  if (!(k.has(Modifier::Control) || k.has(Modifier::Super)) ||
      !(k.has(Modifier::Shift) || k.has(Modifier::Alt)))
    return err(std::string(kWrongModifiers));
  return k;
}

// Adding 1 keeps 0 free to mean no hot key: an id of 0 becomes 1. The id is widened to 64 bits
// before the addition.
std::uint64_t identifier_of(const std::optional<HotKey>& hot_key) {
  return hot_key ? std::uint64_t{hot_key->id()} + 1 : 0;
}

}  // namespace

Result<std::optional<HotKey>, std::string> parse(const contracts::ShortcutPreferences& preferences) {
  if (!preferences.open_shortcut) {
    if (preferences.enabled) return err(std::string(kRecordFirst));
    return std::optional<HotKey>();
  }
  // The text is checked before enabled is looked at, so a disabled preference with a bad text is
  // refused too. Disabled without any text is valid and gives none.
  TARNWICK_ASSIGN_OR_RETURN(HotKey hot_key, read_shortcut(*preferences.open_shortcut));
  if (!preferences.enabled) return std::optional<HotKey>();
  return std::optional<HotKey>(hot_key);
}

Result<void, std::string> NativeBackend::unregister(platform::HotKeyService& service, const HotKey& hot_key) {
  auto released = service.unregister(hot_key);
  if (!released.ok()) return err("Could not release the previous shortcut: " + released.error());
  return {};
}

Result<void, std::string> NativeBackend::save(const std::filesystem::path& path,
                                              const contracts::ShortcutPreferences& preferences) {
  const auto directory = vault_files::parent_directory(path);
  if (!directory) return err(std::string("Shortcut settings location is invalid."));
  std::error_code ec;
  // Folders that already exist are not an error here. The error_code overload reports a failure
  // through ec, which lets it become a message instead of an exception.
  std::filesystem::create_directories(*directory, ec);
  if (ec) {
    return err("Could not prepare shortcut settings: " +
               std::string(core::to_string(core::io_error_kind_from_errno(ec.value()))));
  }
  // The text is checked ASCII and the writer cannot fail, so encoding has no failure here.
  const std::string contents = serialize_settings(preferences);
  // This is a view of the string's own bytes, not a copy, so contents has to stay alive until the
  // write returns.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(contents.data());
  auto written = vault_files::atomic_write(path, std::span(bytes, contents.size()), random_, sys_);
  if (!written.ok()) return err(written.error().to_string());
  return {};
}

std::shared_ptr<ShortcutController> ShortcutController::load(std::filesystem::path settings_path,
                                                             std::shared_ptr<platform::HotKeyService> service,
                                                             vault_files::Syscalls& sys) {
  LoadedSettings loaded = load_settings(settings_path, sys);
  std::optional<HotKey> registered;
  if (!loaded.error) {
    auto hot_key = parse(loaded.preferences);
    if (!hot_key.ok()) {
      // A refused text also drops the preferences that were read, so the controller starts with
      // none and disabled, plus the reason.
      loaded = {{}, std::move(hot_key).error()};
    } else if (hot_key.value()) {
      // The preferences stay as read: the settings show the shortcut enabled but not active.
      auto taken = service->register_hot_key(*hot_key.value());
      if (taken.ok()) {
        registered = hot_key.value();
      } else {
        loaded.error = "Opening shortcut is unavailable: " + taken.error();
      }
    }
  }
  return std::make_shared<ShortcutController>(std::move(settings_path), std::move(service),
                                              std::move(loaded.preferences), std::move(loaded.error),
                                              registered);
}

// Registers nothing itself: `registered` must already be held at the service. It is copied rather
// than moved, so the identifier can still be derived from it in the last initialiser.
ShortcutController::ShortcutController(std::filesystem::path settings_path,
                                       std::shared_ptr<platform::HotKeyService> service,
                                       contracts::ShortcutPreferences preferences,
                                       std::optional<std::string> last_error,
                                       std::optional<HotKey> registered)
    : settings_path_(std::move(settings_path)),
      service_(std::move(service)),
      preferences_(std::move(preferences)),
      last_error_(std::move(last_error)),
      registered_(registered),
      registered_identifier_(identifier_of(registered)) {}

Result<contracts::DesktopSettings, std::string> ShortcutController::update(
    const contracts::ShortcutPreferences& requested, ShortcutBackend& backend) {
  // Held throughout, waits for the service included: a key press reads only the identifier.
  std::lock_guard lock(mutex_);
  // Publishes on every way out, early error returns included. Being declared after the lock, it is
  // destroyed first, so the identifier is stored while the mutex is still held. Until then a press
  // is compared with the previous identifier, even if the new hot key is already registered.
  struct PublishIdentifier {
    ShortcutController& self;
    ~PublishIdentifier() { self.registered_identifier_ = identifier_of(self.registered_); }
  } publish{*this};

  TARNWICK_ASSIGN_OR_RETURN(const std::optional<HotKey> next, parse(requested));
  contracts::ShortcutPreferences p = requested;
  // Calling value() without a check is sound because parse has already accepted this same text,
  // enabled or not. The canonical spelling is what gets saved and shown.
  if (p.open_shortcut) p.open_shortcut = platform::canonical_text(read_shortcut(*p.open_shortcut).value());
  const std::optional<HotKey> old = registered_;

  // Equal covers the same hot key as well as none on both sides, such as editing the text of a
  // disabled shortcut. The service has nothing to change then, and only the file is written.
  if (next == old) {
    TARNWICK_TRY(backend.save(settings_path_, p));
  } else {
    if (next) {
      // Registration comes before the save, so a hot key the service refuses leaves the file
      // untouched.
      auto taken = service_->register_hot_key(*next);
      if (!taken.ok()) return err("Could not register shortcut; it may already be in use: " + taken.error());
    }
    // The old hot key is still registered at this point, so a failed save has only the new one to
    // give back.
    if (auto saved = backend.save(settings_path_, p); !saved.ok()) {
      if (next) TARNWICK_TRY(backend.unregister(*service_, *next));
      return err(std::move(saved).error());
    }
    if (old) {
      if (auto released = backend.unregister(*service_, *old); !released.ok()) {
        // Both steps are tried; the user is told to look again when either fails.
        const bool saved_back = backend.save(settings_path_, preferences_).ok();
        const bool released_next = !next || backend.unregister(*service_, *next).ok();
        if (!saved_back || !released_next) last_error_ = std::string(kRollbackIncomplete);
        return err(std::move(released).error());
      }
    }
  }
  preferences_ = std::move(p);
  registered_ = next;
  last_error_.reset();
  return snapshot_locked();
}

// The caller must hold mutex_. update uses this form because std::mutex is not recursive, and
// calling snapshot() there would lock it twice.
contracts::DesktopSettings ShortcutController::snapshot_locked() const {
  contracts::DesktopSettings settings;
  settings.open_shortcut = preferences_.open_shortcut;
  settings.shortcut_enabled = preferences_.enabled;
  // Active follows the registration, not the preference, so a shortcut can be enabled and inactive
  // when start-up could not register it.
  settings.shortcut_active = registered_.has_value();
  if (last_error_) settings.shortcut_error = contracts::UserMessage("error.shortcut", *last_error_);
  settings.platform = "macos";
  settings.development_build = false;
  settings.privacy_policy_url = std::string(website::kPrivacyPolicyEnglish);
  return settings;
}

// Waits for a running update to finish, so it does not return a half-changed state.
contracts::DesktopSettings ShortcutController::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_locked();
}

Result<contracts::DesktopSettings, std::string> desktop_settings(std::string_view calling_window,
                                                                 const ShortcutController& controller) {
  if (calling_window != "main" && calling_window != "settings") return err(std::string(kWindowRefused));
  return controller.snapshot();
}

}  // namespace tarnwick::desktop_shortcut
