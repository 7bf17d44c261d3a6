#include "webview/gtk/gtk_application.h"

#include <glib-unix.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/hex.h"
#include "common/secret.h"
#include "webview/gtk/page_arguments.h"
#include "webview/gtk/status_tray.h"
#include "webview/ipc_script.h"

namespace tarnwick::webview {

namespace {

const std::string kPagePrefix = std::string(kOrigin) + "/";

bool is_app_uri(const char* uri) {
  return uri != nullptr && std::strncmp(uri, kPagePrefix.c_str(), kPagePrefix.size()) == 0;
}

// "CmdOrCtrl+Shift+," -> "<Primary><Shift>comma"
std::string gtk_accelerator(const std::string& accel) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto plus = accel.find('+', start);
    if (plus == std::string::npos || plus == accel.size() - 1) break;
    const std::string mod = accel.substr(start, plus - start);
    if (mod == "CmdOrCtrl" || mod == "CommandOrControl" || mod == "Ctrl" || mod == "Control") {
      out += "<Primary>";
    } else if (mod == "Shift") {
      out += "<Shift>";
    } else if (mod == "Alt" || mod == "Option") {
      out += "<Alt>";
    } else if (mod == "Super" || mod == "Cmd" || mod == "Command") {
      out += "<Super>";
    }
    start = plus + 1;
  }
  std::string key = accel.substr(start);
  if (key == ",")
    key = "comma";
  else if (key == ".")
    key = "period";
  else if (key.size() == 1)
    key[0] = static_cast<char>(g_ascii_tolower(key[0]));
  return out + key;
}

// Weak handle to a widget for listeners that may outlive it.
using WidgetCell = std::shared_ptr<GtkWidget*>;
WidgetCell watch(GtkWidget* widget) {
  auto cell = std::make_shared<GtkWidget*>(widget);
  auto* heap = new WidgetCell(cell);
  g_signal_connect_data(
      widget, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer data) { **static_cast<WidgetCell*>(data) = nullptr; }), heap,
      +[](gpointer data, GClosure*) { delete static_cast<WidgetCell*>(data); }, GConnectFlags(0));
  return cell;
}

struct Alive {
  GtkWebviewApplication::Impl* impl;
};

}  // namespace

struct GtkWebviewApplication::Impl {
  struct Window {
    std::string label;
    std::string channel_key;  // see ipc_script.h
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    // The menu bar sits in a strip that never asks for width, so a long menu cannot widen a
    // window past its page; the strip's height is added to the window instead.
    GtkWidget* menu_strip = nullptr;
    int menu_height = 0;
    // The application's menu bar sits in its resizable windows only (the main window): a fixed
    // panel such as settings, about or updates is drawn for exactly its size and keeps only the
    // menu's shortcuts, as a panel of a desktop whose menu bar is the application's would.
    bool menu_bar = true;
    WebKitWebView* view = nullptr;
    std::optional<Size> max_size;
    int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;  // what the window manager may offer
    // Where the window was when it was last hidden: the window manager would otherwise place
    // it anew when it is shown again.
    std::optional<std::pair<int, int>> position;
    GtkAccelGroup* accels = nullptr;
    Impl* impl = nullptr;
  };

  GtkWebviewApplication& app;
  std::shared_ptr<Alive> alive;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::set<std::string> hidden_by_app;
  MenuBar menu;
  bool has_menu = false;
  bool pass_pending = false;
  ActivationPolicy policy = ActivationPolicy::Regular;
  // The window that had the focus last, brought forward last on a reopen.
  std::string last_focused;
  // While a later start is handled as a reopen: the user time of that start, so that the window
  // manager's focus-stealing prevention sees the windows come forward for the user's action.
  std::optional<guint32> reopen_time;

  explicit Impl(GtkWebviewApplication& a) : app(a), alive(std::make_shared<Alive>(Alive{this})) {}

