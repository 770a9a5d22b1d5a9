// The reference of the start-up and idle-memory bench: a bare GTK program with two WebKitGTK
// windows the size of the program's, a main window and a small undecorated, transparent one kept
// on top, each showing a bare page. Its web views are made as the program makes its own: one web
// context with the document-viewer cache model, pages painted without accelerated compositing.
//
// Prints "loaded LABEL NS" when a window's page has finished loading and "ready NS" once both have
// (NS: CLOCK_MONOTONIC in nanoseconds, the clock of Node's process.hrtime), then runs until it is
// terminated.
#include <gtk/gtk.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare</title></head>"
    "<body><p>Bare page</p></body></html>";

static int loaded = 0;
static WebKitWebContext* context = NULL;

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer label) {
  (void)view;
  if (event != WEBKIT_LOAD_FINISHED) return;
  uint64_t now = now_ns();
  printf("loaded %s %llu\n", (const char*)label, (unsigned long long)now);
  if (++loaded == 2) printf("ready %llu\n", (unsigned long long)now);
  fflush(stdout);
}

static gboolean on_draw_clear(GtkWidget* widget, cairo_t* cr, gpointer data) {
  (void)widget;
  (void)data;
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return FALSE;
}

static GtkWidget* window_with_view(const char* label, int width, int height, gboolean small) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), small ? "Bare overlay" : "Bare main");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
  g_object_unref(settings);
  if (small) {
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (rgba) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(on_draw_clear), NULL);
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), (gpointer)label);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  return window;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  context = webkit_web_context_new();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  GtkWidget* main_window = window_with_view("main", 1180, 780, FALSE);
  window_with_view("overlay", 188, 46, TRUE);
  g_signal_connect(main_window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_main();
  return 0;
}
