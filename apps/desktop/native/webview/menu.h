// Menus and the status item as the application sees them: shared handles whose text, enabled
// and checked state can change after they are shown. Backends subscribe to the changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::webview {

enum class PredefinedItem {
  HideOthers,
  ShowAll,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  CloseWindow,
  Minimize,
  Maximize,
};

enum class MenuItemKind { Normal, Check, Predefined, Separator, Submenu };

class MenuItem {
 public:
  using Ptr = std::shared_ptr<MenuItem>;
  using Listener = std::function<void(const MenuItem&)>;

  static Ptr normal(std::string id, std::string text, bool enabled = true,
                    std::optional<std::string> accelerator = std::nullopt);
  static Ptr check(std::string id, std::string text, bool enabled, bool checked,
                   std::optional<std::string> accelerator = std::nullopt);
  // A system action; without a text it keeps the system's own.
  static Ptr predefined(PredefinedItem action, std::optional<std::string> text = std::nullopt);
  static Ptr separator();
  static Ptr submenu(std::string text, bool enabled, std::vector<Ptr> items);

  MenuItemKind kind() const noexcept { return kind_; }
  const std::string& id() const noexcept { return id_; }
  PredefinedItem action() const noexcept { return action_; }
  const std::optional<std::string>& accelerator() const noexcept { return accelerator_; }
  const std::vector<Ptr>& items() const noexcept { return items_; }

  std::string text() const;
  bool enabled() const;
  bool checked() const;
  // Setters notify the subscribed backends; call them on the main thread.
  void set_text(std::string text);
  void set_enabled(bool enabled);
  void set_checked(bool checked);

  void subscribe(Listener listener);

  MenuItem(MenuItemKind kind, std::string id, std::string text, bool enabled, bool checked,
           std::optional<std::string> accelerator, PredefinedItem action, std::vector<Ptr> items);

 private:
  void changed();

  const MenuItemKind kind_;
  const std::string id_;
  const std::optional<std::string> accelerator_;
  const PredefinedItem action_;
  const std::vector<Ptr> items_;
  mutable std::mutex mutex_;
  std::string text_;
  bool enabled_;
  bool checked_;
  std::vector<Listener> listeners_;
};

// The system's text and shortcut of a predefined item.
std::string default_text(PredefinedItem action);
std::optional<std::string> default_accelerator(PredefinedItem action);

// The application menu: its submenus in order, one of them the Window menu and one the Help menu.
struct MenuBar {
  std::vector<MenuItem::Ptr> submenus;
  MenuItem::Ptr window_menu;
  MenuItem::Ptr help_menu;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom

  bool valid() const noexcept {
    return width > 0 && height > 0 && rgba.size() == std::size_t{width} * height * 4;
  }
};

struct StatusItemConfig {
  std::string id;
  Icon icon;
  bool icon_is_template = false;
  std::vector<MenuItem::Ptr> menu;
  bool menu_on_left_click = true;
};

class StatusItem {
 public:
  using Listener = std::function<void(const StatusItem&)>;

  explicit StatusItem(StatusItemConfig config);

  const std::string& id() const noexcept { return id_; }
  const std::vector<MenuItem::Ptr>& menu() const noexcept { return menu_; }
  bool menu_on_left_click() const noexcept { return menu_on_left_click_; }

  std::optional<std::string> title() const;
  std::optional<std::string> tooltip() const;
  Icon icon() const;
  bool icon_is_template() const;
  // Setters notify the backend; call them on the main thread.
  void set_title(std::optional<std::string> title);
  void set_tooltip(std::optional<std::string> tooltip);
  void set_icon(Icon icon, bool is_template);

  void subscribe(Listener listener);

 private:
  void changed();

  const std::string id_;
  const std::vector<MenuItem::Ptr> menu_;
  const bool menu_on_left_click_;
  mutable std::mutex mutex_;
  std::optional<std::string> title_;
  std::optional<std::string> tooltip_;
  Icon icon_;
  bool template_;
  std::vector<Listener> listeners_;
};

}  // namespace tarnwick::webview