  ~Impl() {
    alive->impl = nullptr;
    auto remaining = std::move(windows);
    for (auto& [label, w] : remaining) {
      g_signal_handlers_disconnect_by_data(w->window, w.get());
      gtk_widget_destroy(w->window);
    }
    tray.reset();
    if (web_context) g_object_unref(web_context);
  }

  Window* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // Idle callbacks hold a weak reference, so a source that fires after teardown does nothing.
  template <typename F>
  void idle(int priority, F fn) {
    struct Call {
      std::weak_ptr<Alive> alive;
      F fn;
    };
    g_idle_add_full(
        priority,
        +[](gpointer data) -> gboolean {
          auto* call = static_cast<Call*>(data);
          if (auto a = call->alive.lock(); a && a->impl) call->fn(*a->impl);
          return G_SOURCE_REMOVE;
        },
        new Call{alive, std::move(fn)}, +[](gpointer data) { delete static_cast<Call*>(data); });
  }

  // The end of a loop pass, after every pending event of higher priority was handled.
  void schedule_pass() {
    if (pass_pending) return;
    pass_pending = true;
    idle(G_PRIORITY_LOW, [](Impl& self) {
      self.pass_pending = false;
      self.app.end_of_pass();
    });
  }

  // --- The app scheme ---
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const EmbeddedAsset* asset = nullptr;
    if (is_app_uri(uri) && method != nullptr && std::strcmp(method, "GET") == 0) {
      std::string path(uri + kPagePrefix.size() - 1);
      path = path.substr(0, path.find_first_of("?#"));
      if (path == "/") path = "/index.html";
      asset = self->app.context().assets.find(path);
    }
    std::string body;
    guint status = 404;
    const char* reason = "Not Found";
    std::string type = "text/plain";
    if (asset != nullptr) {
      auto inflated = inflate(*asset);
      if (inflated.ok()) {
        body = std::move(inflated).value();
        status = 200;
        reason = "OK";
        type = std::string(mime_type(asset->key));
      } else {
        status = 500;
        reason = "Internal Server Error";
      }
    }
    const auto size = static_cast<gint64>(body.size());
    GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), body.size()), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                self->app.context().content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  Result<void> init() {
    // Website data (cookies, storage, caches, HSTS) stays in memory: a persistent context writes
    // its stores to disk even when every view in it is ephemeral.
    web_context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string scheme(kScheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &Impl::serve, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // Module scripts are fetched in CORS mode; without this the page's own script never loads.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return {};
  }

  // --- IPC ---
  // The call id that follows the channel key, up to the space before the envelope.
  static std::optional<std::string> call_id(std::string_view& rest) {
    const auto space = rest.find(' ');
    if (space == std::string_view::npos || space == 0 || space > kMaxCallIdLength) return std::nullopt;
    const std::string_view id = rest.substr(0, space);
    for (const char c : id) {
      if (!g_ascii_isxdigit(c) && c != '-') return std::nullopt;
    }
    rest.remove_prefix(space + 1);
    return std::string(id);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = w->impl;
    // Only the app's own pages may call the native side, and only from their main frame.
    if (!is_app_uri(webkit_web_view_get_uri(w->view)) || !jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, "The message was refused.");
      return TRUE;
    }
    gchar* raw = jsc_value_to_string(value);
    const std::string_view text = raw != nullptr ? std::string_view(raw) : std::string_view();
    const std::string_view key = w->channel_key;
    const bool keyed = text.size() >= key.size() && CRYPTO_memcmp(text.data(), key.data(), key.size()) == 0;
    std::string_view rest = keyed ? text.substr(key.size()) : std::string_view();
    const auto id = keyed ? call_id(rest) : std::nullopt;
    SecretString message(id ? rest : std::string_view());
    if (raw != nullptr) {
      secure_wipe(raw, std::strlen(raw));
      g_free(raw);
    }
    if (!id) {
      webkit_script_message_reply_return_error_message(reply, "The message was refused.");
      return TRUE;
    }
    // The message's own reply object is left alone: WebKit answers it with undefined once this
    // handler returns, and the answer travels through the page's reply function instead.
    std::weak_ptr<Alive> alive = self->alive;
    self->app.deliver_message(w->label, message.view(),
                              [alive, label = w->label, id = *id](SecretString envelope) {
                                auto a = alive.lock();
                                if (!a || !a->impl) return;
                                if (Window* target = a->impl->find(label))
                                  answer(*target, id, std::move(envelope));
                              });
    self->schedule_pass();
    return TRUE;
  }

  // Calls the page's reply function. The envelope leaves wiping memory only for WebKit's own
  // copies, which it makes before the call returns.
  static void answer(Window& w, const std::string& id, SecretString envelope) {
    if (!is_app_uri(webkit_web_view_get_uri(w.view))) return;
    static const std::string body = "if (typeof window." + std::string(kReplyFunction) +
                                    " === 'function') window." + std::string(kReplyFunction) + "(i, r);";
    GVariant* args = page_arguments({{"i", id}, {"r", envelope.view()}});
    webkit_web_view_call_async_javascript_function(w.view, body.c_str(), -1, args, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
    g_variant_unref(args);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        // about:blank carries no content of its own and is what a fresh frame starts from.
        if (is_app_uri(uri) || (uri != nullptr && std::strcmp(uri, "about:blank") == 0)) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;
    }
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // Only the app's own pages are reported: nothing else ever loads for long enough to matter.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED || !is_app_uri(webkit_web_view_get_uri(view))) return;
    auto* w = static_cast<Window*>(data);
    w->impl->app.page_loaded(w->label);
    w->impl->schedule_pass();
  }

  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  // --- Windows ---
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = w->impl;
    if (self->app.window_close_requested(w->label)) gtk_widget_destroy(w->window);
    self->schedule_pass();
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = w->impl;
    const std::string label = w->label;
    self->hidden_by_app.erase(label);
    auto node = self->windows.extract(label);  // frees the record once this handler returns
    self->app.window_destroyed(label);
    self->schedule_pass();
  }

  // The window manager learns which of its controls the window allows.
  static void on_realize(GtkWidget* widget, gpointer data) {
    auto* w = static_cast<Window*>(data);
    gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(w->functions));
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->impl->last_focused = w->label;
    w->impl->app.window_focus_changed(w->label, true);
    w->impl->schedule_pass();
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->impl->app.window_focus_changed(w->label, false);
    w->impl->schedule_pass();
    return FALSE;
  }

  Result<void> create_window(const WindowConfig& config) {
    auto w = std::make_unique<Window>();
    w->label = config.label;
    w->impl = this;
    std::array<std::uint8_t, kChannelKeyLength / 2> key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
      return err(Error("the IPC channel could not be keyed"));
    }
    w->channel_key = hex::encode(key);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string handler(kMessageHandler);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                                nullptr)) {
      g_object_unref(content);
      return err(Error("the IPC channel could not be registered"));
    }
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(&Impl::on_message), w.get());
    const std::string source = ipc_script(config.label, w->channel_key);
    const std::string allow = kPagePrefix + "*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                           "user-content-manager", content, "is-ephemeral",
                                           config.private_browsing ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // In compositing mode, on an X11 desktop without a compositor, a page that changed while
    // another window covered it (a language change under the settings) shows the page's background
    // there, in place of what it drew, whenever it is uncovered again; our pages need no GPU.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), nullptr);
    g_signal_connect(w->view, "create", G_CALLBACK(&Impl::on_create), nullptr);
    g_signal_connect(w->view, "permission-request", G_CALLBACK(&Impl::on_permission), nullptr);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), w.get());

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->menu_bar = config.resizable;
    gtk_window_set_title(GTK_WINDOW(w->window), shown_title(config.title).c_str());
    // Sizes are the page's: the web view asks for the fixed inner size (or the minimum of a
    // resizable window), and the menu strip's height comes on top of it.
    gtk_window_set_default_size(GTK_WINDOW(w->window), static_cast<int>(config.inner_size.width),
                                static_cast<int>(config.inner_size.height));
    const std::optional<Size> least = config.resizable ? config.min_size : config.inner_size;
    if (least) {
      gtk_widget_set_size_request(GTK_WIDGET(w->view), static_cast<int>(least->width),
                                  static_cast<int>(least->height));
    }
    w->max_size = config.max_size;
    set_max_size(*w);
    gtk_window_set_resizable(GTK_WINDOW(w->window), config.resizable);
    gtk_window_set_deletable(GTK_WINDOW(w->window), config.closable);
    w->functions = GDK_FUNC_MOVE | (config.resizable ? GDK_FUNC_RESIZE : 0) |
                   (config.minimizable ? GDK_FUNC_MINIMIZE : 0) |
                   (config.maximizable ? GDK_FUNC_MAXIMIZE : 0) | (config.closable ? GDK_FUNC_CLOSE : 0);
    g_signal_connect(w->window, "realize", G_CALLBACK(&Impl::on_realize), w.get());
    if (config.centered) gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->window), policy == ActivationPolicy::Accessory);
    const Icon& icon = app.context().default_window_icon;
    if (icon.valid()) {
      GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
      GdkPixbuf* pixbuf =
          gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                    static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
      g_bytes_unref(pixels);
      gtk_window_set_icon(GTK_WINDOW(w->window), pixbuf);
      g_object_unref(pixbuf);
    }
    w->accels = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(w->window), w->accels);
    g_object_unref(w->accels);

    w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(w->window), w->box);
    if (has_menu) attach_menu(*w);
    gtk_box_pack_end(GTK_BOX(w->box), GTK_WIDGET(w->view), TRUE, TRUE, 0);

    g_signal_connect(w->window, "delete-event", G_CALLBACK(&Impl::on_delete), w.get());
    g_signal_connect(w->window, "destroy", G_CALLBACK(&Impl::on_destroy), w.get());
    // After GTK's own handler, which is what updates the window's active state: the handlers
    // of focus events ask whether the application is active and must hear the new answer.
    g_signal_connect_after(w->window, "focus-in-event", G_CALLBACK(&Impl::on_focus_in), w.get());
    g_signal_connect_after(w->window, "focus-out-event", G_CALLBACK(&Impl::on_focus_out), w.get());

    webkit_web_view_load_uri(w->view, (kPagePrefix + config.page).c_str());
    gtk_widget_show_all(w->box);
    Window* raw = w.get();
    windows.emplace(config.label, std::move(w));
    if (config.visible) {
      gtk_widget_show(raw->window);
      if (config.focused) gtk_window_present(GTK_WINDOW(raw->window));
    }
    return {};
  }

  // --- Menus ---
  GtkWidget* menu_widget(const MenuItem::Ptr& item, GtkAccelGroup* accels) {
    GtkWidget* widget = nullptr;
    switch (item->kind()) {
      case MenuItemKind::Separator:
        return gtk_separator_menu_item_new();
      case MenuItemKind::Submenu: {
        widget = gtk_menu_item_new_with_label(item->text().c_str());
        GtkWidget* sub = gtk_menu_new();
        for (const auto& child : item->items()) {
          gtk_menu_shell_append(GTK_MENU_SHELL(sub), menu_widget(child, accels));
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
        break;
      }
      case MenuItemKind::Check:
        widget = gtk_check_menu_item_new_with_label(item->text().c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->checked());
        break;
      case MenuItemKind::Normal:
      case MenuItemKind::Predefined:
        widget = gtk_menu_item_new_with_label(item->text().c_str());
        break;
    }
    gtk_widget_set_sensitive(widget, item->enabled());
    if (accels != nullptr && item->accelerator()) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(gtk_accelerator(*item->accelerator()).c_str(), &key, &mods);
      if (key != 0) {
        gtk_widget_add_accelerator(widget, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
      }
    }
    if (item->kind() != MenuItemKind::Submenu) {
      struct Activation {
        std::weak_ptr<Alive> alive;
        std::weak_ptr<MenuItem> item;
      };
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* a = static_cast<Activation*>(data);
            auto alive = a->alive.lock();
            auto item = a->item.lock();
            if (!alive || !alive->impl || !item) return;
            // A check item's widget toggles itself; the model is the one source of truth.
            if (item->kind() == MenuItemKind::Check && alive->impl->syncing == 0) {
              alive->impl->app.menu_activated(item);
            } else if (item->kind() != MenuItemKind::Check) {
              alive->impl->app.menu_activated(item);
            }
            alive->impl->schedule_pass();
          }),
          new Activation{alive, item},
          +[](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
    }
    auto cell = watch(widget);
    std::weak_ptr<Alive> weak = alive;
    item->subscribe([cell, weak](const MenuItem& model) {
      GtkWidget* w = *cell;
      auto a = weak.lock();
      if (w == nullptr || !a || !a->impl) return;
      ++a->impl->syncing;
      gtk_menu_item_set_label(GTK_MENU_ITEM(w), model.text().c_str());
      gtk_widget_set_sensitive(w, model.enabled());
      if (GTK_IS_CHECK_MENU_ITEM(w)) {
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), model.checked());
      }
      --a->impl->syncing;
      for (auto& [label, window] : a->impl->windows) fit_menu_height(*window);
    });
    return widget;
  }
  int syncing = 0;

  // A window's title as the task list shows it: it names the application, as a window titled
  // only "General" would not.
  std::string shown_title(const std::string& title) const {
    const std::string& product = app.context().product_name;
    if (product.empty() || title.find(product) != std::string::npos) return title;
    return title.empty() ? product : title + " — " + product;
  }

  // The shortcuts of the menu's items, in a window without the menu bar.
  void attach_shortcuts(Window& w) {
    gtk_accel_group_disconnect(w.accels, nullptr);
    std::vector<MenuItem::Ptr> pending(menu.submenus.begin(), menu.submenus.end());
    while (!pending.empty()) {
      const MenuItem::Ptr item = pending.back();
      pending.pop_back();
      if (item->kind() == MenuItemKind::Submenu) {
        pending.insert(pending.end(), item->items().begin(), item->items().end());
        continue;
      }
      if (!item->accelerator()) continue;
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(gtk_accelerator(*item->accelerator()).c_str(), &key, &mods);
      if (key == 0) continue;
      struct Shortcut {
        std::weak_ptr<Alive> alive;
        std::weak_ptr<MenuItem> item;
      };
      GClosure* closure = g_cclosure_new(
          G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) -> gboolean {
            auto* s = static_cast<Shortcut*>(data);
            auto alive = s->alive.lock();
            auto item = s->item.lock();
            if (!alive || !alive->impl || !item || !item->enabled()) return FALSE;
            alive->impl->app.menu_activated(item);
            alive->impl->schedule_pass();
            return TRUE;
          }),
          new Shortcut{alive, item}, +[](gpointer data, GClosure*) { delete static_cast<Shortcut*>(data); });
      gtk_accel_group_connect(w.accels, key, mods, GTK_ACCEL_VISIBLE, closure);
    }
  }

  void attach_menu(Window& w) {
    if (!w.menu_bar) {
      attach_shortcuts(w);
      return;
    }
    if (w.menu_strip != nullptr) gtk_widget_destroy(w.menu_strip);
    GtkWidget* menubar = gtk_menu_bar_new();
    for (const auto& sub : menu.submenus) {
      GtkWidget* top = menu_widget(sub, w.accels);
      if (sub == menu.help_menu) gtk_widget_set_halign(top, GTK_ALIGN_END);
      gtk_menu_shell_append(GTK_MENU_SHELL(menubar), top);
    }
    // A scrolled window whose horizontal policy is external takes its height from the menu bar
    // but asks for no width; the bar is clipped in a window narrower than its items.
    w.menu_strip = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(w.menu_strip), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(w.menu_strip), GTK_SHADOW_NONE);
    GtkWidget* viewport = gtk_viewport_new(nullptr, nullptr);
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
    gtk_container_add(GTK_CONTAINER(viewport), menubar);
    gtk_container_add(GTK_CONTAINER(w.menu_strip), viewport);
    gtk_box_pack_start(GTK_BOX(w.box), w.menu_strip, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(w.box), w.menu_strip, 0);
    gtk_widget_show_all(w.menu_strip);
    fit_menu_height(w);
  }

  // Follows the menu strip's height: a new menu, or labels in a script whose font is taller.
  static void fit_menu_height(Window& w) {
    if (w.menu_strip == nullptr) return;
    int least = 0;
    int natural = 0;
    gtk_widget_get_preferred_height(w.menu_strip, &least, &natural);
    const int grown = natural - w.menu_height;
    w.menu_height = natural;
    set_max_size(w);
    // A fixed window follows its web view's request; a resizable one is grown by hand so that
    // its page keeps the size it had.
    if (grown != 0 && gtk_window_get_resizable(GTK_WINDOW(w.window))) {
      int width = 0;
      int height = 0;
      gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
      gtk_window_resize(GTK_WINDOW(w.window), width, height + grown);
    }
  }

  static void set_max_size(Window& w) {
    if (!w.max_size) return;
    GdkGeometry hints{};
    hints.max_width = static_cast<int>(w.max_size->width);
    hints.max_height = static_cast<int>(w.max_size->height) + w.menu_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MAX_SIZE);
  }

  static void hide_window(Window& w) {
    if (gtk_widget_get_visible(w.window)) {
      int x = 0;
      int y = 0;
      gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
      w.position = std::make_pair(x, y);
    }
    gtk_widget_hide(w.window);
  }

  static void show_window(Window& w) {
    if (!gtk_widget_get_visible(w.window) && w.position) {
      gtk_window_move(GTK_WINDOW(w.window), w.position->first, w.position->second);
    }
    gtk_widget_show(w.window);
  }

  void present(Window& w) const {
    if (reopen_time) {
      gtk_window_present_with_time(GTK_WINDOW(w.window), *reopen_time);
    } else {
      gtk_window_present(GTK_WINDOW(w.window));
    }
  }

  static bool iconified(const Window& w) {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }

  Window* active_window() {
    for (auto& [label, w] : windows) {
      if (gtk_window_is_active(GTK_WINDOW(w->window))) return w.get();
    }
    return nullptr;
  }

  // --- Status item ---
  std::unique_ptr<StatusTray> tray;
  std::FILE* notices = stderr;

  Result<void> create_status_item(const std::shared_ptr<StatusItem>& item) {
    if (!tray) {
      tray = std::make_unique<StatusTray>(notices, [this](const std::vector<MenuItem::Ptr>& entries) {
        GtkWidget* root = gtk_menu_new();
        for (const auto& entry : entries)
          gtk_menu_shell_append(GTK_MENU_SHELL(root), menu_widget(entry, nullptr));
        return root;
      });
    }
    return tray->add(item);
  }
};

