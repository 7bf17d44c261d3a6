/*
 * Runs the GTK application with live WebKit views on the fixture page and checks, from the page's
 * side and the native side, what crosses between them. A test builds an application from
 * fixture_context and blocks in run; the work happens in callbacks of that loop until one of them
 * calls exit. Results gather in locals such as Seen and Probe and are checked once run has
 * returned, so a step that never happened shows as a default value. Where a run depends on a page
 * or a signal, a GuardTimer ends it if the expected answer never comes. The script tests share
 * probe_page and run_script, which start a script after the first paint and end the run with its
 * result.
 */
#include "webview/gtk/gtk_application.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/guard_timer.h"
#include "webview/tests/fixture_assets.h"

namespace tarnwick::webview {
namespace {

using nlohmann::json;

// Seconds since this process started, from the kernel's own record of its start.
double seconds_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field is the command name in brackets and may itself hold spaces or brackets, so
  // parsing starts after the last closing one. Skipping two characters, the bracket and a space,
  // lands on field 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: start time in clock ticks
  timespec now{};
  // The kernel counts the start time from boot, suspended time included, so the clock has to be
  // the boot-time one. At 100 ticks a second, a start of 123456 ticks is 1234.56 s after boot;
  // read at 1236.00 s, that gives 1.44 s.
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 -
         std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The label second is permitted but not configured, so tests can create that window themselves and
// exchange events with it.
Context fixture_context() {
  Context c;
  c.identifier = "app.tarnwick.test";
  c.product_name = "Fixture";
  c.content_security_policy = testing::kFixturePolicy;
  c.assets = AssetTable(testing::fixture_assets());
  WindowConfig main;
  main.label = "main";
  main.title = "Fixture";
  main.inner_size = {640, 480};
  main.min_size = Size{320, 240};
  main.private_browsing = true;
  c.windows.push_back(main);
  c.permitted_windows = {"main", "second"};
  return c;
}

// Filled by the command handler while the loop runs and read afterwards. A JSON member stays null,
// and a paint time stays -1, until the matching command arrives.
struct Seen {
  json report;
  json pong;
  json still_here;
  std::string pong_label;
  std::string second_label_claimed;
  std::string second_label_delivered;
  std::string echo_label;
  double first_paint_since_start = -1;
  double first_paint_since_create = -1;
  bool timed_out = false;
};

// Page and handler take turns: report is answered with a ping event, pong with navigate,
// still_here with the second window, and that window's report_label ends the run. Each step starts
// the next, so a break in the chain leaves the run to the guard timer.
TEST(GtkWebviewApplication, ServesThePageAndCarriesCommandsAndEvents) {
  const auto created = std::chrono::steady_clock::now();
  auto made = GtkWebviewApplication::create(fixture_context());
  ASSERT_TRUE(made.ok()) << made.error().message;
  auto& app = *made.value();
  Seen seen;

  app.set_command_handler([&](CommandCall& call) {
    auto args = json::parse(call.args.view());
    if (call.name == "painted") {
      // A negative time means no paint has been recorded yet; later ones do not overwrite the
      // first.
      if (seen.first_paint_since_start < 0) {
        seen.first_paint_since_start = seconds_since_process_start();
        seen.first_paint_since_create =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - created).count();
      }
      call.responder.resolve_null();
    } else if (call.name == "echo") {
      seen.echo_label = call.label;
      // Answered from a pool thread, as asynchronous commands are.
      app.pool().spawn(
          [r = std::make_shared<Responder>(std::move(call.responder)), label = call.label, args] {
            // The responder sits in a shared_ptr so that the closure can be copied, and the label
            // and arguments are captured by value because the call may be gone by the time a pool
            // thread runs this.
            r->resolve(json{{"label", label}, {"args", args}}.dump());
          });
    } else if (call.name == "fail_message") {
      call.responder.reject_message("error.unknown", "The history worker failed.");
    } else if (call.name == "fail_text") {
      call.responder.reject_text("This window cannot access the requested vault operation.");
    } else if (call.name == "report") {
      seen.report = args;
      call.responder.resolve_null();
      app.emit_to("main", "ping", R"({"n":7})").ignore();
    } else if (call.name == "pong") {
      seen.pong = args;
      seen.pong_label = call.label;
      call.responder.resolve_null();
      // The next command awaited is still_here, and the address it reports must still be that of
      // the index page after this event.
      app.emit_to("main", "navigate").ignore();
    } else if (call.name == "still_here") {
      seen.still_here = args;
      call.responder.resolve_null();
      WindowConfig second;
      second.label = "second";
      second.title = "Second";
      second.inner_size = {300, 200};
      second.centered = true;
      second.private_browsing = true;
      app.create_window(second).ignore();
    } else if (call.name == "report_label") {
      // What the page says about itself and what the native side attached to the call are kept
      // apart, so that a disagreement between them would show.
      seen.second_label_claimed = args.value("label", "");
      seen.second_label_delivered = call.label;
      call.responder.resolve_null();
      // The user closes the second window while its call's answer is still on its way.
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* t = toplevels; t != nullptr; t = t->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(t->data));
        // The title on screen is the window's own title joined to the product name, so the bare
        // "Second" would not match.
        if (title != nullptr && std::string(title) == "Second — Fixture") {
          gtk_window_present(GTK_WINDOW(t->data));
          gtk_window_close(GTK_WINDOW(t->data));
        }
      }
      // The list belongs to the caller, but the windows in it do not, so only the list is freed.
      g_list_free(toplevels);
      // Exit is requested straight after the close, yet window_labels must name main alone after
      // the run, so the close has to be carried out as well.
      app.exit(0);
    } else {
      // False means that no handler knows the name; the page then gets the "Command
      // no_such_command not found" error checked below.
      return false;
    }
    return true;
  });

  // Menus and a status item with no tray host on the bus: start-up must go on.
  auto capture = MenuItem::check("capture-toggle", "Capture clipboard", false, false);
  auto lock = MenuItem::normal("lock-vault", "Lock Vault", false);
  auto window_menu = MenuItem::submenu(
      "Window", true,
      {MenuItem::predefined(PredefinedItem::Minimize), MenuItem::predefined(PredefinedItem::Maximize)});
  auto help = MenuItem::submenu("Help", true, {MenuItem::normal("website", "Website")});
  auto product = MenuItem::submenu(
      "Fixture", true,
      {MenuItem::normal("settings", "Settings…", true, "CmdOrCtrl+,"), MenuItem::separator(),
       MenuItem::predefined(PredefinedItem::HideOthers, "Hide Others"),
       MenuItem::normal("quit", "Quit", true, "CmdOrCtrl+Q")});
  auto edit = MenuItem::submenu(
      "Edit", true,
      {MenuItem::predefined(PredefinedItem::Copy), MenuItem::predefined(PredefinedItem::Paste)});
  ASSERT_TRUE(
      app.build([&](Application& a) -> Result<void> {
           TARNWICK_TRY(a.set_menu(MenuBar{
               {product, edit, MenuItem::submenu("Clipboard", true, {capture, lock}), window_menu, help},
               window_menu,
               help}));
           Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
           // Byte 3 is the first pixel's alpha, so one pixel is opaque black and the rest stay
           // transparent.
           icon.rgba[3] = 255;
           TARNWICK_ASSIGN_OR_RETURN(
               auto status, a.create_status_item(
                                StatusItemConfig{"tarnwick-status",
                                                 icon,
                                                 true,
                                                 {MenuItem::normal("open", "History"), MenuItem::separator(),
                                                  MenuItem::normal("quit", "Quit")},
                                                 true}));
           status->set_icon(icon, true);
           status->set_tooltip("Fixture: On");
           // The menu has already been set, so these changes go to items that are in use rather
           // than to ones about to be added.
           capture->set_enabled(true);
           capture->set_checked(true);
           lock->set_text("Lock the vault");
           return {};
         })
          .ok());
  EXPECT_TRUE(capture->checked());
  EXPECT_NE(app.status_item("tarnwick-status"), nullptr);
  // Declared after seen and app, which its callback refers to, so it is destroyed before either of
  // them.
  const tarnwick::testing::GuardTimer guard(std::chrono::seconds(90), [&] {
    seen.timed_out = true;
    app.exit(1);
  });
  const int code = app.run([](Application&, RunEvent&) {});

  // Checked first because a run cut short leaves fields unset, and the checks below would then
  // fail for a less telling reason.
  ASSERT_FALSE(seen.timed_out) << "report so far: " << seen.report.dump();
  EXPECT_EQ(code, 0);
  // Reading through a const reference never adds a missing key, so the fixture page has to report
  // each key looked up here.
  const json& r = seen.report;
  EXPECT_EQ(r["label"], "main");
  // The list is exact and ordered: a further name on the page's global object fails this check.
  EXPECT_EQ(r["globalKeys"], json({"invoke", "label", "listen"}));
  // The response's policy is in force: no inline script, no fetch elsewhere, but inline styles
  // and data images work.
  EXPECT_EQ(r["inlineScriptRan"], false);
  EXPECT_EQ(r["fetchOtherOrigin"], false);
  EXPECT_EQ(r["inlineStyle"], "rgb(1, 2, 3)");
  EXPECT_EQ(r["dataImage"], true);
  EXPECT_EQ(r["ownImage"], true);
  EXPECT_EQ(r["missingImage"], false);
  // A failed fetch alone could also be a network error. A connect-src violation that names the
  // fixture's policy shows that the policy stopped it.
  bool connect_violation = false;
  for (const auto& v : r["violations"]) {
    EXPECT_EQ(v["policy"], testing::kFixturePolicy);
    if (v["directive"] == "connect-src") connect_violation = true;
  }
  EXPECT_TRUE(connect_violation) << r["violations"].dump();

  EXPECT_EQ(
      r["value"],
      json::parse(R"({"ok":true,"value":{"label":"main","args":{"text":"héllo","n":7,"list":[1,2]}}})"));
  EXPECT_EQ(seen.echo_label, "main");
  // reject_message gives the page an object with a key and a detail, whereas reject_text gives a
  // plain string.
  EXPECT_EQ(
      r["message"],
      json::parse(R"({"ok":false,"error":{"key":"error.unknown","detail":"The history worker failed."}})"));
  EXPECT_EQ(
      r["text"],
      json::parse(R"({"ok":false,"error":"This window cannot access the requested vault operation."})"));
  EXPECT_EQ(r["unknown"], json::parse(R"({"ok":false,"error":"Command no_such_command not found"})"));

  EXPECT_EQ(seen.pong, json::parse(R"({"payload":{"n":7},"event":"ping"})"));
  EXPECT_EQ(seen.pong_label, "main");
  EXPECT_EQ(seen.still_here["href"], "tarnwick://app/index.html");
  EXPECT_EQ(seen.second_label_claimed, "second");
  EXPECT_EQ(seen.second_label_delivered, "second");
  EXPECT_EQ(app.window_labels(), std::vector<std::string>{"main"});

  // Website data lives in memory only: nothing of the web views' stores reaches the disk.
  for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
    // The path ends in the program's name and must not exist at all, so a directory left there by
    // an earlier run of the same program fails the check too.
    gchar* store = g_build_filename(base, g_get_prgname(), nullptr);
    EXPECT_FALSE(g_file_test(store, G_FILE_TEST_EXISTS)) << store;
    g_free(store);
  }

  std::printf("first paint: %.3f s after process start, %.3f s after the application was created\n",
              seen.first_paint_since_start, seen.first_paint_since_create);
}

