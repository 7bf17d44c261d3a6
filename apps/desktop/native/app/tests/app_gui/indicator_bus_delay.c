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

/* Runs on the main loop's thread, the one that asked, which owns the library's context too and so
 * may push it: another thread could not acquire it while this one holds it. The main loop, not the
 * library's context, times the delay: the program serves that context only now and then, and a
 * request made from there would come a whole turn late instead of 50 ms. */
static gboolean ask_late(gpointer pointer) {
  Request* request = pointer;
  g_main_context_push_thread_default(request->context);
  real_bus_get()(request->type, request->cancellable, request->callback, request->data);
  g_main_context_pop_thread_default(request->context);
  return G_SOURCE_REMOVE;
}

static void free_request(gpointer pointer) {
  Request* request = pointer;
  g_clear_object(&request->cancellable);
  g_main_context_unref(request->context);
  g_free(request);
}

void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  Dl_info caller;
  if (dladdr(__builtin_return_address(0), &caller) && caller.dli_fname != NULL &&
      strstr(caller.dli_fname, "appindicator") != NULL) {
    Request* request = g_new0(Request, 1);
    request->type = type;
    request->cancellable = cancellable != NULL ? g_object_ref(cancellable) : NULL;
    request->callback = callback;
    request->data = data;
    request->context = g_main_context_ref_thread_default();
    GSource* late = g_timeout_source_new(50);
    g_source_set_callback(late, ask_late, request, free_request);
    g_source_attach(late, NULL);
    g_source_unref(late);
    return;
  }
  real_bus_get()(type, cancellable, callback, data);
}
