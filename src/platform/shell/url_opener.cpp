#include "platform/shell/url_opener.h"

#include <gio/gio.h>

#include <filesystem>
#include <fmt/format.h>

namespace parlune::shell {

Result<std::string> check_openable_url(std::string_view url, const std::vector<std::string>& scope) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return fail("The address contains control characters and was not opened.");
  }
  std::string text(url);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (!uri) {
    std::string message = fmt::format("The address is not valid: {}", error ? error->message : text);
    g_clear_error(&error);
    return fail(message);
  }
  std::string scheme = g_uri_get_scheme(uri);
  g_uri_unref(uri);
  for (auto& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  std::string normalized = scheme + text.substr(scheme.size());
  for (const auto& p : scope) {
    if (!p.empty() && p.back() == '*') {
      if (normalized.compare(0, p.size() - 1, p, 0, p.size() - 1) == 0) return normalized;
    } else if (normalized == p) {
      return normalized;
    }
  }
  return fail(fmt::format("Not allowed to open url {}", text));
}

Result<void> launch_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "no application can open the address";
    g_clear_error(&error);
    return fail(message);
  }
  return {};
}

Result<void> reveal_item(const std::string& path) {
  std::filesystem::path p(path);
  if (!p.is_absolute()) return fail(fmt::format("The path is not absolute: {}", path));
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) return fail(fmt::format("The path does not exist: {}", path));
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  bool shown = false;
  if (bus) {
    const char* items[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply) {
      shown = true;
      g_variant_unref(reply);
    }
    g_object_unref(bus);
  }
  g_clear_error(&error);
  g_free(uri);
  if (shown) return {};
  GFile* folder = g_file_new_for_path(p.parent_path().c_str());
  char* folder_uri = g_file_get_uri(folder);
  g_object_unref(folder);
  auto opened = launch_default_handler(folder_uri);
  g_free(folder_uri);
  return opened;
}

}  // namespace parlune::shell