// Searches the widget tree depth first. The view is tested for before its children because a
// WebKitWebView is itself a container and would otherwise be searched instead of returned. The
// result is borrowed from the widget tree, so the caller does not release it.
WebKitWebView* find_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next) {
    found = find_web_view(GTK_WIDGET(c->data));
  }
  g_list_free(children);
  return found;
}

WebKitWebView* web_view_titled(const char* title) {
  GList* toplevels = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* t = toplevels; t != nullptr && found == nullptr; t = t->next) {
    const char* t_title = gtk_window_get_title(GTK_WINDOW(t->data));
    // A window may have no title, and a std::string cannot be made from null, so that is tested
    // first. A titled window that holds no view leaves the search running.
    if (t_title != nullptr && std::string(t_title) == title) found = find_web_view(GTK_WIDGET(t->data));
  }
  g_list_free(toplevels);
  return found;
}

// What a script run in a view's main frame came to, and the commands that reached the native side.
struct Probe {
  // Set by probe_page for the length of the run and not owned here.
  Application* app = nullptr;
  // Null until the first paint, which also makes it the mark that the script has not been started
  // yet.
  WebKitWebView* view = nullptr;
  // In order of arrival, without the commands that a test's own answer function took.
  std::vector<std::string> commands;
  // The script's result as text, or "error: " and a message when it failed.
  std::string outcome;
  // How a script's answer finds the probe: one that comes after the run (the view went while
  // the script ran) finds nothing.
  std::shared_ptr<Probe*> reachable = std::make_shared<Probe*>(this);
};

