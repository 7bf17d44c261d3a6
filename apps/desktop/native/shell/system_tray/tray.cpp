/*
 * Builds the status item, its menu and the menu bar, and later keeps their texts and states in
 * step with the capture state, the vault session and the language. setup() makes the entries that
 * change later mostly through MenuBuilder, which files them in TrayControls by the kind of refresh
 * they need, and then registers that record as application state. update_capture() and
 * update_lock_items() find the entries there, so they need not know which menu an entry belongs
 * to.
 */
#include "shell/system_tray/tray.h"

#include <memory>
#include <optional>
#include <string>

#include "localization/text.h"
#include "shell/shell_support.h"
#include "shell/system_tray/status_icons.h"

namespace tarnwick::system_tray {
namespace {

using webview::MenuItem;
using webview::PredefinedItem;

// Makes the menu entries, each with its key's text in the locale in use, and keeps every one
// that carries a catalog text.
class MenuBuilder {
 public:
  explicit MenuBuilder(std::string locale) : locale_(std::move(locale)) {}

  MenuItem::Ptr item(std::string_view id, std::string_view key, std::optional<std::string> accelerator = {}) {
    auto made = MenuItem::normal(std::string(id), text(key), true, std::move(accelerator));
    // The key is kept as a view, not as a copy, so its characters must outlive the controls;
    // setup() passes string literals.
    controls.items.emplace_back(made, key);
    return made;
  }
  MenuItem::Ptr group(std::string_view key, std::vector<MenuItem::Ptr> entries) {
    auto made = MenuItem::submenu(text(key), true, std::move(entries));
    controls.submenus.emplace_back(made, key);
    return made;
  }
  MenuItem::Ptr preset(PredefinedItem action, std::string_view key) {
    auto made = MenuItem::predefined(action, text(key));
    controls.predefined.emplace_back(made, key);
    return made;
  }
  MenuItem::Ptr lock_item() {
    // Made through item(), so the entry is in two lists: items refreshes its text and lock_items
    // its enabled state. It stays disabled until update_lock_items() is called with true.
    auto made = item("lock-vault", "native.lockVault");
    made->set_enabled(false);
    controls.lock_items.push_back(made);
    return made;
  }
  MenuItem::Ptr capture_item() {
    // Not added to items, because update_capture() sets the text of these entries together with
    // their check mark and enabled state.
    auto made = MenuItem::check("capture-toggle", text("native.captureClipboard"), false, false);
    controls.capture_items.push_back(made);
    return made;
  }

  // Filled by the methods above and moved out by setup() once the menu bar is set.
  TrayControls controls;

