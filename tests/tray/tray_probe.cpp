// Creates the tray through the indicator backend and the menu logic (with a 32 x 32 icon unless
// "--no-icon" follows the icon folder; "--late-bus" there gives the libraries their session-bus
// connection late, below), then follows commands on standard input, one a line:
//   labels <json object>     set_tray_labels with that `labels` argument
//   hands_free <text>        set_tray_hands_free
// It prints "ready", each command's answer ("ok" or "error <text>") and each click's effect
// ("show_main", "emit main <event>", "exit <code>"); "exit" ends the program with that code.
#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "common/json.h"
#include "common/json_args.h"
#include "lib/tray_menu.h"
#include "platform/tray/tray.h"

namespace {

parlune::TrayMenuItems state;
std::unique_ptr<parlune::tray::TrayLayer> layer;
int exit_code = -1;
bool late_bus = false;

struct LateAnswer {
  GAsyncReadyCallback callback;
  gpointer data;
  GObject* source;
  GAsyncResult* result;
};

void on_bus_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* answer = static_cast<LateAnswer*>(data);
  answer->source = source ? G_OBJECT(g_object_ref(source)) : nullptr;
  answer->result = G_ASYNC_RESULT(g_object_ref(result));
  g_timeout_add(
      1000,
      [](gpointer data) -> gboolean {
        auto* answer = static_cast<LateAnswer*>(data);
        answer->callback(answer->source, answer->result, answer->data);
        if (answer->source) g_object_unref(answer->source);
        g_object_unref(answer->result);
        delete answer;
        return G_SOURCE_REMOVE;
      },
      answer);
}

}  // namespace

// The libraries ask for the session-bus connection through the process's symbol table, where this
// program's definition comes first. With "--late-bus" their answer comes a second late, as on a
// machine too busy to run the request's thread in time, and after a tray host already on the bus
// has been seen.
extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  using Real = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  static auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "g_bus_get"));
  if (!late_bus || !callback) return real(type, cancellable, callback, data);
  real(type, cancellable, on_bus_answer, new LateAnswer{callback, data, nullptr, nullptr});
}

namespace {

void say(const std::string& line) {
  std::cout << line << std::endl;
}

void answer(const parlune::CommandResult& result) {
  say(result ? std::string("ok") : "error " + result.error());
}

void run_line(const std::string& line) {
  auto space = line.find(' ');
  std::string verb = line.substr(0, space);
  std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  if (verb == "labels") {
    parlune::Json args = {{"labels", parlune::Json::parse(rest, nullptr, false)}};
    parlune::ArgReader reader("set_tray_labels", args);
    auto labels = parlune::read_tray_labels(reader);
    if (!labels) return say("error " + labels.error());
    answer(parlune::set_tray_labels(*layer, state, *labels));
  } else if (verb == "hands_free") {
    answer(parlune::set_tray_hands_free(state, rest));
  } else {
    say("error unknown command " + verb);
  }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* text = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return FALSE;
  }
  std::string line(text ? text : "");
  g_free(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) run_line(line);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string icon_folder = argc > 1 ? argv[1] : g_get_user_runtime_dir();
  bool with_icon = true;
  for (int i = 2; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--no-icon") with_icon = false;
    if (flag == "--late-bus") late_bus = true;
  }
  layer = parlune::tray::make_indicator_tray(icon_folder + "/tray-icons");

  parlune::TrayActions actions;
  actions.show_main = [] { say("show_main"); };
  actions.emit_to_main = [](std::string_view event) { say("emit main " + std::string(event)); };
  actions.exit = [](int code) {
    say("exit " + std::to_string(code));
    exit_code = code;
    gtk_main_quit();
  };
  // A 32 x 32 icon like the application's default window icon.
  parlune::tray::IconImage icon{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0)};
  for (size_t i = 0; i < icon.rgba.size(); i += 4) {
    icon.rgba[i] = 0x30;
    icon.rgba[i + 1] = 0x80;
    icon.rgba[i + 2] = 0xF0;
    icon.rgba[i + 3] = 0xFF;
  }
  std::optional<parlune::tray::IconImage> image;
  if (with_icon) image = std::move(icon);
  auto created = parlune::create_tray(*layer, state, std::move(image), std::move(actions));
  if (!created) {
    say("error " + created.error());
    return 1;
  }
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  say("ready");
  gtk_main();
  g_io_channel_unref(input);
  return exit_code < 0 ? 0 : exit_code;
}
