/* Loaded into the program by the start test (LD_PRELOAD): the status-item library's request for
 * its session-bus connection is made 50 ms late, as when a busy thread pool delays its answer,
 * so that the library's own watch of the tray host's name (one bus round trip) answers first.
 * The answer still arrives in the main context the library asked from. Every other caller is
 * untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <string.h>

typedef void (*BusGet)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);

static BusGet real_bus_get(void) {
  static BusGet real = NULL;
  if (real == NULL) real = (BusGet)dlsym(RTLD_NEXT, "g_bus_get");
  return real;
}

typedef struct {
  GBusType type;
  GCancellable* cancellable;
  GAsyncReadyCallback callback;
  gpointer data;
  GMainContext* context;
} Request;

static gpointer ask_late(gpointer pointer) {
  Request* request = pointer;
  g_usleep(50000);
  g_main_context_push_thread_default(request->context);
  real_bus_get()(request->type, request->cancellable, request->callback, request->data);
  g_main_context_pop_thread_default(request->context);
  g_main_context_unref(request->context);
  g_free(request);
  return NULL;
}

void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  Dl_info caller;
  if (dladdr(__builtin_return_address(0), &caller) && caller.dli_fname != NULL &&
      strstr(caller.dli_fname, "appindicator") != NULL) {
    Request* request = g_new0(Request, 1);
    request->type = type;
    request->cancellable = cancellable;
    request->callback = callback;
    request->data = data;
    request->context = g_main_context_ref_thread_default();
    g_thread_unref(g_thread_new("late-bus", ask_late, request));
    return;
  }
  real_bus_get()(type, cancellable, callback, data);
}