 private:
  std::string text(std::string_view key) const { return localization::text(locale_, key); }
  const std::string locale_;
};

bool vault_unlocked(webview::Application& app) {
  auto runtime = app.state().get<vault_runtime::VaultRuntime>();
  // A missing runtime counts as locked.
  return runtime && runtime->unlocked_at_current_epoch();
}

}  // namespace

CaptureState capture_state(const vault_runtime::VaultRuntime& runtime) {
  // The values must stay in the order of CaptureState's members; two swapped bools would still
  // compile.
  return CaptureState{runtime.capturing(), runtime.capture_available(), runtime.capture_issue(),
                      runtime.capture_initialization_pending()};
}

CaptureState runtime_capture_state(webview::Application& app) {
  auto runtime = app.state().get<vault_runtime::VaultRuntime>();
  return runtime ? capture_state(*runtime) : CaptureState{};
}

webview::Result<void> setup(webview::Application& app) {
  // The builder keeps this one locale for the whole build; a later language change reaches the
  // entries through update_capture().
  MenuBuilder build(shell::locale(app));
  auto separator = [] { return MenuItem::separator(); };

  auto open = build.item("open", "native.history");
  auto capture = build.capture_item();
  auto lock = build.lock_item();
  // Shows text and is not for choosing, so it is disabled. Its text is empty until the first
  // update_capture(), which adds the state word.
  auto status_line = MenuItem::normal("status", "", false);
  build.controls.status_line = status_line;
  auto settings = build.item("settings", "native.settings");
  auto about = build.item("about", "updates.about");
  auto check_updates = build.item("check-updates", "native.checkUpdates");
  auto quit = build.item("quit", "native.quit");
  std::vector<MenuItem::Ptr> status_menu = {open,          separator(), capture,  lock,
                                            status_line,   separator(), settings, about,
                                            check_updates, separator(), quit};

  // The menu bar has entries of its own under the identifiers of the status menu. A changed text
  // key or identifier has to be changed in both sets; the accelerators are given in this one
  // alone.
  auto product_about = build.item("about", "updates.about");
  auto product_settings = build.item("settings", "native.settings", "CmdOrCtrl+,");
  auto product_updates = build.item("check-updates", "native.checkUpdates");
  auto product_quit = build.item("quit", "native.quit", "CmdOrCtrl+Q");
  auto hide = build.item("hide", "native.hideApp", "CmdOrCtrl+H");
  auto hide_others = build.preset(PredefinedItem::HideOthers, "native.hideOthers");
  auto show_all = build.preset(PredefinedItem::ShowAll, "native.showAll");
  // The product's own submenu keeps its name in every language.
  auto product = MenuItem::submenu(app.context().product_name, true,
                                   {product_about, separator(), product_settings, product_updates,
                                    separator(), hide, hide_others, show_all, separator(), product_quit});

  auto undo = build.preset(PredefinedItem::Undo, "native.undo");
  auto redo = build.preset(PredefinedItem::Redo, "native.redo");
  auto cut = build.preset(PredefinedItem::Cut, "native.cut");
  auto copy = build.preset(PredefinedItem::Copy, "native.copy");
  auto paste = build.preset(PredefinedItem::Paste, "native.paste");
  auto select_all = build.preset(PredefinedItem::SelectAll, "native.selectAll");
  auto edit = build.group("native.editMenu", {undo, redo, separator(), cut, copy, paste, select_all});

  auto clipboard_open = build.item("open", "native.history");
  auto clipboard_capture = build.capture_item();
  auto clipboard_lock = build.lock_item();
  auto clipboard =
      build.group("native.clipboardMenu", {clipboard_open, separator(), clipboard_capture, clipboard_lock});

  auto close_window = build.preset(PredefinedItem::CloseWindow, "native.closeWindow");
  auto minimize = build.preset(PredefinedItem::Minimize, "native.minimize");
  auto zoom = build.preset(PredefinedItem::Maximize, "native.zoom");
  auto window = build.group("native.windowMenu", {close_window, minimize, zoom});

  auto website = build.item("website", "about.website");
  auto privacy = build.item("privacy", "ui.privacyPolicy");
  auto licenses = build.item("licenses", "ui.openSourceLicenses");
  auto help = build.group("native.helpMenu", {website, privacy, licenses});

  TARNWICK_TRY(app.set_menu(webview::MenuBar{{product, edit, clipboard, window, help}, window, help}));
  // Moves the controls out of the builder, so no entry may be built after this line. It has to
  // come before the update_capture() call below, which would otherwise find no controls and leave
  // the status line empty.
  app.state().manage(std::make_shared<TrayControls>(std::move(build.controls)));
  // Without a registered runtime the item keeps this Waiting icon until a later update_capture().
  TARNWICK_TRY(app.create_status_item(webview::StatusItemConfig{
      std::string(kStatusItemId), status_icon(StatusIcon::Waiting), true, std::move(status_menu), true}));
  if (app.state().get<vault_runtime::VaultRuntime>())
    TARNWICK_TRY(update_capture(app, runtime_capture_state(app)));
  return {};
}

webview::Result<void> update_capture(webview::Application& app, const CaptureState& state) {
  // Checked before anything is touched, so a call from another thread changes no part of the
  // display.
  if (!app.on_main_thread()) return err(webview::Error::main_thread_only());
  const std::string locale = shell::locale(app);
  const CaptureIndicator shown = capture_indicator(state, locale);
  // The status item and the controls are looked up separately, so a missing status item does not
  // keep the menu entries from being refreshed.
  if (auto item = app.status_item(kStatusItemId)) {
    item->set_title(std::nullopt);  // only the icon shows in the menu bar
    item->set_icon(status_icon(shown.icon), true);
    item->set_tooltip(shown.tooltip);
  }
  auto controls = app.state().get<TrayControls>();
  if (!controls) return {};
  // These three lists hold the entries whose text depends on nothing but key and locale. The
  // status line is handled further down, as its text also contains the state word.
  for (const auto* kept : {&controls->items, &controls->submenus, &controls->predefined}) {
    for (const auto& [entry, key] : *kept) entry->set_text(localization::text(locale, key));
  }
  for (const auto& entry : controls->capture_items) {
    entry->set_text(localization::text(locale, "native.captureClipboard"));
    entry->set_checked(shown.capture_checked);
    entry->set_enabled(shown.capture_enabled);
  }
  // Asked of the runtime and not taken from `state`, since a CaptureState says nothing about the
  // lock. This way a capture change or a new language also brings the Lock Vault items up to date.
  TARNWICK_TRY(update_lock_items(app, vault_unlocked(app)));
  if (controls->status_line) controls->status_line->set_text(shown.status_line);
  return {};
}

webview::Result<void> update_capture(webview::Application& app, bool capturing, bool available,
                                     const std::optional<contracts::UserMessage>& issue, bool pending) {
  return update_capture(app, CaptureState{capturing, available, issue, pending});
}

webview::Result<void> update_lock_items(webview::Application& app, bool unlocked) {
  if (!app.on_main_thread()) return err(webview::Error::main_thread_only());
  auto controls = app.state().get<TrayControls>();
  if (!controls) return {};
  for (const auto& entry : controls->lock_items) entry->set_enabled(unlocked);
  return {};
}

webview::Result<void> verify_session_menu(webview::Application& app) {
  auto controls = app.state().get<TrayControls>();
  // Two is one item for each menu, as setup() calls lock_item() twice; adding another Lock Vault
  // entry means changing this number as well.
  if (!controls || controls->lock_items.size() != 2)
    return err(webview::Error("Expected both native Lock Vault items."));
  // Both items are set before either is read back, so an item that fails to keep its value when
  // the other is set is noticed too. The sequence ends with false, and the items stay disabled
  // even over an unlocked vault until the next update_lock_items() or update_capture().
  for (const bool enabled : {true, false, true, false}) {
    for (const auto& entry : controls->lock_items) entry->set_enabled(enabled);
    for (const auto& entry : controls->lock_items) {
      if (entry->enabled() != enabled)
        return err(webview::Error("Native Lock Vault items did not follow session state."));
    }
  }
  return {};
}

}  // namespace tarnwick::system_tray
