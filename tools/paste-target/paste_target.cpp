// A text view that writes its whole buffer to a file after every change: the peer that insertion
// tests paste and type into.
//
//   paste-target --out FILE [--title TITLE]
//
// When the window is shown, its X window id is written to FILE.window (decimal); a native Wayland
// window (GDK_BACKEND=wayland) has none and writes "wayland" there instead. Writes are atomic
// (a temporary file renamed over FILE), so a reader never sees half a buffer.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string out_path;

void write_atomically(const std::string& path, const char* data, size_t size) {
  std::string temporary = path + ".tmp";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::rename(temporary.c_str(), path.c_str());
}

void on_changed(GtkTextBuffer* buffer, gpointer) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  write_atomically(out_path, text, std::strlen(text));
  g_free(text);
}

void on_map(GtkWidget* window, GdkEvent*, gpointer) {
  GdkWindow* shown = gtk_widget_get_window(window);
  std::string id = (GDK_IS_X11_WINDOW(shown) ? std::to_string(GDK_WINDOW_XID(shown)) : std::string("wayland")) + "\n";
  write_atomically(out_path + ".window", id.data(), id.size());
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string title = "Paste target";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--out") == 0) out_path = argv[i + 1];
    else if (std::strcmp(argv[i], "--title") == 0) title = argv[i + 1];
  }
  if (out_path.empty()) {
    std::fprintf(stderr, "usage: paste-target --out FILE [--title TITLE]\n");
    return 2;
  }
  write_atomically(out_path, "", 0);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
  GtkWidget* view = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}