GtkWebviewApplication::GtkWebviewApplication(Context context)
    : Application(std::move(context)), impl_(std::make_unique<Impl>(*this)) {}

GtkWebviewApplication::~GtkWebviewApplication() {
  shutdown();
  impl_.reset();
}

Result<std::unique_ptr<GtkWebviewApplication>> GtkWebviewApplication::create(Context context,
                                                                             std::FILE* notices) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return err(Error("GTK could not be initialised: no display is available"));
  }
  std::unique_ptr<GtkWebviewApplication> app(new GtkWebviewApplication(std::move(context)));
  app->impl_->notices = notices;
  TARNWICK_TRY(app->impl_->init());
  return app;
}

Result<void> GtkWebviewApplication::reopen(const std::string& startup_id) {
  // A startup-notification id ends in "_TIME" and the launcher's X server time.
  impl_->reopen_time.reset();
  if (const auto at = startup_id.rfind("_TIME"); at != std::string::npos) {
    const std::string digits = startup_id.substr(at + 5);
    if (!digits.empty() && digits.size() <= 10 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const unsigned long long time = std::stoull(digits);
      if (time <= G_MAXUINT32) impl_->reopen_time = static_cast<guint32>(time);
    }
  }
  // A start without one (from a terminal, a script) is still the user's action, now: a request
  // without a time would be weighed against the user's last input elsewhere, and a window
  // manager's focus-stealing prevention may then leave a minimized window minimized.
  if (!impl_->reopen_time) {
    for (auto& [label, w] : impl_->windows) {
      GdkWindow* gdk = gtk_widget_get_window(w->window);
      if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
        impl_->reopen_time = gdk_x11_get_server_time(gdk);
        break;
      }
    }
  }
  backend_show_application().ignore();
  Impl::Window* last = nullptr;
  for (auto& [label, w] : impl_->windows) {
    if (!gtk_widget_get_visible(w->window)) continue;
    // As a launch of a running application does, a reopen brings its minimized windows back.
    if (Impl::iconified(*w)) gtk_window_deiconify(GTK_WINDOW(w->window));
    if (label == impl_->last_focused) {
      last = w.get();
    } else {
      impl_->present(*w);
    }
  }
  if (last != nullptr) impl_->present(*last);
  auto reopened = reopen_requested();
  impl_->reopen_time.reset();
  // The later start ended without a window of its own: its launch feedback ends here.
  if (!startup_id.empty()) gdk_notify_startup_complete_with_id(startup_id.c_str());
  impl_->schedule_pass();
  return reopened;
}