// Runs the body of an async function in the probe's view; its result (or error) ends the run.
void run_script(Probe& probe, const char* body) {
  // A length of -1 means the body ends at its null character, and the null world name runs it
  // among the page's own globals, so it can reach window.__TARNWICK_IPC__. The callback gets its
  // own heap copy of the shared pointer, which stays valid even if the probe is gone by then.
  webkit_web_view_call_async_javascript_function(
      probe.view, body, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes over the heap copy made for this call, so it is freed on each way out of the
        // callback.
        const std::unique_ptr<std::shared_ptr<Probe*>> reachable(static_cast<std::shared_ptr<Probe*>*>(data));
        // The first star gives the shared pointer, the second the Probe pointer it holds, which
        // probe_page sets to null once the run is over.
        Probe* p = **reachable;
        GError* error = nullptr;
        // Finishing comes before the null check because it hands over a value or an error that has
        // to be released even when nobody is waiting for it.
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (p == nullptr) {
          g_clear_error(&error);
          if (value != nullptr) g_object_unref(value);
          return;
        }
        if (value != nullptr) {
          gchar* text = jsc_value_to_string(value);
          p->outcome = text;
          g_free(text);
          g_object_unref(value);
        } else {
          p->outcome = std::string("error: ") + (error ? error->message : "");
          g_clear_error(&error);
        }
        // A script that failed also exits with 0: the exit code says only that an answer came, and
        // the test judges the outcome text.
        p->app->exit(0);
      },
      new std::shared_ptr<Probe*>(probe.reachable));
}

