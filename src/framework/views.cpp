// Windows and web views: the shared web context, each window's view and bridge, the navigation rules
// and the delivery of answers and events to the page.
#include <gdk/gdkx.h>
#include <libsoup/soup.h>

#include <utility>

#include <fmt/format.h>

#include "common/build_settings.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/runtime.h"
#include "framework/impl.h"
#include "framework/media_output.h"

namespace parlune::fw {

std::string Application::Impl::page_url() const {
  if (!ctx.dev_server_url.empty()) return ctx.dev_server_url + "/";
  return "app://localhost/index.html";
}

bool Application::Impl::is_own_content(const char* uri) const {
  if (!uri) return false;
  std::string_view u(uri);
  std::string prefix = origin + "/";
  return u == origin || u.substr(0, prefix.size()) == prefix;
}

void Application::Impl::create_web_context() {
  route_media_output();
  std::filesystem::path base = data_dir / "webview";
  if (auto made = paths::create_private_dirs(base); !made) logf("web view data folder: {}", made.error());
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", (base / "cache").c_str(), nullptr);
  web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_schemes();
  handle_downloads();
  if (automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto* d = static_cast<Impl*>(data);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "parlune");
                       webkit_application_info_set_version(info, d->ctx.identity.semver.major,
                                                           d->ctx.identity.semver.minor,
                                                           d->ctx.identity.semver.patch);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                          View* v = static_cast<Impl*>(data)->find("main");
                                          return v ? v->view : nullptr;
                                        }),
                                        d);
                     }),
                     this);
  }
}

namespace {

// The glue the page's bridge client uses; installed at document start in the top frame of our own
// content only, so no page script of ours has to be trusted with a hash.
std::string bridge_script(const std::string& label) {
  return fmt::format(
      "window.__PARLUNE_BRIDGE__ = Object.freeze({{ label: {}, post: (text) => "
      "window.webkit.messageHandlers.parlune.postMessage(text) }});",
      Json(label).dump());
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* v = static_cast<View*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string s = text ? text : "";
  g_free(text);
  v->impl->on_message(v, s);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* v = static_cast<View*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string_view u = uri ? uri : "";
  // a blob of our own pages is a file they made (an export); WebKit saves it as a download
  bool allowed = v->impl->is_own_content(uri) || u == "about:blank" || v->impl->is_own_download(uri);
  if (v->impl->allow_foreign_navigation && (u.substr(0, 7) == "http://")) allowed = true;
  if (!allowed) {
    logf("refused navigation of window {} to another origin", v->label);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
      webkit_user_media_permission_is_for_audio_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)) &&
      !webkit_user_media_permission_is_for_video_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))) {
    webkit_permission_request_allow(request);
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* v = static_cast<View*>(data);
  // A new document: the listeners and channels of the old one are gone.
  if (event == WEBKIT_LOAD_COMMITTED) v->impl->hub.remove_window(v->label);
  if (event == WEBKIT_LOAD_FINISHED && v->impl->trace) v->impl->trace_line("loaded", v, "");
}

gboolean on_draw_transparent(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return FALSE;
}

}  // namespace

void apply_input_shape(View* v) {
  GdkWindow* g = gtk_widget_get_window(v->window);
  if (!g) return;
  if (v->ignore_cursor) {
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(g, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(g, nullptr, 0, 0);
  }
}

namespace {

// The web engine takes a page out of sight when its view is unmapped or its window is iconified
// (minimized, or on another workspace where the window manager unmaps it): the document turns
// hidden, a microphone asked for waits until it is shown again (also one the page was granted
// before), an audio context does not start and animation frames stop. A window whose page must keep
// running is therefore never unmapped for GTK: hiding it withdraws its X window only (the window
// manager forgets it: no taskbar, pager or Alt+Tab entry), and the iconified state is taken out of
// the state changes before the view hears of them.
gboolean keep_iconified_from_view(GtkWidget*, GdkEventWindowState* event, gpointer) {
  event->changed_mask = static_cast<GdkWindowState>(event->changed_mask & ~GDK_WINDOW_STATE_ICONIFIED);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* v = static_cast<View*>(data);
  Application::Impl* d = v->impl;
  WindowEvent ev{v->label, WindowEventKind::CloseRequested};
  if (d->window_handler) d->window_handler(*d->self, ev);
  if (ev.close_prevented) return TRUE;
  // The page decides what a close does when it listens; otherwise the window only hides, so a page
  // fault never ends the program.
  if (d->hub.has_listener(v->label, "window://close-requested")) {
    d->emit(v->label, "window://close-requested", nullptr);
  } else {
    hide_window(v);
  }
  return TRUE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* v = static_cast<View*>(data);
  int scale = gtk_widget_get_scale_factor(v->window);
  if (event->x != v->last_x || event->y != v->last_y) {
    bool first = v->last_x == INT32_MIN;
    v->last_x = event->x;
    v->last_y = event->y;
    if (!first) {
      Json pos{{"x", event->x * scale}, {"y", event->y * scale}};
      v->impl->emit(v->label, "window://moved", pos);
      WindowEvent ev{v->label, WindowEventKind::Moved};
      if (v->impl->window_handler) v->impl->window_handler(*v->impl->self, ev);
    }
  }
  return FALSE;
}

void on_scale(GObject*, GParamSpec*, gpointer data) {
  auto* v = static_cast<View*>(data);
  int scale = gtk_widget_get_scale_factor(v->window);
  if (scale == v->last_scale) return;
  v->last_scale = scale;
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(v->window), &w, &h);
  v->impl->emit(v->label, "window://scale-changed",
                Json{{"scaleFactor", scale}, {"size", {{"width", w * scale}, {"height", h * scale}}}});
  WindowEvent ev{v->label, WindowEventKind::ScaleChanged};
  if (v->impl->window_handler) v->impl->window_handler(*v->impl->self, ev);
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* v = static_cast<View*>(data);
  WindowEvent ev{v->label, event->in ? WindowEventKind::Focused : WindowEventKind::Unfocused};
  if (v->impl->window_handler) v->impl->window_handler(*v->impl->self, ev);
  return FALSE;
}

}  // namespace