Result<void> GtkWebviewApplication::backend_create_window(const WindowConfig& config) {
  return impl_->create_window(config);
}

Result<void> GtkWebviewApplication::backend_show(const std::string& label) {
  impl_->hidden_by_app.erase(label);
  Impl::show_window(*impl_->find(label));
  return {};
}

Result<void> GtkWebviewApplication::backend_hide(const std::string& label) {
  Impl::hide_window(*impl_->find(label));
  return {};
}

Result<void> GtkWebviewApplication::backend_unminimize(const std::string& label) {
  gtk_window_deiconify(GTK_WINDOW(impl_->find(label)->window));
  return {};
}

Result<void> GtkWebviewApplication::backend_focus(const std::string& label) {
  impl_->present(*impl_->find(label));
  return {};
}

Result<void> GtkWebviewApplication::backend_set_title(const std::string& label, const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(impl_->find(label)->window), impl_->shown_title(title).c_str());
  return {};
}

Result<bool> GtkWebviewApplication::backend_is_visible(const std::string& label) {
  return gtk_widget_get_visible(impl_->find(label)->window) != FALSE;
}

Result<bool> GtkWebviewApplication::backend_is_minimized(const std::string& label) {
  return Impl::iconified(*impl_->find(label));
}

Result<bool> GtkWebviewApplication::backend_is_focused(const std::string& label) {
  return gtk_window_is_active(GTK_WINDOW(impl_->find(label)->window)) != FALSE;
}