// Runs the fixture page and, once it has painted, hands its view to `start`; the run ends when a
// script started there answers, or fails after `limit`. `answer` may answer commands itself.
void probe_page(Probe& probe, void (*start)(Probe&),
                std::function<bool(Application&, CommandCall&)> answer = {},
                std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto made = GtkWebviewApplication::create(fixture_context());
  ASSERT_TRUE(made.ok()) << made.error().message;
  auto& app = *made.value();
  probe.app = &app;
  app.set_command_handler([&](CommandCall& call) {
    // The test's own function goes first; a command it takes is neither recorded nor answered
    // again here.
    if (answer && answer(app, call)) return true;
    probe.commands.push_back(call.name);
    call.responder.resolve_null();
    // A later paint, such as one after a reload, must not start the script a second time.
    if (call.name != "painted" || probe.view != nullptr) return true;
    probe.view = web_view_titled("Fixture");
    if (probe.view == nullptr) {
      // The exit codes tell the failures apart: 1 when no view was found, 2 when the limit passed.
      // Both fail the check that run returned 0.
      app.exit(1);
      return true;
    }
    start(probe);
    return true;
  });
  ASSERT_TRUE(app.build(nullptr).ok());
  const tarnwick::testing::GuardTimer guard(limit, [&app] { app.exit(2); });
  EXPECT_EQ(app.run([](Application&, RunEvent&) {}), 0);
  // Cleared while the application still exists. It is destroyed when this function returns, and a
  // script callback that fires from then on finds null and drops its result.
  probe.app = nullptr;
  *probe.reachable = nullptr;
}