void hide_window(View* v) {
  GdkWindow* g = gtk_widget_get_window(v->window);
  if (v->config->page_runs_unseen && g && gtk_widget_get_mapped(v->window)) {
    if (!gdk_window_is_visible(g)) return;
    // the window manager forgets these with the window; GTK's own hide keeps them the same way
    v->withdrawn_state = static_cast<GdkWindowState>(
        gdk_window_get_state(g) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_STICKY |
                                   GDK_WINDOW_STATE_ABOVE | GDK_WINDOW_STATE_BELOW));
    gdk_window_hide(g);
  } else {
    gtk_widget_hide(v->window);
  }
}

void show_window(View* v) {
  gtk_widget_show(v->window);
  GdkWindow* g = gtk_widget_get_window(v->window);
  if (!g || gdk_window_is_visible(g)) return;
  // on a window not on screen these only become the state it is mapped with
  GdkWindowState s = std::exchange(v->withdrawn_state, static_cast<GdkWindowState>(0));
  if (s & GDK_WINDOW_STATE_MAXIMIZED) gdk_window_maximize(g);
  if (s & GDK_WINDOW_STATE_FULLSCREEN) gdk_window_fullscreen(g);
  if (s & GDK_WINDOW_STATE_STICKY) gdk_window_stick(g);
  if (s & GDK_WINDOW_STATE_ABOVE) gdk_window_set_keep_above(g, TRUE);
  if (s & GDK_WINDOW_STATE_BELOW) gdk_window_set_keep_below(g, TRUE);
  gdk_window_show(g);
}

bool window_shown(const View* v) {
  if (!gtk_widget_get_visible(v->window)) return false;
  if (!v->config->page_runs_unseen) return true;
  GdkWindow* g = gtk_widget_get_window(v->window);
  return g && gdk_window_is_visible(g);
}

