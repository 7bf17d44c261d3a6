#include "webview/gtk/status_tray.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tarnwick::webview {

namespace {

// An indicator without the library's XEmbed fallback; the tray's own GtkStatusIcon stands in.
struct TarnwickIndicator {
  AppIndicator parent;
};
struct TarnwickIndicatorClass {
  AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(TarnwickIndicator, tarnwick_indicator, APP_INDICATOR_TYPE)

void tarnwick_indicator_class_init(TarnwickIndicatorClass* klass) {
  klass->parent_class.fallback = nullptr;
  klass->parent_class.unfallback = nullptr;
}

void tarnwick_indicator_init(TarnwickIndicator*) {}

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// A template icon (black, its shape in the alpha) as a light shape with a dark rim one pixel wide:
// it stays visible on a dark panel and on a light one, whatever the host does with it.
Icon contrasting(const Icon& shape) {
  constexpr std::uint8_t kLight[3] = {0xf6, 0xf5, 0xf4};
  constexpr std::uint8_t kDark[3] = {0x24, 0x24, 0x24};
  constexpr double kRimOpacity = 0.85;
  const int w = static_cast<int>(shape.width);
  const int h = static_cast<int>(shape.height);
  auto alpha = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0.0;
    return shape.rgba[(static_cast<std::size_t>(y) * w + x) * 4 + 3] / 255.0;
  };
  Icon out{shape.width, shape.height, std::vector<std::uint8_t>(shape.rgba.size(), 0)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double a = alpha(x, y);
      double rim = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) rim = std::max(rim, alpha(x + dx, y + dy));
      }
      rim *= kRimOpacity;
      const double total = a + rim * (1 - a);
      std::uint8_t* px = &out.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      if (total <= 0) continue;
      for (int c = 0; c < 3; ++c) {
        px[c] = static_cast<std::uint8_t>((kLight[c] * a + kDark[c] * rim * (1 - a)) / total + 0.5);
      }
      px[3] = static_cast<std::uint8_t>(total * 255 + 0.5);
    }
  }
  return out;
}

// Whether the XEmbed tray of the screen announces the colours its icons are to be drawn in; GTK
// then draws a symbolic icon in them.
bool tray_announces_colours() {
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr || !GDK_IS_X11_SCREEN(screen)) return false;
  GdkDisplay* display = gdk_screen_get_display(screen);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string selection =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  const Window manager =
      XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str()));
  if (manager == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int status = XGetWindowProperty(
      x, manager, gdk_x11_get_xatom_by_name_for_display(display, "_NET_SYSTEM_TRAY_COLORS"), 0, 12, False,
      XA_CARDINAL, &type, &format, &count, &after, &data);
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  if (data != nullptr) XFree(data);
  return !failed && status == Success && type == XA_CARDINAL && format == 32 && count >= 3;
}