// A document of another origin in the same view reaches the message channel, but the native
// side refuses what it posts and no command runs.
TEST(GtkWebviewApplication, RefusesMessagesFromAnyOtherOrigin) {
  Probe probe;
  probe_page(probe, [](Probe& p) {
    g_signal_connect(
        p.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
          // The signal fires at several stages of a load, and the document has to be in place
          // before a script can run in it.
          if (event != WEBKIT_LOAD_FINISHED) return;
          // The fixture page can report its paint before its own load finishes, so that event may
          // still arrive here and has to be passed over.
          if (std::string(webkit_web_view_get_uri(view)) != "about:blank") return;
          run_script(*static_cast<Probe*>(data),
                     "try { return 'answered: ' + await window.webkit.messageHandlers.tarnwick.postMessage("
                     "JSON.stringify({cmd: 'from_elsewhere', args: '{}'})); }"
                     " catch (e) { return 'refused: ' + e.message; }");
        }),
        &p);
    // Started after the handler is connected, so that the end of the load cannot be missed.
    webkit_web_view_load_uri(p.view, "about:blank");
  });
  EXPECT_EQ(probe.outcome, "refused: The message was refused.");
  EXPECT_EQ(probe.commands, std::vector<std::string>{"painted"});
}

// Every frame of a view has its own message channel; only the main frame's carries commands,
// whatever the child's origin, and whoever posts through the child's channel.
TEST(GtkWebviewApplication, RefusesMessagesFromChildFrames) {
  Probe probe;
  probe_page(probe, [](Probe& p) {
    // Run in every child frame, the sandboxed one too (the page's policy would keep a script of
    // the child's own from running there): post a command and tell the parent what came of it.
    WebKitUserScript* child = webkit_user_script_new(
        R"JS(
      if (window.top !== window) {
        (async () => {
          let outcome;
          try {
            outcome = "answered: " + await window.webkit.messageHandlers.tarnwick.postMessage(
                JSON.stringify({ cmd: "from_child", args: "{}" }));
          } catch (e) {
            outcome = "refused: " + e.message;
          }
          parent.postMessage({ outcome, global: "__TARNWICK_IPC__" in window }, "*");
        })();
      })JS",
        WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    // The script has to be added before the frames exist, because it runs only in documents loaded
    // afterwards. The manager keeps its own reference, so ours can go at once.
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(p.view), child);
    webkit_user_script_unref(child);
    // Makes a same-origin child and then a sandboxed one, and tells their messages apart by source
    // window. A child that stays quiet for 10 s counts as "silent", which fails the comparison
    // well before the run's 60 s limit. Last, the main frame posts through a child's channel:
    // querySelector finds the first iframe, the same-origin one, whose window the page may reach
    // into.
    run_script(p, R"JS(
      function child(sandboxed) {
        return new Promise((resolve) => {
          const frame = document.createElement("iframe");
          if (sandboxed) frame.sandbox = "allow-scripts";  // an opaque origin of its own
          window.addEventListener("message", function heard(e) {
            if (e.source !== frame.contentWindow) return;
            window.removeEventListener("message", heard);
            resolve(e.data);
          });
          setTimeout(() => resolve("silent"), 10000);
          frame.src = "/child.html";
          document.body.appendChild(frame);
        });
      }
      const sameOrigin = await child(false);
      const otherOrigin = await child(true);
      let throughChild;
      try {
        throughChild = "answered: " + await document.querySelector("iframe").contentWindow.webkit
            .messageHandlers.tarnwick.postMessage(JSON.stringify({ cmd: "from_child", args: "{}" }));
      } catch (e) {
        throughChild = "refused: " + e.message;
      }
      return JSON.stringify({ sameOrigin, otherOrigin, throughChild });
    )JS");
  });
  const json refused = {{"outcome", "refused: The message was refused."}, {"global", false}};
  // Parses without exceptions: text that is not JSON, such as a script error, becomes a discarded
  // value that fails the comparison below and is printed with it.
  const json outcome = json::parse(probe.outcome, nullptr, false);
  EXPECT_EQ(outcome, json({{"sameOrigin", refused},
                           {"otherOrigin", refused},
                           {"throughChild", "refused: The message was refused."}}))
      << probe.outcome;
  EXPECT_EQ(std::count(probe.commands.begin(), probe.commands.end(), "from_child"), 0);
}

