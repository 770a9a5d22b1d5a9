#include "config/context.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>

#include "common/build_settings.h"
#include "common/service_addresses.h"

namespace parlune::config {
namespace {

SemVer parse_semver(const std::string& text) {
  SemVer v;
  std::sscanf(text.c_str(), "%d.%d.%d", &v.major, &v.minor, &v.patch);
  return v;
}

bool is_loopback(const std::string& host) {
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "[::1]";
}

// Splits "scheme://host[:port]/..." into scheme and host (no port).
void split_url(const std::string& url, std::string& scheme, std::string& host) {
  auto colon = url.find("://");
  scheme = colon == std::string::npos ? "" : url.substr(0, colon);
  std::string rest = colon == std::string::npos ? url : url.substr(colon + 3);
  rest = rest.substr(0, rest.find('/'));
  auto port = rest.rfind(':');
  host = port == std::string::npos ? rest : rest.substr(0, port);
}

// The host and port of "scheme://host[:port]/...", as written.
std::string origin_authority(const std::string& url) {
  auto colon = url.find("://");
  std::string rest = colon == std::string::npos ? url : url.substr(colon + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

}  // namespace

std::string connect_source_for_backend(const std::string& base_url) {
  std::string scheme, host;
  split_url(base_url, scheme, host);
  if (is_loopback(host)) return fmt::format("http://{}:*", host);
  // The backend's own origin (a wildcard never matches the bare domain, nor a port other than the
  // default one), and one wildcard for the platform's domain: its functions host and storage host.
  auto dot = host.find('.');
  std::string domain = host;
  if (dot != std::string::npos && host.find('.', dot + 1) != std::string::npos) domain = host.substr(dot + 1);
  return fmt::format("https://{} https://*.{}", origin_authority(base_url), domain);
}

std::string connect_source_for_speech(const std::string& host_and_port) {
  std::string scheme, host;
  split_url("wss://" + host_and_port, scheme, host);
  if (is_loopback(host)) return fmt::format("ws://{}:*", host);
  return fmt::format("wss://{}", host_and_port);
}

const WindowConfig* ApplicationContext::window(const std::string& label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

std::string ApplicationContext::csp_header() const {
  std::string out;
  for (const auto& [directive, sources] : security.csp) {
    if (!out.empty()) out += "; ";
    out += directive + " " + sources;
  }
  // The framework's only script in the page is its bridge glue, installed as a user script of the
  // web view, which a page policy does not govern; so no script hashes are needed, only 'self'.
  out += "; script-src 'self'";
  return out;
}

std::vector<uint8_t> render_icon(int side) {
  std::vector<uint8_t> px(static_cast<size_t>(side) * side * 4, 0);
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b, double a) {
    if (a <= 0) return;
    size_t i = static_cast<size_t>((y * side + x) * 4);
    double base = px[i + 3] / 255.0;
    double out = a + base * (1 - a);
    auto mix = [&](uint8_t src, uint8_t dst) {
      return static_cast<uint8_t>(std::lround((src * a + dst * base * (1 - a)) / (out > 0 ? out : 1)));
    };
    px[i] = mix(r, px[i]);
    px[i + 1] = mix(g, px[i + 1]);
    px[i + 2] = mix(b, px[i + 2]);
    px[i + 3] = static_cast<uint8_t>(std::lround(out * 255));
  };
  // The artwork is drawn on a 32-unit square; coverage of a pixel sampled 4 x 4.
  const double unit = 32.0 / side;
  auto cover = [&](int x, int y, auto inside) {
    int hits = 0;
    for (int sy = 0; sy < 4; ++sy)
      for (int sx = 0; sx < 4; ++sx) hits += inside((x + (sx + 0.5) / 4.0) * unit, (y + (sy + 0.5) / 4.0) * unit) ? 1 : 0;
    return hits / 16.0;
  };
  auto badge = [](double x, double y) { return std::hypot(x - 16, y - 16) <= 15.5; };
  auto capsule = [](double x, double y) {
    double cy = std::clamp(y, 10.0, 15.0);
    return std::hypot(x - 16, y - cy) <= 4.0;
  };
  auto cradle = [](double x, double y) {
    double d = std::hypot(x - 16, y - 15);
    return y >= 15 && d >= 6.2 && d <= 7.8;
  };
  auto stem = [](double x, double y) { return std::abs(x - 16) <= 0.9 && y >= 21.5 && y <= 25; };
  auto foot = [](double x, double y) { return std::abs(x - 16) <= 4.5 && y >= 24.2 && y <= 25.8; };
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      put(x, y, 0x2f, 0x6f, 0xeb, cover(x, y, badge));
      double mic = cover(x, y, [&](double fx, double fy) {
        return capsule(fx, fy) || cradle(fx, fy) || stem(fx, fy) || foot(fx, fy);
      });
      put(x, y, 0xff, 0xff, 0xff, mic);
    }
  }
  return px;
}

WindowIcon default_window_icon() {
  WindowIcon icon{};
  auto px = render_icon(kIconSide);
  std::copy(px.begin(), px.end(), icon.begin());
  return icon;
}

ApplicationContext build_context(const AssetTable& assets) {
  ApplicationContext ctx;
  ctx.identity.product_name = build::kProductName;
  ctx.identity.version = build::version();
  ctx.identity.semver = parse_semver(ctx.identity.version);
  ctx.identity.identifier = build::kIdentifier;
  ctx.identity.package_name = "parlune-desktop";
  ctx.identity.package_description = "Parlune desktop capture";
  ctx.identity.package_authors = {"Parlune"};

  WindowConfig main;
  main.label = "main";
  main.title = "Parlune";
  main.inner_size = {1180, 780};
  main.min_size = Size{760, 620};
  main.centered = true;
  // it records the dictations, also while it is closed to the tray
  main.page_runs_unseen = true;
  ctx.windows.push_back(main);

  WindowConfig overlay;
  overlay.label = "overlay";
  overlay.title = "Parlune Dictation";
  overlay.inner_size = {188, 46};
  overlay.resizable = false;
  overlay.decorations = false;
  overlay.transparent = true;
  overlay.shadow = false;
  overlay.always_on_top = true;
  overlay.skip_taskbar = true;
  overlay.focus_at_creation = false;
  overlay.focusable = false;
  overlay.page_handles_drops = false;
  ctx.windows.push_back(overlay);

  std::string backend = backend_url();
  ctx.security.csp = {
      {"default-src", "'self'"},
      // asset: lets the page read its kept recordings (it plays them from a blob).
      {"connect-src", fmt::format("'self' {} {} asset:", connect_source_for_backend(backend),
                                  connect_source_for_speech(speech_host()))},
      {"media-src", "'self' blob: asset: asset://localhost"},
      {"img-src", "'self' asset: data:"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"font-src", "'self'"},
  };

  ctx.plugins.deep_link_schemes = {"parlune"};
  ctx.plugins.updater_endpoints = {backend + "/storage/v1/object/public/desktop-releases/latest.json"};
  ctx.plugins.updater_pubkey = build::kUpdaterPubkey;
  ctx.plugins.install_mode = "quiet";

  ctx.permissions = &PermissionTable::standard();
  ctx.assets = &assets;
  ctx.default_icon = default_window_icon();
  ctx.dev_server_url = build::kDevServerUrl;
  ctx.page_start_script = page_address_script();
  return ctx;
}

}  // namespace parlune::config
