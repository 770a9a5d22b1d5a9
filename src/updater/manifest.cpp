/*
 * Turns the update server's JSON into a checked Manifest and decides whether an offered version
 * counts as an update. parse_manifest works from the outside in: the JSON itself, the version, the
 * entry for this platform, then the bundle's address, and the first failure ends it with a fixed
 * text. The address goes through artifact_file_name, which relies on on_home_host and split_url,
 * so a Manifest is returned only when its bundle is https on the endpoint's host and has a plain
 * file name.
 */
#include "updater/manifest.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "updater/texts.h"

namespace parlune::updater {
namespace {

struct UrlParts {
  std::string scheme, host, path;
};

// curl does the splitting, so query and fragment stay out of the path, and percent escapes are
// left undecoded.
std::optional<UrlParts> split_url(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return std::nullopt;
  const std::string owned(text);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts out;
  auto part = [&](CURLUPart which, std::string& into) {
    char* value = nullptr;
    if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK || !value) return false;
    into = value;
    curl_free(value);
    return true;
  };
  if (!part(CURLUPART_SCHEME, out.scheme) || !part(CURLUPART_HOST, out.host) || !part(CURLUPART_PATH, out.path))
    return std::nullopt;
  std::string user;
  if (part(CURLUPART_USER, user)) return std::nullopt;  // no credentials in an address
  std::transform(out.host.begin(), out.host.end(), out.host.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Refusing a leading dot covers "." and ".." too. Slash and percent are outside the allowed set,
// so a name holding an escaped "%2F" is refused as well.
bool safe_file_name(std::string_view name) {
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == '_' || c == '+';
  });
}

std::string text_field(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool on_home_host(std::string_view url, std::string_view home) {
  auto there = split_url(url);
  auto base = split_url(home);
  return there && base && there->scheme == "https" && there->host == base->host;
}

Result<std::string> artifact_file_name(std::string_view url, std::string_view endpoint) {
  if (!on_home_host(url, endpoint)) return fail(texts::kForeignArtifact);
  auto artifact = split_url(url);
  std::string_view path = artifact->path;
  // "/dl/app-1.2.tar.gz" gives "app-1.2.tar.gz"; a path ending in a slash gives an empty name,
  // which safe_file_name refuses.
  std::string_view name = path.substr(path.rfind('/') + 1);
  if (!safe_file_name(name)) return fail(texts::kForeignArtifact);
  return std::string(name);
}

Result<Manifest> parse_manifest(std::string_view text, std::string_view endpoint) {
  Json raw = Json::parse(text, nullptr, false);
  if (raw.is_discarded() || !raw.is_object()) return fail(texts::kManifestUnreadable);
  Manifest m;
  auto version = raw.find("version");
  if (version == raw.end() || !version->is_string()) return fail(texts::kManifestUnreadable);
  m.version = version->get<std::string>();
  // A leading "v" is common in release tags; the rest must be a strict version.
  std::string_view bare = m.version;
  if (bare.starts_with('v')) bare.remove_prefix(1);
  auto parsed = parse_version(bare);
  if (!parsed) return fail(texts::kManifestUnreadable);
  m.parsed = *parsed;
  // Stores "1.2.3" for an offered "v1.2.3". `bare` points into m.version, so it must not be read
  // after this assignment.
  m.version = std::string(bare);
  m.notes = text_field(raw, "notes");
  m.pub_date = text_field(raw, "pub_date");
  auto platforms = raw.find("platforms");
  if (platforms == raw.end() || !platforms->is_object()) return fail(texts::kManifestUnreadable);
  auto entry = platforms->find(kPlatform);
  if (entry == platforms->end()) return fail(texts::kNoPlatform);
  if (!entry->is_object()) return fail(texts::kManifestUnreadable);
  m.url = text_field(*entry, "url");
  m.signature = text_field(*entry, "signature");
  // text_field gives an empty string both for a missing field and for one of the wrong type, so
  // this test catches either.
  if (m.url.empty() || m.signature.empty()) return fail(texts::kManifestUnreadable);
  auto name = artifact_file_name(m.url, endpoint);
  if (!name) return fail(name.error());
  m.file_name = *name;
  // Moved last, because `platforms` and `entry` point into `raw`.
  m.raw = std::move(raw);
  return m;
}

// Equal precedence is not newer: 1.2.0+b2 offered to 1.2.0+b1 gives false.
bool is_newer(const Version& offered, const Version& running) { return compare_versions(offered, running) > 0; }

}  // namespace parlune::updater
