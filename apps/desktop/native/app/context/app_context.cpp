/*
 * Builds the application context on a helper thread and returns it by value. app_context() keeps a
 * Job on its own stack, run() fills it through build_context(), and the caller reads it only after
 * the join. If the thread cannot start or the build throws, the process ends, so a caller that
 * gets a context back has one that was built to the end.
 */
#include "app/context/app_context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

namespace tarnwick::desktop {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr int kContextFailureStatus = 101;

webview::WindowConfig main_window() {
  webview::WindowConfig w;
  w.label = "main";
  w.page = "index.html";
  w.title = std::string(kProductName);
  w.inner_size = {960, 760};
  w.min_size = webview::Size{680, 540};
  w.max_size = std::nullopt;
  w.resizable = true;
  w.minimizable = true;
  w.maximizable = true;
  w.closable = true;
  w.centered = false;
  w.visible = true;
  w.focused = true;
  w.content_protected = true;
  w.private_browsing = true;
  return w;
}

webview::Context build_context() {
  webview::Context c;
  c.identifier = std::string(kIdentifier);
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.content_security_policy = std::string(kContentSecurityPolicy);
  c.windows.push_back(main_window());
  c.assets = webview::AssetTable(web_assets());
  c.default_window_icon = window_icon();
  // Only main is configured above; the other three labels are permitted although this context
  // creates no window for them.
  c.permitted_windows = {"main", "settings", "about", "updates"};
  return c;
}

struct Job {
  std::optional<webview::Context> context;
  bool failed = false;
};

void* run(void* arg) {
  auto* job = static_cast<Job*>(arg);
  // An exception that left a thread's start function would terminate the process, so it is caught
  // here and only noted in the Job.
  try {
    job->context = build_context();
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

webview::Context app_context() {
  Job job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int started = pthread_create(&thread, &attr, &run, &job);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(started));
    std::exit(kContextFailureStatus);
  }
  // Naming has to come before the join, after which the thread handle is no longer valid. The name
  // has 14 characters; Linux takes at most 15.
  pthread_setname_np(thread, "create context");
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fprintf(stderr, "The generated application context failed during creation.\n");
    std::exit(kContextFailureStatus);
  }
  return std::move(*job.context);
}

}  // namespace tarnwick::desktop