Result<void> GtkWebviewApplication::backend_evaluate_script(const std::string& label,
                                                            const std::string& script) {
  WebKitWebView* view = impl_->find(label)->view;
  if (!is_app_uri(webkit_web_view_get_uri(view)))
    return err(Error("the window does not show the app's page"));
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

Result<void> GtkWebviewApplication::backend_show_application() {
  for (const auto& label : impl_->hidden_by_app) {
    if (auto* w = impl_->find(label)) Impl::show_window(*w);
  }
  impl_->hidden_by_app.clear();
  return {};
}

Result<void> GtkWebviewApplication::backend_hide_application() {
  for (auto& [label, w] : impl_->windows) {
    if (gtk_widget_get_visible(w->window)) {
      impl_->hidden_by_app.insert(label);
      Impl::hide_window(*w);
    }
  }
  return {};
}

Result<bool> GtkWebviewApplication::backend_is_active() { return impl_->active_window() != nullptr; }

Result<void> GtkWebviewApplication::backend_set_activation_policy(ActivationPolicy policy) {
  impl_->policy = policy;
  for (auto& [label, w] : impl_->windows) {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->window), policy == ActivationPolicy::Accessory);
  }
  return {};
}

Result<void> GtkWebviewApplication::backend_set_menu(const MenuBar& menu) {
  impl_->menu = menu;
  impl_->has_menu = true;
  for (auto& [label, w] : impl_->windows) impl_->attach_menu(*w);
  return {};
}

