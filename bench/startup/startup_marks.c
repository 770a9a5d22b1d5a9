// Loaded into the program under test (LD_PRELOAD) by the start-up bench, so that a build without
// test hooks, the build a user runs, can be timed from outside. It changes nothing the program
// does; it only notes two moments on standard error, stamped with CLOCK_MONOTONIC in nanoseconds
// (the clock of Node's process.hrtime):
//   "startup-mark loaded VIEW NS"  each time a web view's page has finished loading (VIEW tells
//                                  the views apart);
//   "startup-mark grabbed NS"      each time the X server has accepted a key grab, that is when
//                                  xcb_request_check answers no error for a grab the program asked
//                                  for with xcb_grab_key_checked (the first is push-to-talk's).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <webkit2/webkit2.h>
#include <xcb/xcb.h>

// The web and network processes the program starts are not timed: they start without this library.
__attribute__((constructor)) static void leave_children_alone(void) { unsetenv("LD_PRELOAD"); }

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

static void mark(const char* what) {
  // one write per line: the program's own lines go to the same stream from other threads
  char line[128];
  int n = snprintf(line, sizeof line, "startup-mark %s %llu\n", what, (unsigned long long)now_ns());
  if (n > 0) fwrite(line, 1, (size_t)n, stderr), fflush(stderr);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  char what[64];
  snprintf(what, sizeof what, "loaded %p", (void*)view);
  mark(what);
}

// The program puts each web view into its window with gtk_container_add.
void gtk_container_add(GtkContainer* container, GtkWidget* widget) {
  static void (*next)(GtkContainer*, GtkWidget*);
  if (!next) next = (void (*)(GtkContainer*, GtkWidget*))dlsym(RTLD_NEXT, "gtk_container_add");
  if (WEBKIT_IS_WEB_VIEW(widget)) g_signal_connect(widget, "load-changed", G_CALLBACK(on_load_changed), NULL);
  next(container, widget);
}

// The grabs asked for and not checked yet (the last 64): their connection and sequence number.
struct grab {
  xcb_connection_t* connection;
  unsigned int sequence;
};
static pthread_mutex_t grabs_lock = PTHREAD_MUTEX_INITIALIZER;
static struct grab grabs[64];
static int grab_count;

xcb_void_cookie_t xcb_grab_key_checked(xcb_connection_t* c, uint8_t owner_events, xcb_window_t grab_window, uint16_t modifiers,
                                       xcb_keycode_t key, uint8_t pointer_mode, uint8_t keyboard_mode) {
  static xcb_void_cookie_t (*next)(xcb_connection_t*, uint8_t, xcb_window_t, uint16_t, xcb_keycode_t, uint8_t, uint8_t);
  if (!next) next = (xcb_void_cookie_t(*)(xcb_connection_t*, uint8_t, xcb_window_t, uint16_t, xcb_keycode_t, uint8_t, uint8_t))dlsym(RTLD_NEXT, "xcb_grab_key_checked");
  xcb_void_cookie_t cookie = next(c, owner_events, grab_window, modifiers, key, pointer_mode, keyboard_mode);
  pthread_mutex_lock(&grabs_lock);
  grabs[grab_count++ % 64] = (struct grab){c, cookie.sequence};
  pthread_mutex_unlock(&grabs_lock);
  return cookie;
}

xcb_generic_error_t* xcb_request_check(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  static xcb_generic_error_t* (*next)(xcb_connection_t*, xcb_void_cookie_t);
  if (!next) next = (xcb_generic_error_t * (*)(xcb_connection_t*, xcb_void_cookie_t)) dlsym(RTLD_NEXT, "xcb_request_check");
  xcb_generic_error_t* error = next(c, cookie);
  int was_grab = 0;
  pthread_mutex_lock(&grabs_lock);
  for (int i = 0; i < 64 && i < grab_count; i++) {
    if (grabs[i].connection == c && grabs[i].sequence == cookie.sequence) {
      grabs[i].connection = NULL;
      was_grab = 1;
      break;
    }
  }
  pthread_mutex_unlock(&grabs_lock);
  if (was_grab && !error) mark("grabbed");
  return error;
}