std::string text_of(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

// The indicator library (ayatana 0.5.92) races itself: a new indicator asks for its session-bus
// connection and starts watching the tray host's name at the same moment, and when a host is
// already there the watch may answer first (its answer is one bus round trip behind the
// connection's, which a busy thread pool can delay). The library then makes its host proxy
// without a connection (GLib's critical "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION
// (connection)' failed") and the item never reaches the tray. So both answers go to a main
// context of the indicator's own, which the main loop serves only every kIndicatorServiceMillis:
// by its first turn both first answers are in, and one turn hands out all that is ready, the
// connection with them, before the round trip the watch still needs.
constexpr guint kIndicatorServiceMillis = 250;

struct StatusTray::Shown {
  std::shared_ptr<StatusItem> model;
  GtkWidget* menu = nullptr;
  AppIndicator* indicator = nullptr;
  GMainContext* indicator_context = nullptr;  // where the indicator's bus answers arrive
  guint indicator_service = 0;                // the main loop's timer that serves that context
  GtkStatusIcon* fallback = nullptr;
  IconFiles files;  // of the icon shown now
};

StatusTray::StatusTray(std::FILE* notices, MenuBuilder build_menu)
    : notices_(notices), build_menu_(std::move(build_menu)), self_(std::make_shared<StatusTray*>(this)) {}

StatusTray::~StatusTray() {
  self_.reset();
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  watcher_vanished();
  for (auto& shown : shown_) {
    if (shown->indicator != nullptr) {
      g_source_remove(shown->indicator_service);
      g_object_unref(shown->indicator);
      while (g_main_context_iteration(shown->indicator_context, FALSE)) {
      }
      g_main_context_unref(shown->indicator_context);
    }
    drop_fallback(*shown);
    if (shown->menu != nullptr) {
      gtk_widget_destroy(shown->menu);
      g_object_unref(shown->menu);
    }
    for (const auto* file : {&shown->files.plain, &shown->files.symbolic}) {
      if (!file->empty()) g_remove(file->c_str());
    }
  }
  if (!icon_dir_.empty()) {
    g_rmdir((icon_dir_ + "/symbolic").c_str());
    g_rmdir(icon_dir_.c_str());
  }
}

Result<StatusTray::IconFiles> StatusTray::write_icon(const Icon& icon, bool is_template) {
  if (!icon.valid()) return err(Error("the status icon is not a valid image"));
  if (icon_dir_.empty()) {
    GError* error = nullptr;
    gchar* dir = g_dir_make_tmp("tarnwick-icons-XXXXXX", &error);
    if (dir == nullptr) return err(Error("the status icon could not be stored: " + text_of(error)));
    icon_dir_ = dir;
    g_free(dir);
    // Symbolic files live apart: a host that looks the name up in the folder would take them
    // before the plain ones and draw them black.
    if (g_mkdir((icon_dir_ + "/symbolic").c_str(), 0700) != 0) {
      // Forgotten, so that the next icon tries anew rather than writing into a half-made folder.
      g_rmdir(icon_dir_.c_str());
      icon_dir_.clear();
      return err(Error("the status icon could not be stored: the icon folder could not be made"));
    }
  }
  const std::string name = "status-" + std::to_string(++icon_serial_);
  IconFiles files{name, icon_dir_ + "/" + name + ".png", {}};
  std::vector<std::pair<std::string, const Icon*>> writes;
  const Icon plain = is_template ? contrasting(icon) : icon;
  writes.emplace_back(files.plain, &plain);
  if (is_template) {
    files.symbolic = icon_dir_ + "/symbolic/" + name + ".symbolic.png";
    writes.emplace_back(files.symbolic, &icon);
  }
  for (const auto& [path, image] : writes) {
    GBytes* pixels = g_bytes_new(image->rgba.data(), image->rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image->width),
                                  static_cast<int>(image->height), static_cast<int>(image->width * 4));
    g_bytes_unref(pixels);
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      for (const auto& written : writes) g_remove(written.first.c_str());
      return err(Error("the status icon could not be stored: " + text_of(error)));
    }
  }
  last_icon_path_ = files.plain;
  return files;
}

