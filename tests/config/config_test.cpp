/*
 * Checks what the program settles before a page runs: which plugin commands it may call, how a
 * request path finds a packed file, and what the application context says about windows, identity,
 * updates and content policy. Most expected values are spelled out here, so changing a default
 * means changing both sides. The asset tests pack small files with compress, while the context
 * tests hand the built-in asset table to build_context. One test, present only with the hooks
 * macro, steers build_context through environment variables and clears them afterwards. The icon
 * tests look at raw bytes.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "common/base64.h"
#include "common/build_settings.h"
#include "config/assets.h"
#include "config/context.h"
#include "config/permissions.h"

namespace parlune::config {
namespace {

// Every plugin command a page may call, written out independently of the table's own source.
const std::vector<std::string> kAllowed = {
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|supports_multiple_windows", "plugin:app|version",
    "plugin:app|framework_version", "plugin:autostart|disable", "plugin:autostart|enable",
    "plugin:autostart|is_enabled", "plugin:deep-link|get_current", "plugin:event|emit", "plugin:event|emit_to",
    "plugin:event|listen", "plugin:event|unlisten", "plugin:global-shortcut|is_registered",
    "plugin:global-shortcut|register", "plugin:global-shortcut|unregister", "plugin:global-shortcut|unregister_all",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba", "plugin:image|size",
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new", "plugin:menu|popup",
    "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
    "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text", "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir", "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname",
    "plugin:path|is_absolute", "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve",
    "plugin:path|resolve_directory", "plugin:process|restart", "plugin:resources|close", "plugin:tray|get_by_id",
    "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon", "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
    "plugin:updater|install", "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position", "plugin:webview|webview_size", "plugin:window|activity_name",
    "plugin:window|available_monitors", "plugin:window|current_monitor", "plugin:window|cursor_position",
    "plugin:window|get_all_windows", "plugin:window|hide", "plugin:window|inner_position", "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top", "plugin:window|is_closable",
    "plugin:window|is_decorated", "plugin:window|is_enabled", "plugin:window|is_focused",
    "plugin:window|is_fullscreen", "plugin:window|is_maximizable", "plugin:window|is_maximized",
    "plugin:window|is_minimizable", "plugin:window|is_minimized", "plugin:window|is_resizable",
    "plugin:window|is_visible", "plugin:window|monitor_from_point", "plugin:window|outer_position",
    "plugin:window|outer_size", "plugin:window|primary_monitor", "plugin:window|scale_factor",
    "plugin:window|scene_identifier", "plugin:window|set_focus", "plugin:window|set_ignore_cursor_events",
    "plugin:window|set_position", "plugin:window|set_size", "plugin:window|show", "plugin:window|start_dragging",
    "plugin:window|theme", "plugin:window|title", "plugin:window|unminimize",
};

// Both lists become sets, so order does not matter and a key missing or extra on either side
// fails. Sets also swallow repeats, so the vector's size is checked on its own. A permitted call
// gives nullopt and a refused one gives the message text.
TEST(PermissionTable, AllowsExactlyTheListedKeysToBothWindows) {
  ASSERT_EQ(kAllowed.size(), 115u);
  const auto& table = PermissionTable::standard();
  std::set<std::string> expected(kAllowed.begin(), kAllowed.end());
  std::set<std::string> actual(table.allowed_keys().begin(), table.allowed_keys().end());
  EXPECT_EQ(actual, expected);
  for (const auto& key : kAllowed) {
    EXPECT_EQ(table.check(key, "main", true), std::nullopt) << key;
    EXPECT_EQ(table.check(key, "overlay", true), std::nullopt) << key;
    // Any other window, or content that is not the program's own, is refused every key.
    EXPECT_EQ(table.check(key, "probe", true), "Command " + key + " not allowed by ACL");
    EXPECT_EQ(table.check(key, "main", false), "Command " + key + " not allowed by ACL");
  }
}

TEST(PermissionTable, RefusesKeysOutsideTheTable) {
  const auto& table = PermissionTable::standard();
  // Besides commands left out of the table, the list holds near misses: a capital W, a trailing
  // space, an empty command and a bare prefix. They show that keys are matched exactly, with no
  // trimming, case folding or prefix rule.
  for (const char* key : {"plugin:window|close", "plugin:window|set_always_on_top", "plugin:window|destroy",
                          "plugin:window|minimize", "plugin:window|set_decorations", "plugin:process|exit",
                          "plugin:opener|open_path", "plugin:webview|create_webview_window", "plugin:Window|show",
                          "plugin:window|show ", "plugin:window|", "plugin:", "plugin:shell|execute"}) {
    // The refused key comes back in the message as it was given, trailing space included.
    EXPECT_EQ(table.check(key, "main", true), std::string("Command ") + key + " not allowed by ACL") << key;
  }
}

TEST(PermissionTable, OpenerScope) {
  const auto& scope = PermissionTable::standard().opener_scope();
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {{"mailto:team@example.com", true}, {"tel:+15550100", true},   {"http://example.com/", true},
               {"https://example.com/a?b", true}, {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
               {"ftp://example.com", false},      {"httpx://example.com", false}};
  for (const auto& c : cases) EXPECT_EQ(matches_scope(scope, c.url), c.allowed) << c.url;
}

std::vector<uint8_t> compress(const std::string& text) {
  // Sized for the worst case, because the encoder writes into a fixed buffer and does not grow it.
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // The encoder uses this variable both ways: it reads the capacity from it and writes back the
  // number of bytes produced.
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  // Cuts off the unused tail, so the asset holds compressed bytes only.
  out.resize(size);
  return out;
}

TEST(AssetTable, ResolvesPathsAndDecompressesOnce) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"/index.html", "<!doctype html><p>page</p>"},
      {"/about.html", "about"},
      {"/docs/index.html", "docs"},
      {"/assets/app-1.js", "console.log(1)"},
  };
  std::vector<std::vector<uint8_t>> packed;
  // All packing is finished before the entries refer to the elements, since a growing vector moves
  // its contents. files and packed also outlive the table, so entries that only view their data
  // stay valid.
  for (const auto& f : files) packed.push_back(compress(f.second));
  std::vector<EmbeddedAsset> entries;
  // The last field is the size before compression, not the size of the packed bytes.
  for (size_t i = 0; i < files.size(); ++i) entries.push_back({files[i].first, packed[i], files[i].second.size()});
  AssetTable table(std::move(entries));

  // Shows the lookup rules. "/about" has no entry and finds "/about.html"; "/docs" finds
  // "/docs/index.html"; a slash at the end or a missing one at the start makes no difference.
  // Whatever matches nothing, even a script such as "/assets/gone.js", gets "/index.html", so the
  // page can handle its own routes.
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},           {"", "/index.html"},
      {"/index.html", "/index.html"}, {"/about", "/about.html"},
      {"/about/", "/about.html"},     {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"}, {"/assets/app-1.js", "/assets/app-1.js"},
      {"/assets/gone.js", "/index.html"}, {"/no/such/page", "/index.html"},
      {"assets/app-1.js", "/assets/app-1.js"},
  };
  for (const auto& c : cases) {
    int i = table.resolve(c.request);
    // A negative index means no entry, and using it below would read outside the table.
    ASSERT_GE(i, 0) << c.request;
    EXPECT_EQ(table.entry(i).path, c.served) << c.request;
  }
  int page = table.resolve("/");
  EXPECT_EQ(table.bytes(page), files[0].second);
  // Equal addresses show that the second call returns the stored text instead of decompressing
  // into a new one.
  EXPECT_EQ(&table.bytes(page), &table.bytes(page));
}

TEST(AssetTable, ContentTypesByExtension) {
  // Extensions match without regard to case, as "/a/b.JS" shows. Only a dot in the last path part
  // counts: "/dir.v1/file" has no extension and gets the general binary type.
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"/index.html", "text/html"},     {"/a/b.JS", "text/javascript"}, {"/x.css", "text/css"},
               {"/i.svg", "image/svg+xml"},      {"/f.woff2", "font/woff2"},     {"/m.json", "application/json"},
               {"/noext", "application/octet-stream"}, {"/dir.v1/file", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(AssetTable, EmbeddedFixtureHasThePage) {
  const AssetTable& table = embedded_assets();
  int i = table.find("/index.html");
  ASSERT_GE(i, 0);
  // Finding the doctype in the result proves that the built-in data decompresses, not merely that
  // an entry exists.
  EXPECT_NE(table.bytes(i).find("<!doctype html>"), std::string::npos);
}

TEST(Context, Windows) {
  const AssetTable& assets = embedded_assets();
  ApplicationContext ctx = build_context(assets);
  ASSERT_EQ(ctx.windows.size(), 2u);
  const WindowConfig* main = ctx.window("main");
  const WindowConfig* overlay = ctx.window("overlay");
  // window returns a pointer that is null for an unknown label, so both are checked before they
  // are read.
  ASSERT_TRUE(main && overlay);
  EXPECT_EQ(main->title, "Parlune");
  EXPECT_EQ(main->inner_size.width, 1180);
  EXPECT_EQ(main->inner_size.height, 780);
  // The minimum size is optional: the main window has one, the overlay has none. It must be
  // present before its fields are read.
  ASSERT_TRUE(main->min_size);
  EXPECT_EQ(main->min_size->width, 760);
  EXPECT_EQ(main->min_size->height, 620);
  EXPECT_TRUE(main->centered && main->resizable && main->decorations && main->focusable && main->page_handles_drops);
  EXPECT_FALSE(main->always_on_top || main->skip_taskbar || main->transparent);
  EXPECT_EQ(overlay->title, "Parlune Dictation");
  EXPECT_EQ(overlay->inner_size.width, 188);
  EXPECT_EQ(overlay->inner_size.height, 46);
  EXPECT_FALSE(overlay->min_size);
  // Joined with ||, so a single flag that is set fails the line; the message does not tell which
  // one.
  EXPECT_FALSE(overlay->resizable || overlay->decorations || overlay->shadow || overlay->focusable ||
               overlay->focus_at_creation || overlay->page_handles_drops || overlay->centered);
  EXPECT_TRUE(overlay->transparent && overlay->always_on_top && overlay->skip_taskbar && overlay->visible);
  // Both windows load the same page, so a window cannot be told from the other by its address.
  for (const auto& w : ctx.windows) EXPECT_EQ(w.url, "index.html");
  // The context keeps the address of the table and no copy, so the table has to live as long as
  // the context does.
  EXPECT_EQ(ctx.assets, &assets);
}

TEST(Context, IdentityAndPlugins) {
  ApplicationContext ctx = build_context(embedded_assets());
  EXPECT_EQ(ctx.identity.product_name, "Parlune");
  EXPECT_EQ(ctx.identity.version, "0.4.33");
  // The same version is held as text and as numbers, and a release has to keep them in step:
  // "0.4.33" gives 0, 4 and 33.
  EXPECT_EQ(ctx.identity.semver.major, 0);
  EXPECT_EQ(ctx.identity.semver.minor, 4);
  EXPECT_EQ(ctx.identity.semver.patch, 33);
  EXPECT_EQ(ctx.identity.package_name, "parlune-desktop");
  EXPECT_EQ(ctx.identity.package_description, "Parlune desktop capture");
  EXPECT_EQ(ctx.identity.identifier, build::kIdentifier);
  EXPECT_EQ(ctx.plugins.deep_link_schemes, std::vector<std::string>{"parlune"});
  // The update address is built from the backend address, so it moves along when the build's
  // backend changes.
  EXPECT_EQ(ctx.plugins.updater_endpoints,
            std::vector<std::string>{std::string(build::kBackendUrl) +
                                     "/storage/v1/object/public/desktop-releases/latest.json"});
  EXPECT_EQ(ctx.plugins.install_mode, "quiet");
  // The key is the base64 of a two-line minisign public-key file.
  ASSERT_EQ(ctx.plugins.updater_pubkey.size(), 152u);
  auto file = base64::decode(ctx.plugins.updater_pubkey);
  ASSERT_TRUE(file);
  std::string text(file->begin(), file->end());
  // rfind with position 0 can match only at the very start, which makes it a prefix test.
  EXPECT_EQ(text.rfind("untrusted comment: minisign public key ", 0), 0u);
  // Two newlines mean that the second line, the key itself, is terminated as well.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(ctx.security.asset_scope, "$APPDATA/playback/*");
  EXPECT_TRUE(ctx.dev_server_url.empty());
}

TEST(Context, SecurityPolicy) {
  ApplicationContext ctx = build_context(embedded_assets());
  // Test builds point the policy at 127.0.0.1.
  EXPECT_EQ(ctx.csp_header(),
            "default-src 'self'; connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:* asset:; "
            "media-src 'self' blob: asset: asset://localhost; img-src 'self' asset: data:; "
            "style-src 'self' 'unsafe-inline'; font-src 'self'; script-src 'self'");
  struct Case {
    const char* base;
    const char* source;
  } backends[] = {{"https://api.parlune.app", "https://api.parlune.app https://*.parlune.app"},
                  {"https://abcd.platform.example.com/", "https://abcd.platform.example.com https://*.platform.example.com"},
                  {"https://parlune.app", "https://parlune.app https://*.parlune.app"},
                  {"https://parlune.app:8443/base", "https://parlune.app:8443 https://*.parlune.app"},
                  {"http://127.0.0.1:54321", "http://127.0.0.1:*"},
                  {"http://localhost:8080", "http://localhost:*"}};
  for (const auto& c : backends) EXPECT_EQ(connect_source_for_backend(c.base), c.source) << c.base;
  // The speech service is given as a bare host, so the scheme is chosen here: wss for a remote
  // host, ws with any port for loopback.
  EXPECT_EQ(connect_source_for_speech("stt.parlune.app"), "wss://stt.parlune.app");
  EXPECT_EQ(connect_source_for_speech("127.0.0.1:54322"), "ws://127.0.0.1:*");
}

#ifdef PARLUNE_TEST_HOOKS
// A test build takes the backend's and the speech service's addresses at run time; the updater
// address and the page follow them, and without them the build's own addresses stay.
TEST(Context, ServiceAddressesGivenAtRunTime) {
  // A null address means the variable is not set. The last two fields default to null, so only the
  // row that uses them names them.
  struct Case {
    const char* backend;
    const char* speech;
    std::string updater_base;
    const char* script;
    const char* google = nullptr;
    const char* microsoft = nullptr;
  } cases[] = {
      {nullptr, nullptr, build::kBackendUrl, ""},
      {"http://127.0.0.1:40123/", "ws://127.0.0.1:40124", "http://127.0.0.1:40123",
       R"(window.__PARLUNE_TEST_CONFIG__ = Object.freeze({"backendUrl":"http://127.0.0.1:40123","sttUrl":"ws://127.0.0.1:40124"});)"},
      {nullptr, "ws://127.0.0.1:40124/", build::kBackendUrl,
       R"(window.__PARLUNE_TEST_CONFIG__ = Object.freeze({"sttUrl":"ws://127.0.0.1:40124"});)"},
      {"http://127.0.0.1:40123", nullptr, "http://127.0.0.1:40123",
       R"(window.__PARLUNE_TEST_CONFIG__ = Object.freeze({"backendUrl":"http://127.0.0.1:40123","googleConsentHost":"127.0.0.1:9","microsoftLoginHost":"127.0.0.1:10"});)",
       "127.0.0.1:9", "127.0.0.1:10"},
  };
  // Unsetting on null matters as much as setting: the environment belongs to the process, and a
  // value from one row would otherwise leak into the next. The 1 lets setenv overwrite an earlier
  // value.
  auto set = [](const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  };
  for (const auto& c : cases) {
    set("PARLUNE_TEST_BACKEND_URL", c.backend);
    set("PARLUNE_TEST_SPEECH_URL", c.speech);
    set("PARLUNE_TEST_GOOGLE_CONSENT_HOST", c.google);
    set("PARLUNE_TEST_MICROSOFT_LOGIN_HOST", c.microsoft);
    // Built anew for each row and after the variables are in place, because they are read while
    // the context is being built.
    ApplicationContext ctx = build_context(embedded_assets());
    // at throws on an empty list, which the test framework reports as a failure, where an index
    // would be undefined.
    EXPECT_EQ(ctx.plugins.updater_endpoints.at(0),
              c.updater_base + "/storage/v1/object/public/desktop-releases/latest.json");
    EXPECT_EQ(ctx.page_start_script, c.script);
    EXPECT_NE(ctx.csp_header().find("connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:* asset:"), std::string::npos);
  }
  set("PARLUNE_TEST_BACKEND_URL", nullptr);
  set("PARLUNE_TEST_SPEECH_URL", nullptr);
  set("PARLUNE_TEST_GOOGLE_CONSENT_HOST", nullptr);
  set("PARLUNE_TEST_MICROSOFT_LOGIN_HOST", nullptr);
}
#endif

TEST(Context, DefaultIcon) {
  WindowIcon icon = default_window_icon();
  // 32 * 32 pixels of four bytes each make 4096.
  EXPECT_EQ(icon.size(), 4096u);
  // Pixels lie row by row as four bytes with alpha last. For (16, 3) that is (3 * 32 + 16) * 4 + 3
  // = byte 451. The corners are clear and this point lies on the badge.
  auto alpha = [&](int x, int y) { return icon[(y * kIconSide + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 3), 255);
  // The microphone is white on the badge.
  size_t i = (12 * kIconSide + 16) * 4;
  // i is the first byte of pixel (16, 12): (12 * 32 + 16) * 4 = 1600.
  EXPECT_EQ(icon[i], 255);
  EXPECT_EQ(icon[i + 1], 255);
  EXPECT_EQ(icon[i + 2], 255);
}

// A file that cannot be opened gives an empty string, which the size checks in the test then
// catch.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(BundleIcons, FilesAreWellFormed) {
  const std::string dir = PARLUNE_ICON_DIR;
  const std::string png_signature = "\x89PNG\r\n\x1a\n";
  // PNG and ICNS store numbers with the highest byte first. Each char passes through uint8_t
  // because a signed char of 0x80 or more would otherwise spread its sign bit over the upper
  // bytes.
  auto be32 = [](const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
  };
  // The @2x file is named after its logical size and holds twice as many pixels per side, 256.
  struct Png {
    const char* name;
    uint32_t side;
  } pngs[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& p : pngs) {
    std::string data = read_file(dir + "/" + p.name);
    // Width and height end at byte 24: 8 for the signature, 4 for the chunk length, 4 for its
    // type, then twice 4.
    ASSERT_GT(data.size(), 24u) << p.name;
    EXPECT_EQ(data.substr(0, 8), png_signature) << p.name;
    EXPECT_EQ(be32(data, 16), p.side) << p.name;  // IHDR width
    EXPECT_EQ(be32(data, 20), p.side) << p.name;  // IHDR height
  }
  // ICNS: the header's length is the file's, and the entries fill it exactly, each a PNG.
  std::string icns = read_file(dir + "/icon.icns");
  ASSERT_GT(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  EXPECT_EQ(be32(icns, 4), icns.size());
  std::vector<std::string> types;
  // Entries start after the 8-byte file header. Each has a 4-byte type and a 4-byte length, and
  // the length counts those 8 bytes too, so adding it leads to the next entry.
  size_t at = 8;
  while (at + 8 <= icns.size()) {
    uint32_t length = be32(icns, at + 4);
    // At least 16 leaves room for the header and the PNG signature, and keeps the loop moving: a
    // length of zero would repeat the same entry forever.
    ASSERT_GE(length, 16u);
    types.push_back(icns.substr(at, 4));
    EXPECT_EQ(icns.substr(at + 8, 8), png_signature);
    at += length;
  }
  // A last entry that is cut short or runs past the end leaves at different from the file size.
  EXPECT_EQ(at, icns.size());
  EXPECT_EQ(types, (std::vector<std::string>{"ic07", "ic08", "ic09"}));
  std::string ico = read_file(dir + "/icon.ico");
  ASSERT_GT(ico.size(), 6u);
  // The explicit length is needed because the expected bytes contain NULs. They are the reserved
  // zero and type 1, an icon, both with the low byte first.
  EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));
}

}  // namespace
}  // namespace parlune::config
