// Build tool: writes the bundle icons (packaging data; the program itself uses the default window
// icon of the context) into a folder, in their order: 32x32.png, 128x128.png, 128x128@2x.png,
// icon.icns, icon.ico.
//   write_icons <folder>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/context.h"

namespace {

GdkPixbuf* pixbuf(int side) {
  auto px = parlune::config::render_icon(side);
  GBytes* bytes = g_bytes_new(px.data(), px.size());
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4);
  g_bytes_unref(bytes);
  return p;
}

bool save(GdkPixbuf* p, const std::string& path, const char* type) {
  GError* error = nullptr;
  if (!gdk_pixbuf_save(p, path.c_str(), type, &error, nullptr)) {
    std::fprintf(stderr, "write_icons: %s: %s\n", path.c_str(), error ? error->message : "failed");
    g_clear_error(&error);
    return false;
  }
  return true;
}

std::string png(int side) {
  GdkPixbuf* p = pixbuf(side);
  gchar* data = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(p, &data, &size, "png", nullptr, nullptr);
  std::string out(data, size);
  g_free(data);
  g_object_unref(p);
  return out;
}

void be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (i * 8)) & 0xff));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_icons <folder>\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  bool ok = true;
  for (auto [side, name] : {std::pair{32, "32x32.png"}, {128, "128x128.png"}, {256, "128x128@2x.png"}}) {
    GdkPixbuf* p = pixbuf(side);
    ok = save(p, (dir / name).string(), "png") && ok;
    g_object_unref(p);
  }
  // ICNS: a header and one PNG entry per size (ic07 128, ic08 256, ic09 512).
  std::string entries;
  for (auto [type, side] : {std::pair{"ic07", 128}, {"ic08", 256}, {"ic09", 512}}) {
    std::string data = png(side);
    entries += type;
    be32(entries, static_cast<uint32_t>(data.size() + 8));
    entries += data;
  }
  std::string icns = "icns";
  be32(icns, static_cast<uint32_t>(entries.size() + 8));
  icns += entries;
  std::ofstream(dir / "icon.icns", std::ios::binary) << icns;
  GdkPixbuf* p = pixbuf(256);
  ok = save(p, (dir / "icon.ico").string(), "ico") && ok;
  g_object_unref(p);
  return ok ? 0 : 1;
}
