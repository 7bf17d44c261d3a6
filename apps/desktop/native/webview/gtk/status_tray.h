// The GTK backend's status items, shown on either kind of panel tray.
//
// A panel with a StatusNotifier host (registered with the watcher named
// org.kde.StatusNotifierWatcher on the session bus) shows the item through the indicator library; a
// panel with only the classic XEmbed system tray shows it through GtkStatusIcon. The indicator
// library's own XEmbed fallback is not used (it was seen to read past the end of an array): the
// indicator is made without it, and the backend's GtkStatusIcon is shown unless the watcher says a
// host is registered. A watcher alone shows nothing: the indicator is registered with it all the
// same, for a host that comes later. Both open the same menu, on a left click as on a right one.
//
// A template icon (black, its shape in the alpha) is shown light with a dark rim: a StatusNotifier
// host draws the file as it is, and neither it nor many XEmbed trays say what colour their panel
// is, so the icon must show on a dark panel and on a light one alike. An XEmbed tray that announces
// its colours (_NET_SYSTEM_TRAY_COLORS) gets the template as a symbolic icon, which GTK draws in
// them. Icons are PNG files in a private temporary folder, a new name for each change, because
// hosts keep what they loaded under a name.
#pragma once

#include <gtk/gtk.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webview/error.h"
#include "webview/menu.h"

namespace tarnwick::webview {

class StatusTray {
 public:
  // Builds the GTK menu of a status item's entries.
  using MenuBuilder = std::function<GtkWidget*(const std::vector<MenuItem::Ptr>&)>;

  // `notices` receives the lines about icons that could not be shown (none: they are dropped).
  StatusTray(std::FILE* notices, MenuBuilder build_menu);
  ~StatusTray();
  StatusTray(const StatusTray&) = delete;
  StatusTray& operator=(const StatusTray&) = delete;

  // Shows the item from now on, on whichever tray is there; follows its later changes.
  Result<void> add(const std::shared_ptr<StatusItem>& item);

  // Whether a StatusNotifier host is registered now (the indicators show, not the XEmbed icons).
  bool notifier_host() const noexcept { return host_present_; }

  // The icon file written last, for tests.
  const std::string& last_icon_path() const noexcept { return last_icon_path_; }

 private:
  struct Shown;
  struct IconFiles {
    std::string name;      // as the indicator host looks it up in the icon folder
    std::string plain;     // the shape that shows on any panel (a template drawn light with a dark rim)
    std::string symbolic;  // a template as it is, for GTK to draw in the tray's colours; else empty
  };

  Result<IconFiles> write_icon(const Icon& icon, bool is_template);
  void show_fallback_icon(Shown& shown);
  void make_fallback(Shown& shown);
  void drop_fallback(Shown& shown);
  void update(Shown& shown, const StatusItem& model);
  void follow_host(bool watcher, bool host);
  void watcher_appeared(GDBusConnection* connection, const gchar* owner);
  void watcher_vanished();
  void ask_host();
  void make_indicator(Shown& shown);

  std::FILE* notices_;
  MenuBuilder build_menu_;
  std::vector<std::unique_ptr<Shown>> shown_;
  std::shared_ptr<StatusTray*> self_;  // listeners hold it weakly
  std::string icon_dir_;
  unsigned icon_serial_ = 0;
  std::string last_icon_path_;
  guint watch_id_ = 0;
  GDBusConnection* watcher_bus_ = nullptr;  // while the watcher is on the bus
  std::string watcher_owner_;               // its unique name, which sends its signals
  guint host_signals_ = 0;                  // its signals that a host came or went
  unsigned host_question_ = 0;              // the latest question for its host; older answers are stale
  bool watcher_present_ = false;
  bool host_present_ = false;
  bool host_known_ = false;
  bool tray_colours_ = false;  // the XEmbed tray announces its colours
};

}  // namespace tarnwick::webview