void Application::Impl::create_window(const config::WindowConfig& c) {
  auto owned = std::make_unique<View>();
  View* v = owned.get();
  v->impl = this;
  v->label = c.label;
  v->config = &c;
  views.push_back(std::move(owned));

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string allow = origin + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  std::string start = ctx.page_start_script.empty() ? bridge_script(c.label)
                                                     : ctx.page_start_script + "\n" + bridge_script(c.label);
  WebKitUserScript* script = webkit_user_script_new(start.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  g_signal_connect(ucm, "script-message-received::parlune", G_CALLBACK(on_script_message), v);
  webkit_user_content_manager_register_script_message_handler(ucm, "parlune");

  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-media-stream", TRUE, "enable-webaudio", TRUE, "media-playback-requires-user-gesture",
               FALSE, "javascript-can-open-windows-automatically", FALSE, "enable-developer-extras",
               build::kTestHooks ? TRUE : FALSE, "enable-write-console-messages-to-stdout",
               build::kTestHooks ? TRUE : FALSE, nullptr);
  // Pages are painted in the web process without accelerated compositing. In that mode each page
  // keeps its layers' textures and a GL context of its own (Mesa's software GL where there is no
  // GPU): the main page's blurred panels held about 110 MiB there and the overlay's about 30 MiB,
  // for two mostly still windows. Without it, the same pages need a third of that, look the same
  // (the overlay's transparency included) and load sooner.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  v->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm,
                                         "settings", settings, "is-controlled-by-automation",
                                         automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);

  g_signal_connect(v->view, "decide-policy", G_CALLBACK(on_decide_policy), v);
  g_signal_connect(v->view, "create", G_CALLBACK(on_create), v);
  g_signal_connect(v->view, "permission-request", G_CALLBACK(on_permission), v);
  g_signal_connect(v->view, "load-changed", G_CALLBACK(on_load_changed), v);
  handle_script_dialogs(v);

  GtkWindow* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  v->window = GTK_WIDGET(w);
  gtk_window_set_application(w, gapp);
  gtk_window_set_title(w, c.title.c_str());
  gtk_window_set_decorated(w, c.decorations);
  gtk_window_set_keep_above(w, c.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, c.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, c.skip_taskbar);
  gtk_window_set_accept_focus(w, c.focusable);
  gtk_window_set_focus_on_map(w, c.focus_at_creation);
  if (!c.focusable) gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  if (c.resizable) {
    gtk_window_set_default_size(w, c.inner_size.width, c.inner_size.height);
  } else {
    v->fixed_size = true;
    fix_window_size(v, c.inner_size.width, c.inner_size.height);
  }
  if (c.min_size) {
    GdkGeometry g{};
    g.min_width = c.min_size->width;
    g.min_height = c.min_size->height;
    gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (c.centered) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (c.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(w), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(w), TRUE);
    g_signal_connect(w, "draw", G_CALLBACK(on_draw_transparent), nullptr);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(v->view, &clear);
  }
  if (!c.page_handles_drops) gtk_drag_dest_unset(GTK_WIDGET(v->view));
  if (ctx.default_icon) {
    auto* bytes = g_bytes_new(ctx.default_icon->data(), ctx.default_icon->size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, config::kIconSide,
                                                config::kIconSide, config::kIconSide * 4);
    gtk_window_set_icon(w, icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }
  // before the view is added, so that this handler runs before the view's own
  if (c.page_runs_unseen) g_signal_connect(w, "window-state-event", G_CALLBACK(keep_iconified_from_view), nullptr);
  g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), v);
  g_signal_connect(w, "configure-event", G_CALLBACK(on_configure), v);
  g_signal_connect(w, "notify::scale-factor", G_CALLBACK(on_scale), v);
  g_signal_connect(w, "focus-in-event", G_CALLBACK(on_focus), v);
  g_signal_connect(w, "focus-out-event", G_CALLBACK(on_focus), v);
  g_signal_connect_swapped(w, "realize", G_CALLBACK(+[](gpointer data) { apply_input_shape(static_cast<View*>(data)); }),
                           v);
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(v->view));
  v->last_scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  webkit_web_view_load_uri(v->view, page_url().c_str());
  if (c.visible) {
    gtk_widget_show_all(GTK_WIDGET(w));
  } else {
    gtk_widget_realize(GTK_WIDGET(w));
  }
}

// The user cannot resize such a window: its hints pin the size. It stays resizable for GTK, because
// a window GTK may not resize takes the web view's natural size, which follows the page's viewport,
// so it could grow but never shrink again.
void Application::Impl::fix_window_size(View* v, int width, int height) {
  GtkWindow* w = GTK_WINDOW(v->window);
  gtk_widget_set_size_request(GTK_WIDGET(v->view), width, height);
  GdkGeometry g{};
  g.min_width = g.max_width = width;
  g.min_height = g.max_height = height;
  gtk_window_set_geometry_hints(w, nullptr, &g, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_default_size(w, width, height);
  gtk_window_resize(w, width, height);
}

void Application::Impl::deliver(View* v, const Json& message) {
  if (!v || !v->view) return;
  std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "text", g_variant_new_string(text.c_str()));
  GVariant* args = g_variant_dict_end(&dict);
  static const char kBody[] =
      "if (typeof window.__PARLUNE_RECEIVE__ === 'function') window.__PARLUNE_RECEIVE__(text);";
  webkit_web_view_call_async_javascript_function(
      v->view, kBody, -1, args, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
      },
      nullptr);
}

void Application::Impl::reply(const std::string& label, uint64_t id, const CommandResult& result) {
  Json m = Json::object();
  m["type"] = "reply";
  m["id"] = id;
  m["ok"] = result.has_value();
  if (result) {
    m["value"] = *result;
  } else {
    m["error"] = result.error();
  }
  deliver(find(label), m);
}

void Application::Impl::send_channel(const std::string& label, uint64_t channel, const Json& message) {
  Json m{{"type", "channel"}, {"channel", channel}, {"message", message}};
  run_on_main([this, label, m] { deliver(find(label), m); });
}

}  // namespace parlune::fw
