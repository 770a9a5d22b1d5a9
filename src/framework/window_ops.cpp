// "plugin:window|<command>": the window operations a page may call, by the target window's label.
#include <gdk/gdkx.h>

#include <cmath>
#include <fmt/format.h>

#include "framework/impl.h"

namespace parlune::fw {
namespace {

Json monitor_json(GdkMonitor* m, int index) {
  int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle g, w;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &w);
  const char* model = gdk_monitor_get_model(m);
  std::string name = model && *model ? model : fmt::format("monitor-{}", index);
  return Json{{"name", name},
              {"scaleFactor", scale},
              {"position", {{"x", g.x * scale}, {"y", g.y * scale}}},
              {"size", {{"width", g.width * scale}, {"height", g.height * scale}}},
              {"workArea",
               {{"position", {{"x", w.x * scale}, {"y", w.y * scale}}},
                {"size", {{"width", w.width * scale}, {"height", w.height * scale}}}}}};
}

int monitor_index(GdkDisplay* display, GdkMonitor* m) {
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    if (gdk_display_get_monitor(display, i) == m) return i;
  }
  return 0;
}

Result<int> number(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return fail(fmt::format("invalid args: expected a number for `{}`", key));
  return static_cast<int>(std::lround(it->get<double>()));
}

// {"type": "Logical"|"Physical", a, b}, or {"Logical": {a, b}}.
struct Pair {
  bool physical = false;
  int a = 0, b = 0;
};
Result<Pair> read_pair(const Json& args, const char* ka, const char* kb) {
  auto value = args.find("value");
  if (value == args.end() || !value->is_object()) return fail("invalid args `value`: expected an object");
  const Json* inner = &*value;
  Pair p;
  if (auto type = value->find("type"); type != value->end() && type->is_string()) {
    p.physical = type->get<std::string>() == "Physical";
  } else if (auto l = value->find("Logical"); l != value->end()) {
    inner = &*l;
  } else if (auto ph = value->find("Physical"); ph != value->end()) {
    inner = &*ph;
    p.physical = true;
  }
  auto a = number(*inner, ka);
  if (!a) return fail(a.error());
  auto b = number(*inner, kb);
  if (!b) return fail(b.error());
  p.a = *a;
  p.b = *b;
  return p;
}

}  // namespace

CommandResult Application::window_command(const std::string& command, const Json& args) {
  GdkDisplay* display = gdk_display_get_default();
  if (command == "get_all_windows") return window_labels();
  if (command == "cursor_position") {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    int scale = gdk_monitor_get_scale_factor(gdk_display_get_monitor_at_point(display, x, y));
    return Json{{"x", x * scale}, {"y", y * scale}};
  }
  if (command == "available_monitors") {
    Json list = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) list.push_back(monitor_json(gdk_display_get_monitor(display, i), i));
    return list;
  }
  if (command == "primary_monitor") {
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return nullptr;
    return monitor_json(m, monitor_index(display, m));
  }
  if (command == "monitor_from_point") {
    auto x = number(args, "x");
    if (!x) return fail(x.error());
    auto y = number(args, "y");
    if (!y) return fail(y.error());
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      int scale = gdk_monitor_get_scale_factor(m);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      if (*x >= g.x * scale && *x < (g.x + g.width) * scale && *y >= g.y * scale && *y < (g.y + g.height) * scale) {
        return monitor_json(m, i);
      }
    }
    return nullptr;
  }

  auto label_it = args.find("label");
  if (label_it == args.end() || !label_it->is_string()) return fail("invalid args `label`: expected a window label");
  View* v = impl_->find(label_it->get<std::string>());
  if (!v || !v->window) return fail(fmt::format("window not found: {}", label_it->get<std::string>()));
  GtkWindow* w = GTK_WINDOW(v->window);
  GdkWindow* gw = gtk_widget_get_window(v->window);
  int scale = gtk_widget_get_scale_factor(v->window);
  auto done = [](Result<void> r) -> CommandResult {
    if (!r) return fail(r.error());
    return nullptr;
  };

  if (command == "show") return done(show(v->label));
  if (command == "hide") return done(hide(v->label));
  if (command == "unminimize") return done(unminimize(v->label));
  if (command == "set_focus") return done(set_focus(v->label));
  if (command == "is_visible") return window_shown(v);
  if (command == "is_minimized") return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (command == "is_focused") return static_cast<bool>(gtk_window_is_active(w));
  if (command == "scale_factor") return scale;
  if (command == "set_size") {
    auto p = read_pair(args, "width", "height");
    if (!p) return fail(p.error());
    int width = p->physical ? p->a / scale : p->a, height = p->physical ? p->b / scale : p->b;
    if (width < 1 || height < 1) return fail("invalid args `value`: the size must be positive");
    if (v->fixed_size) Impl::fix_window_size(v, width, height);
    else gtk_window_resize(w, width, height);
    return nullptr;
  }
  if (command == "set_position") {
    auto p = read_pair(args, "x", "y");
    if (!p) return fail(p.error());
    gtk_window_move(w, p->physical ? p->a / scale : p->a, p->physical ? p->b / scale : p->b);
    return nullptr;
  }
  if (command == "set_ignore_cursor_events") {
    auto value = args.find("value");
    if (value == args.end() || !value->is_boolean()) return fail("invalid args `value`: expected a boolean");
    v->ignore_cursor = value->get<bool>();
    apply_input_shape(v);
    return nullptr;
  }
  if (command == "outer_size" || command == "outer_position") {
    GdkRectangle r{0, 0, 0, 0};
    if (gw) gdk_window_get_frame_extents(gw, &r);
    if (command == "outer_size") return Json{{"width", r.width * scale}, {"height", r.height * scale}};
    return Json{{"x", r.x * scale}, {"y", r.y * scale}};
  }
  if (command == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return Json{{"width", width * scale}, {"height", height * scale}};
  }
  if (command == "inner_position") {
    int x = 0, y = 0;
    if (gw) gdk_window_get_origin(gw, &x, &y);
    return Json{{"x", x * scale}, {"y", y * scale}};
  }
  if (command == "current_monitor") {
    if (!gw) return nullptr;
    GdkMonitor* m = gdk_display_get_monitor_at_window(display, gw);
    if (!m) return nullptr;
    return monitor_json(m, monitor_index(display, m));
  }
  if (command == "start_dragging") {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    return nullptr;
  }
  return fail(fmt::format("plugin:window|{} is not available in this build.", command));
}

}  // namespace parlune::fw
