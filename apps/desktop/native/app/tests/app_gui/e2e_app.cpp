// The application's assembly as tarnwick runs it, for the end-to-end test, with these changes:
// device authentication is always allowed (no polkit agent runs under the test), and the test
// steers the pages through a driver script: each line read on standard input ({"id", "window",
// and a step}) is sent to the page of that window ("main" when none is named) as the event
// "test-invoke", and the page's "test_report" command writes its line to standard output. The
// command "test_snapshot" ({"label", "path"}) writes a PNG of a window's web view as shown.
//
// By default the main window loads a bare driver page. With the argument --product-page every
// window keeps the product's page, served with the driver script added to its index document.
// With --authentication-dialog every device authentication maps a small window of its own that
// takes the focus for about a second, as a polkit agent's dialog does, and is then allowed, or,
// with --polkit, answered by the polkit daemon of the system bus as the application asks it. The
// command "test_view_origin" ({"label"}) answers where a window's web view starts on the screen
// ({"x", "y"}), for input through the X server.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <poll.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/assembly/assembly.h"
#include "app/context/app_context.h"
#include "platform/keychain/linux/polkit_authenticator.h"
#include "platform/keychain/memory/scripted_authenticator.h"

// Last: Xlib's macros (None, Status, ...) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tarnwick::desktop::testing {
std::span<const webview::EmbeddedAsset> driver_page();
std::span<const webview::EmbeddedAsset> driven_product_page();

namespace {

using nlohmann::json;

// Lines come from the main thread (reports) and from the input thread (undelivered steps).
void write_line(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cout << line << std::endl;
}

void find_web_views(GtkWidget* widget, std::vector<WebKitWebView*>& found) {
  if (WEBKIT_IS_WEB_VIEW(widget)) {
    found.push_back(WEBKIT_WEB_VIEW(widget));
  } else if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) find_web_views(GTK_WIDGET(c->data), found);
    g_list_free(children);
  }
}

// The web view of the shown window with this label. The framework keeps its widgets to itself,
// so the window is found by the title the framework says it gave it (which the task list shows
// followed by the application's name when it does not name it).
WebKitWebView* web_view_of(webview::Application& app, const std::string& label, std::string& failure) {
  auto title = app.title(label);
  if (!title.ok()) {
    failure = "no window " + label;
    return nullptr;
  }
  std::vector<WebKitWebView*> views;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* t = toplevels; t; t = t->next) {
    GtkWidget* window = GTK_WIDGET(t->data);
    const char* shown_title = gtk_window_get_title(GTK_WINDOW(window));
    const bool titled = shown_title && (*title == shown_title || *title + " — Tarnwick" == shown_title);
    if (gtk_widget_get_visible(window) && titled) find_web_views(window, views);
  }
  g_list_free(toplevels);
  if (views.size() != 1) {
    failure = std::to_string(views.size()) + " shown web views in windows titled \"" + *title + "\"";
    return nullptr;
  }
  return views.front();
}

struct Snapshot {
  webview::Responder responder;
  std::string path;
};

void snapshot_taken(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Snapshot> job(static_cast<Snapshot*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    job->responder.reject_text(std::string("snapshot failed: ") + (error ? error->message : "no reason"));
    if (error) g_error_free(error);
    return;
  }
  const cairo_status_t written = cairo_surface_write_to_png(surface, job->path.c_str());
  const json size = {{"width", cairo_image_surface_get_width(surface)},
                     {"height", cairo_image_surface_get_height(surface)}};
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS) {
    job->responder.reject_text(std::string("writing the PNG failed: ") + cairo_status_to_string(written));
    return;
  }
  job->responder.resolve(size.dump());
}

// Runs on the main thread, as every command does.
void take_snapshot(webview::Application& app, webview::CommandCall& call) {
  const auto args = json::parse(call.args.view(), nullptr, false);
  if (!args.is_object() || !args.contains("label") || !args.contains("path")) {
    call.responder.reject_text("test_snapshot needs a label and a path");
    return;
  }
  std::string failure;
  WebKitWebView* view = web_view_of(app, args["label"].get<std::string>(), failure);
  if (!view) {
    call.responder.reject_text(failure);
    return;
  }
  auto* job = new Snapshot{std::move(call.responder), args["path"].get<std::string>()};
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               &snapshot_taken, job);
}

// Runs on the main thread, as every command does.
void view_origin(webview::Application& app, webview::CommandCall& call) {
  const auto args = json::parse(call.args.view(), nullptr, false);
  if (!args.is_object() || !args.contains("label")) {
    call.responder.reject_text("test_view_origin needs a label");
    return;
  }
  std::string failure;
  WebKitWebView* view = web_view_of(app, args["label"].get<std::string>(), failure);
  if (!view) {
    call.responder.reject_text(failure);
    return;
  }
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  int inside_x = 0, inside_y = 0, screen_x = 0, screen_y = 0;
  if (!gtk_widget_translate_coordinates(GTK_WIDGET(view), toplevel, 0, 0, &inside_x, &inside_y) ||
      !gtk_widget_get_window(toplevel)) {
    call.responder.reject_text("the web view is not placed in its window");
    return;
  }
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &screen_x, &screen_y);
  call.responder.resolve(json{{"x", screen_x + inside_x}, {"y", screen_y + inside_y}}.dump());
}