void StatusTray::show_fallback_icon(Shown& shown) {
  if (shown.fallback == nullptr) return;
  // The tray's own colours, when it announces them, through GTK's drawing of a symbolic icon;
  // otherwise the shape that shows on any panel.
  const std::string& path =
      tray_colours_ && !shown.files.symbolic.empty() ? shown.files.symbolic : shown.files.plain;
  if (path.empty()) return;
  GFile* file = g_file_new_for_path(path.c_str());
  GIcon* gicon = g_file_icon_new(file);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_from_gicon(shown.fallback, gicon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(gicon);
  g_object_unref(file);
}

void StatusTray::update(Shown& shown, const StatusItem& model) {
  auto written = write_icon(model.icon(), model.icon_is_template());
  const std::string tooltip = model.tooltip().value_or("");
  if (written.ok()) {
    // The files of the icon shown until now go once both views have the new one.
    const IconFiles old = std::exchange(shown.files, std::move(written).value());
    if (shown.indicator != nullptr)
      app_indicator_set_icon_full(shown.indicator, shown.files.name.c_str(), tooltip.c_str());
    show_fallback_icon(shown);
    for (const auto* stale : {&old.plain, &old.symbolic}) {
      if (!stale->empty()) g_remove(stale->c_str());
    }
  } else {
    if (notices_ != nullptr) {
      std::fprintf(notices_, "Could not show the status icon: %s\n", written.error().message.c_str());
    }
  }
  if (shown.fallback != nullptr) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(shown.fallback, tooltip.empty() ? nullptr : tooltip.c_str());
    gtk_status_icon_set_title(shown.fallback, tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  if (shown.indicator != nullptr) {
    app_indicator_set_title(shown.indicator, tooltip.c_str());
    app_indicator_set_label(shown.indicator, model.title().value_or("").c_str(), "");
  }
}

void StatusTray::make_indicator(Shown& shown) {
  if (shown.indicator != nullptr) return;
  shown.indicator_context = g_main_context_new();
  g_main_context_push_thread_default(shown.indicator_context);
  shown.indicator = APP_INDICATOR(g_object_new(
      tarnwick_indicator_get_type(), "id", shown.model->id().c_str(), "category", "ApplicationStatus",
      "icon-name", shown.files.name.c_str(), "icon-theme-path", icon_dir_.c_str(), nullptr));
  g_main_context_pop_thread_default(shown.indicator_context);
  shown.indicator_service = g_timeout_add(
      kIndicatorServiceMillis,
      +[](gpointer served) -> gboolean {
        while (g_main_context_iteration(static_cast<GMainContext*>(served), FALSE)) {
        }
        return G_SOURCE_CONTINUE;
      },
      shown.indicator_context);
  const std::string tooltip = shown.model->tooltip().value_or("");
  app_indicator_set_icon_full(shown.indicator, shown.files.name.c_str(), tooltip.c_str());
  app_indicator_set_title(shown.indicator, tooltip.c_str());
  app_indicator_set_label(shown.indicator, shown.model->title().value_or("").c_str(), "");
  app_indicator_set_menu(shown.indicator, GTK_MENU(shown.menu));
  app_indicator_set_status(shown.indicator, APP_INDICATOR_STATUS_ACTIVE);
}

void StatusTray::follow_host(bool watcher, bool host) {
  watcher_present_ = watcher;
  host_present_ = watcher && host;
  host_known_ = true;
  for (auto& shown : shown_) {
    if (watcher) make_indicator(*shown);
    if (host_present_) {
      drop_fallback(*shown);
    } else {
      make_fallback(*shown);
    }
  }
}

// A watcher names the hosts that show items; without one the indicator shows nowhere. Whether one
// is there is asked when the watcher appears and again whenever it says a host came or went.
void StatusTray::watcher_appeared(GDBusConnection* connection, const gchar* owner) {
  watcher_vanished();
  watcher_bus_ = G_DBUS_CONNECTION(g_object_ref(connection));
  watcher_owner_ = owner;
  host_signals_ = g_dbus_connection_signal_subscribe(
      connection, owner, kWatcher, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
          gpointer data) {
        if (g_strcmp0(signal, "StatusNotifierHostRegistered") != 0 &&
            g_strcmp0(signal, "StatusNotifierHostUnregistered") != 0)
          return;
        if (auto self = static_cast<std::weak_ptr<StatusTray*>*>(data)->lock()) (*self)->ask_host();
      },
      new std::weak_ptr<StatusTray*>(self_),
      +[](gpointer data) { delete static_cast<std::weak_ptr<StatusTray*>*>(data); });
  ask_host();
}

void StatusTray::watcher_vanished() {
  ++host_question_;
  if (watcher_bus_ == nullptr) return;
  if (host_signals_ != 0) g_dbus_connection_signal_unsubscribe(watcher_bus_, host_signals_);
  host_signals_ = 0;
  g_clear_object(&watcher_bus_);
  watcher_owner_.clear();
}

void StatusTray::ask_host() {
  if (watcher_bus_ == nullptr) return;
  struct Question {
    std::weak_ptr<StatusTray*> tray;
    unsigned number;
  };
  g_dbus_connection_call(
      watcher_bus_, watcher_owner_.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Question> question(static_cast<Question*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // A watcher that does not answer is taken to have a host: the item then shows through it
        // alone, never twice.
        bool host = true;
        if (reply != nullptr) {
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(value);
          g_variant_unref(value);
          g_variant_unref(reply);
        }
        g_clear_error(&error);
        auto self = question->tray.lock();
        if (!self || question->number != (*self)->host_question_ || (*self)->watcher_bus_ == nullptr) return;
        (*self)->follow_host(true, host);
      },
      new Question{self_, ++host_question_});
}

// The XEmbed icon is made only while no StatusNotifier host is there, and docks once: GTK docks it
// as it is made, and hiding, showing or naming it (its window class) docks it anew, which GTK
// miscounts (its Gdk-CRITICAL about thawing a toplevel's updates). So it keeps GTK's name.
void StatusTray::make_fallback(Shown& shown) {
  if (shown.fallback != nullptr) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  shown.fallback = gtk_status_icon_new();
  G_GNUC_END_IGNORE_DEPRECATIONS
  // The menu opens under the icon, from a right click and (when asked for) a left one.
  auto popup = +[](GtkStatusIcon* icon, guint button, guint32 time, gpointer data) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(static_cast<Shown*>(data)->menu), nullptr, nullptr, gtk_status_icon_position_menu,
                   icon, button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
  };
  g_signal_connect(shown.fallback, "popup-menu", G_CALLBACK(popup), &shown);
  // A tray that takes the icon may announce its colours; each new tray is asked again.
  g_signal_connect(shown.fallback, "notify::embedded", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                     auto* self = static_cast<StatusTray*>(data);
                     self->tray_colours_ = tray_announces_colours();
                     for (auto& each : self->shown_) self->show_fallback_icon(*each);
                   }),
                   this);
  if (shown.model->menu_on_left_click()) {
    g_signal_connect(shown.fallback, "activate", G_CALLBACK(+[](GtkStatusIcon* icon, gpointer data) {
                       G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                       gtk_menu_popup(GTK_MENU(static_cast<Shown*>(data)->menu), nullptr, nullptr,
                                      gtk_status_icon_position_menu, icon, 0, gtk_get_current_event_time());
                       G_GNUC_END_IGNORE_DEPRECATIONS
                     }),
                     &shown);
  }

  show_fallback_icon(shown);
  const std::string tooltip = shown.model->tooltip().value_or("");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_tooltip_text(shown.fallback, tooltip.empty() ? nullptr : tooltip.c_str());
  gtk_status_icon_set_title(shown.fallback, tooltip.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void StatusTray::drop_fallback(Shown& shown) {
  if (shown.fallback == nullptr) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(shown.fallback, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(shown.fallback);
  shown.fallback = nullptr;
}

Result<void> StatusTray::add(const std::shared_ptr<StatusItem>& item) {
  auto shown = std::make_unique<Shown>();
  shown->model = item;
  shown->menu = build_menu_(item->menu());
  g_object_ref_sink(shown->menu);
  gtk_widget_show_all(shown->menu);

  update(*shown, *item);
  if (shown->files.name.empty()) {
    gtk_widget_destroy(shown->menu);
    g_object_unref(shown->menu);
    return err(Error("the status item could not be created"));
  }
  if (host_known_) {
    if (watcher_present_) make_indicator(*shown);
    if (!host_present_) make_fallback(*shown);
  }
  Shown* raw = shown.get();
  shown_.push_back(std::move(shown));
  item->subscribe([weak = std::weak_ptr<StatusTray*>(self_), raw](const StatusItem& model) {
    if (auto self = weak.lock()) (*self)->update(*raw, model);
  });

  if (watch_id_ == 0) {
    // Called from the main loop: at once with the bus's answer, then on every change. Without a
    // session bus the watcher is "gone" and the XEmbed icon shows.
    watch_id_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection* connection, const gchar*, const gchar* owner, gpointer data) {
          static_cast<StatusTray*>(data)->watcher_appeared(connection, owner);
        },
        +[](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<StatusTray*>(data);
          self->watcher_vanished();
          self->follow_host(false, false);
        },
        this, nullptr);
  }
  return {};
}

}  // namespace tarnwick::webview