Result<void> GtkWebviewApplication::backend_create_status_item(const std::shared_ptr<StatusItem>& item) {
  return impl_->create_status_item(item);
}

Result<void> GtkWebviewApplication::backend_emit(const std::string& label, const std::string& event,
                                                 const std::string& payload_json) {
  auto* w = impl_->find(label);
  if (!is_app_uri(webkit_web_view_get_uri(w->view))) return {};
  const std::string fn(kEventFunction);
  const std::string body = "if (typeof window." + fn + " === 'function') window." + fn + "(e, p);";
  GVariant* args = page_arguments({{"e", event}, {"p", payload_json}});
  webkit_web_view_call_async_javascript_function(w->view, body.c_str(), -1, args, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
  g_variant_unref(args);
  return {};
}

void GtkWebviewApplication::backend_predefined(PredefinedItem action) {
  Impl::Window* w = impl_->active_window();
  auto edit = [&](const char* command) {
    if (w) webkit_web_view_execute_editing_command(w->view, command);
  };
  switch (action) {
    case PredefinedItem::Undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case PredefinedItem::Redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case PredefinedItem::Cut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case PredefinedItem::Copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case PredefinedItem::Paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case PredefinedItem::SelectAll:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case PredefinedItem::CloseWindow:
      if (w) gtk_window_close(GTK_WINDOW(w->window));
      break;
    case PredefinedItem::Minimize:
      if (w) gtk_window_iconify(GTK_WINDOW(w->window));
      break;
    case PredefinedItem::Maximize:
      if (w) {
        if (gtk_window_is_maximized(GTK_WINDOW(w->window))) {
          gtk_window_unmaximize(GTK_WINDOW(w->window));
        } else {
          gtk_window_maximize(GTK_WINDOW(w->window));
        }
      }
      break;
    case PredefinedItem::ShowAll:
      backend_show_application().ignore();
      break;
    case PredefinedItem::HideOthers:
      // Other applications' windows are not ours to hide here.
      break;
  }
}

void GtkWebviewApplication::backend_wake() {
  impl_->idle(G_PRIORITY_DEFAULT, [](Impl& self) {
    self.app.drain_posted();
    self.schedule_pass();
  });
}

void GtkWebviewApplication::backend_run_loop() {
  // A termination signal or the session ending asks to exit as the user would; the run-event
  // handler may still prevent it. The signals are handled from the loop, not in a handler.
  std::vector<guint> sources;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    sources.push_back(g_unix_signal_add(
        signal,
        +[](gpointer self) -> gboolean {
          static_cast<GtkWebviewApplication*>(self)->system_exit_requested();
          return G_SOURCE_CONTINUE;
        },
        this));
  }
  gtk_main();
  for (const guint id : sources) g_source_remove(id);
}

void GtkWebviewApplication::backend_quit() { gtk_main_quit(); }

}  // namespace tarnwick::webview