// Answers pass through WebKit's garbage-collected heaps, where a fault shows only after many of
// them: thousands of answers, small and large, from the main thread and from pool threads, each
// reaching its own call intact.
TEST(GtkWebviewApplication, ThousandsOfAnswersReachTheirCallsIntact) {
  Probe probe;
  probe_page(
      probe,
      [](Probe& p) {
        // 200 rounds of 25 calls make 5000, with at most 25 open at once because each round waits
        // for its own. Round 3, k = 4 is i = 79, which asks for 100 + 29 = 129 characters; i = 77
        // divides by 7 and asks for 65536. The letter é is one unit of a JavaScript string but two
        // bytes in UTF-8, so a length mix-up between the two sides would show.
        run_script(p, R"JS(
          const ipc = window.__TARNWICK_IPC__;
          let wrong = 0, answered = 0;
          for (let round = 0; round < 200; round++) {
            const calls = [];
            for (let k = 0; k < 25; k++) {
              const i = round * 25 + k, n = i % 7 === 0 ? 65536 : 100 + (i % 50);
              calls.push(ipc.invoke("sized", { n, i }).then((v) => {
                answered++;
                if (v.i !== i || v.text.length !== n || v.text !== "é".repeat(n)) wrong++;
              }));
            }
            await Promise.all(calls);
          }
          return JSON.stringify({ answered, wrong });
        )JS");
      },
      [](Application& app, CommandCall& call) {
        // Leaves other commands to probe_page, which needs to see painted to start the script.
        if (call.name != "sized") return false;
        const auto args = json::parse(call.args.view());
        std::string text;
        for (int n = args["n"].get<int>(); n > 0; --n) text += "é";
        std::string value = json{{"i", args["i"]}, {"text", text}}.dump();
        // Even numbers are answered at once on this thread and odd ones from the pool, so both
        // kinds are mixed within a round. The pool's closure copies the text because it may run
        // after this handler has returned.
        if (args["i"].get<int>() % 2 == 0) {
          call.responder.resolve(value);
        } else {
          app.pool().spawn(
              [r = std::make_shared<Responder>(std::move(call.responder)), value] { r->resolve(value); });
        }
        return true;
      },
      // Two busy cores took three minutes over them.
      std::chrono::seconds(240));
  EXPECT_EQ(probe.outcome, R"({"answered":5000,"wrong":0})");
}

// Stops at the first menu bar found, at any depth below the widget.
bool holds_menu_bar(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return true;
  if (!GTK_IS_CONTAINER(widget)) return false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  bool found = false;
  for (GList* c = children; c != nullptr && !found; c = c->next) found = holds_menu_bar(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// Compares the title as shown, product name included. The returned widget is borrowed and is good
// only while its window exists.
GtkWidget* toplevel_titled(const std::string& title) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* t = toplevels; t != nullptr && found == nullptr; t = t->next) {
    const char* shown = gtk_window_get_title(GTK_WINDOW(t->data));
    if (shown != nullptr && title == shown) found = GTK_WIDGET(t->data);
  }
  g_list_free(toplevels);
  return found;
}

