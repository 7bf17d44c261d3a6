/*
 * Builds menu items and the status item, and passes later changes on to subscribed listeners. The
 * factory functions feed one common constructor with the fields their kind uses and fixed fillers
 * for the rest. Each setter writes under the object's mutex, releases it and calls changed(),
 * which copies the listener list under the lock and runs the copies without it. Listeners receive
 * the object rather than the new value, so they read what they need back through the getters.
 * Subscribing does not replay the present state; a subscriber has to read that itself.
 */
#include "webview/menu.h"

#include <utility>

namespace tarnwick::webview {

// Members are initialized in the order the class declares them, not in the order of the
// parameters; each parameter is moved from once, so neither order can read an emptied string.
MenuItem::MenuItem(MenuItemKind kind, std::string id, std::string text, bool enabled, bool checked,
                   std::optional<std::string> accelerator, PredefinedItem action,
                   std::vector<Ptr> items)
    : kind_(kind),
      id_(std::move(id)),
      accelerator_(std::move(accelerator)),
      action_(action),
      items_(std::move(items)),
      text_(std::move(text)),
      enabled_(enabled),
      checked_(checked) {}

MenuItem::Ptr MenuItem::normal(std::string id, std::string text, bool enabled,
                               std::optional<std::string> accelerator) {
  // Undo is a filler here, as in the other factories that take no action: action() has meaning
  // only when kind() is Predefined, so test the kind first.
  return std::make_shared<MenuItem>(MenuItemKind::Normal, std::move(id), std::move(text), enabled,
                                    false, std::move(accelerator), PredefinedItem::Undo,
                                    std::vector<Ptr>{});
}

MenuItem::Ptr MenuItem::check(std::string id, std::string text, bool enabled, bool checked,
                              std::optional<std::string> accelerator) {
  return std::make_shared<MenuItem>(MenuItemKind::Check, std::move(id), std::move(text), enabled,
                                    checked, std::move(accelerator), PredefinedItem::Undo,
                                    std::vector<Ptr>{});
}

MenuItem::Ptr MenuItem::predefined(PredefinedItem action, std::optional<std::string> text) {
  // The optional is tested for presence, not content: an empty string is kept as the text, and
  // only std::nullopt picks default_text(). CloseWindow without a text becomes "Close Window" with
  // "CmdOrCtrl+W". The id is empty, so action() tells these items apart.
  return std::make_shared<MenuItem>(MenuItemKind::Predefined, "",
                                    text ? std::move(*text) : default_text(action), true, false,
                                    default_accelerator(action), action, std::vector<Ptr>{});
}

MenuItem::Ptr MenuItem::separator() {
  return std::make_shared<MenuItem>(MenuItemKind::Separator, "", "", true, false, std::nullopt,
                                    PredefinedItem::Undo, std::vector<Ptr>{});
}

MenuItem::Ptr MenuItem::submenu(std::string text, bool enabled, std::vector<Ptr> items) {
  // The list of children is const once built, but the children are shared handles, so their own
  // text and state can still change.
  return std::make_shared<MenuItem>(MenuItemKind::Submenu, "", std::move(text), enabled, false,
                                    std::nullopt, PredefinedItem::Undo, std::move(items));
}

std::string MenuItem::text() const {
  // The copy is made while the lock is held; a returned reference would be read after its release,
  // when set_text() may be replacing the string.
  std::lock_guard lock(mutex_);
  return text_;
}
bool MenuItem::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}
bool MenuItem::checked() const {
  std::lock_guard lock(mutex_);
  return checked_;
}

void MenuItem::set_text(std::string text) {
  {
    // The inner scope ends the lock before changed(), which takes the same non-recursive mutex;
    // holding it across the call would deadlock, also in a listener that calls text().
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  changed();
}
void MenuItem::set_enabled(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
  }
  changed();
}
void MenuItem::set_checked(bool checked) {
  {
    std::lock_guard lock(mutex_);
    checked_ = checked;
  }
  changed();
}

void MenuItem::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void MenuItem::changed() {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    // Running a copy lets a listener call subscribe() without invalidating the loop; the newcomer
    // is first called at the next change.
    listeners = listeners_;
  }
  for (auto& l : listeners) l(*this);
}

// A desktop gives closing a window its key; the editing items keep none here, since the web view
// answers those keys itself in the field that has them.
std::optional<std::string> default_accelerator(PredefinedItem action) {
  if (action == PredefinedItem::CloseWindow) return "CmdOrCtrl+W";
  return std::nullopt;
}

std::string default_text(PredefinedItem action) {
  switch (action) {
    case PredefinedItem::HideOthers: return "Hide Others";
    case PredefinedItem::ShowAll: return "Show All";
    case PredefinedItem::Undo: return "Undo";
    case PredefinedItem::Redo: return "Redo";
    case PredefinedItem::Cut: return "Cut";
    case PredefinedItem::Copy: return "Copy";
    case PredefinedItem::Paste: return "Paste";
    case PredefinedItem::SelectAll: return "Select All";
    case PredefinedItem::CloseWindow: return "Close Window";
    case PredefinedItem::Minimize: return "Minimize";
    case PredefinedItem::Maximize: return "Zoom";
  }
  // Reached only for a value outside the enumerators, since every one of them returns above.
  return "";
}

// Title and tooltip are not part of the configuration: both start as std::nullopt until their
// setters run.
StatusItem::StatusItem(StatusItemConfig config)
    : id_(std::move(config.id)),
      menu_(std::move(config.menu)),
      menu_on_left_click_(config.menu_on_left_click),
      icon_(std::move(config.icon)),
      template_(config.icon_is_template) {}

std::optional<std::string> StatusItem::title() const {
  std::lock_guard lock(mutex_);
  return title_;
}
std::optional<std::string> StatusItem::tooltip() const {
  std::lock_guard lock(mutex_);
  return tooltip_;
}
Icon StatusItem::icon() const {
  std::lock_guard lock(mutex_);
  // This copies the whole pixel buffer, for example 4096 bytes for a 32 by 32 icon, so keep the
  // result instead of calling it repeatedly.
  return icon_;
}
bool StatusItem::icon_is_template() const {
  std::lock_guard lock(mutex_);
  return template_;
}

void StatusItem::set_title(std::optional<std::string> title) {
  {
    std::lock_guard lock(mutex_);
    title_ = std::move(title);
  }
  changed();
}
void StatusItem::set_tooltip(std::optional<std::string> tooltip) {
  {
    std::lock_guard lock(mutex_);
    tooltip_ = std::move(tooltip);
  }
  changed();
}
void StatusItem::set_icon(Icon icon, bool is_template) {
  {
    std::lock_guard lock(mutex_);
    // Image and template flag change under one lock with one notification, so no listener is
    // called between the two writes.
    icon_ = std::move(icon);
    template_ = is_template;
  }
  changed();
}

void StatusItem::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void StatusItem::changed() {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = listeners_;
  }
  for (auto& l : listeners) l(*this);
}

}  // namespace tarnwick::webview