// Waits up to `limit` for an event of `type` on `window`; false when none came.
bool wait_for_event(Display* display, Window window, int type, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    XEvent event;
    while (XPending(display) > 0) {
      XNextEvent(display, &event);
      if (event.type == type && event.xany.window == window) return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {ConnectionNumber(display), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

// Stands in for a polkit agent: each prompt maps a small dialog window on its own connection,
// which takes the focus from the application, keeps it for about a second and is then destroyed,
// so the window manager hands the focus back. The answer is then `decider`'s, or allowed without
// one. A dialog that never got the focus answers "unavailable", so a test cannot pass without the
// focus having moved.
class DialogAuthenticator final : public platform::Authenticator {
 public:
  explicit DialogAuthenticator(std::shared_ptr<platform::Authenticator> decider)
      : decider_(std::move(decider)) {}

  platform::AuthenticationOutcome authenticate() override {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return platform::AuthenticationOutcome::unavailable;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const Window dialog = XCreateSimpleWindow(display, root, 620, 520, 360, 140, 1,
                                              BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, dialog, "Authentication is required");
    Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(display, dialog, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);
    XSelectInput(display, dialog, StructureNotifyMask | FocusChangeMask);
    XMapRaised(display, dialog);
    bool focused = false;
    if (wait_for_event(display, dialog, MapNotify, std::chrono::seconds(10))) {
      // Asked of the window manager as a pager would ask, which no focus-stealing rule refuses.
      XEvent activate{};
      activate.xclient.type = ClientMessage;
      activate.xclient.window = dialog;
      activate.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
      activate.xclient.format = 32;
      activate.xclient.data.l[0] = 2;
      activate.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);
      XFlush(display);
      focused = wait_for_event(display, dialog, FocusIn, std::chrono::seconds(10));
    }
    if (focused) std::this_thread::sleep_for(std::chrono::seconds(1));
    XDestroyWindow(display, dialog);
    XSync(display, False);
    XCloseDisplay(display);
    if (!focused) {
      std::cerr << "the authentication dialog never had the focus\n";
      return platform::AuthenticationOutcome::unavailable;
    }
    return decider_ ? decider_->authenticate() : platform::AuthenticationOutcome::allowed;
  }

 private:
  std::shared_ptr<platform::Authenticator> decider_;
};

}  // namespace
}  // namespace tarnwick::desktop::testing

int main(int argc, char** argv) {
  using namespace tarnwick;
  using nlohmann::json;
  webview::Context context = desktop::app_context();
  bool product_page = false, authentication_dialog = false, polkit = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--product-page") {
      product_page = true;
    } else if (arg == "--authentication-dialog") {
      authentication_dialog = true;
    } else if (arg == "--polkit") {
      polkit = true;
    } else {
      std::cerr << "unknown option " << arg << "\n";
      return 2;
    }
  }
  context.assets = webview::AssetTable(product_page ? desktop::testing::driven_product_page()
                                                    : desktop::testing::driver_page());

  desktop::AssemblyOptions options;
  std::shared_ptr<platform::Authenticator> decider;
  if (polkit) decider = std::make_shared<platform::PolkitAuthenticator>();
  if (authentication_dialog) {
    options.authenticator = std::make_shared<desktop::testing::DialogAuthenticator>(std::move(decider));
  } else if (decider) {
    options.authenticator = std::move(decider);
  } else {
    options.authenticator =
        std::make_shared<platform::ScriptedAuthenticator>(platform::AuthenticationOutcome::allowed);
  }
  options.wrap_commands = [](webview::Application& app,
                             webview::CommandHandler dispatcher) -> webview::CommandHandler {
    return [&app, dispatcher = std::move(dispatcher)](webview::CommandCall& call) {
      if (call.name == "test_snapshot") {
        desktop::testing::take_snapshot(app, call);
        return true;
      }
      if (call.name == "test_view_origin") {
        desktop::testing::view_origin(app, call);
        return true;
      }
      if (call.name != "test_report") return dispatcher(call);
      auto args = json::parse(call.args.view(), nullptr, false);
      desktop::testing::write_line(args.value("line", std::string("{}")));
      call.responder.resolve_null();
      return true;
    };
  };
  // The reader of standard input blocks in a read that nothing can end, so it is left to end with
  // the process; the application goes before that, and the reader reaches it only through
  // `input` while the loop runs.
  struct Input {
    std::mutex mutex;
    webview::Application* app = nullptr;
  };
  auto input = std::make_shared<Input>();
  options.after_build = [input](webview::Application& app) {
    input->app = &app;
    std::thread([input] {
      for (std::string line; std::getline(std::cin, line);) {
        const auto step = json::parse(line, nullptr, false);
        const std::string window = step.is_object() ? step.value("window", std::string("main")) : "main";
        std::lock_guard lock(input->mutex);
        if (input->app == nullptr) return;
        if (!input->app->emit_to(window, "test-invoke", line).ok()) {
          desktop::testing::write_line(json{
              {"id", step.is_object() ? step.value("id", -1) : -1},
              {"ok", false},
              {"error", "not delivered to " +
                            window}}.dump());
        }
      }
      // End of input: the test is done with the application.
      std::lock_guard lock(input->mutex);
      if (input->app != nullptr) input->app->exit(0);
    }).detach();
  };
  // The test measures how soon the loop returns after the exit request.
  options.after_run = [input] {
    {
      std::lock_guard lock(input->mutex);
      input->app = nullptr;
    }
    desktop::testing::write_line(R"({"id":-2,"loop":"returned"})");
  };
  return desktop::run_application(std::move(context), std::move(options));
}