// The menu bar goes into the resizable main window; a fixed panel has none, yet the menu's
// shortcuts work in it, and its title names the application.
TEST(GtkWebviewApplication, FixedPanelsHaveNoMenuBarButKeepItsShortcuts) {
  auto made = GtkWebviewApplication::create(fixture_context());
  ASSERT_TRUE(made.ok()) << made.error().message;
  auto& app = *made.value();
  std::vector<std::string> chosen;
  app.set_menu_event_handler([&](Application&, const MenuEvent& event) { chosen.push_back(event.id); });
  auto quit = MenuItem::normal("quit", "Quit", true, "CmdOrCtrl+Q");
  auto locked = MenuItem::normal("lock-vault", "Lock Vault", false, "CmdOrCtrl+L");
  auto product = MenuItem::submenu("Fixture", true, {quit, MenuItem::separator(), locked});
  auto window = MenuItem::submenu("Window", true, {MenuItem::predefined(PredefinedItem::CloseWindow)});
  ASSERT_TRUE(app.build([&](Application& a) -> Result<void> {
                   // The menu is set before the panel is created, so the panel has to pick up the
                   // shortcuts of a menu that is already there.
                   TARNWICK_TRY(a.set_menu(MenuBar{{product, window}, window, nullptr}));
                   WindowConfig panel;
                   panel.label = "second";
                   panel.title = "General";
                   panel.inner_size = {300, 200};
                   // This is what makes the window a fixed panel, and so one without a menu bar.
                   panel.resizable = false;
                   return a.create_window(panel);
                 })
                  .ok());

  struct Outcome {
    // Each flag starts at the opposite of what is expected, so a check that never ran, for example
    // because a window was not found, fails instead of passing.
    bool main_bar = false, panel_bar = true, quit_taken = false, locked_taken = true, close_taken = false;
    std::string retitled;
  } outcome;
  const int code = app.run([&](Application& a, RunEvent& event) {
    if (event.kind() != RunEventKind::Ready) return;
    GtkWidget* main = toplevel_titled("Fixture");
    GtkWidget* panel = toplevel_titled("General — Fixture");
    if (main != nullptr) outcome.main_bar = holds_menu_bar(main);
    if (panel != nullptr) {
      outcome.panel_bar = holds_menu_bar(panel);
      // Offers the key to the panel's accelerators directly, without real keyboard input, and
      // returns whether one of them took it.
      outcome.quit_taken = gtk_accel_groups_activate(G_OBJECT(panel), GDK_KEY_q, GDK_CONTROL_MASK);
      outcome.locked_taken = gtk_accel_groups_activate(G_OBJECT(panel), GDK_KEY_l, GDK_CONTROL_MASK);
      // The test gives Close Window no shortcut, so Ctrl+W has to come with the predefined item.
      // The retitling below still addresses the panel within this same callback.
      outcome.close_taken = gtk_accel_groups_activate(G_OBJECT(panel), GDK_KEY_w, GDK_CONTROL_MASK);
    }
    a.set_title("second", "Security").ignore();
    auto title = a.title("second");
    // Filled only if the window shows the joined title, and then with the title the application
    // reports, so one string covers both.
    if (toplevel_titled("Security — Fixture") != nullptr && title.ok()) outcome.retitled = title.value();
    a.exit(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(outcome.main_bar) << "the main window carries the menu bar";
  EXPECT_FALSE(outcome.panel_bar) << "the fixed panel carries none";
  EXPECT_TRUE(outcome.quit_taken);
  EXPECT_FALSE(outcome.locked_taken) << "a disabled item's shortcut does nothing";
  EXPECT_TRUE(outcome.close_taken) << "Close Window has the desktop's key";
  // Neither the disabled item nor the predefined Close Window adds a menu event.
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
  EXPECT_EQ(outcome.retitled, "Security") << "the framework's title stays the one it was given";
}

TEST(GtkWebviewApplication, ATerminationSignalIsAPreventableExitRequest) {
  auto made = GtkWebviewApplication::create(fixture_context());
  ASSERT_TRUE(made.ok()) << made.error().message;
  auto& app = *made.value();
  ASSERT_TRUE(app.build(nullptr).ok());
  std::vector<std::optional<int>> requests;
  const tarnwick::testing::GuardTimer guard(std::chrono::seconds(60), [&app] { app.exit(2); });
  const int code = app.run([&](Application&, RunEvent& event) {
    if (event.kind() == RunEventKind::Ready) {
      // Raised once the application is ready, so the signal meets a running loop.
      raise(SIGTERM);
    } else if (event.kind() == RunEventKind::ExitRequested) {
      requests.push_back(event.exit_code());
      // The first request is refused: the application keeps running until the second.
      if (requests.size() == 1) {
        // The second signal has to arrive as a request of its own. It is not prevented, so it ends
        // the run with code 0, whereas the guard would exit with 2.
        event.prevent_exit();
        raise(SIGHUP);
      }
    }
  });
  EXPECT_EQ(code, 0);
  // A request that comes from a signal carries no exit code, hence two empty values.
  EXPECT_EQ(requests, (std::vector<std::optional<int>>{std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace tarnwick::webview
