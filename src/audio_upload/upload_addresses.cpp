/*
 * Takes addresses apart with libcurl and compares the parts with the configured hosts and the
 * fixed paths. Both validators go through read_url, test scheme, user information, host, port and
 * path, and refuse the address if one test fails. What they return is the address as libcurl
 * writes it from the parsed parts, not the caller's text, so callers must send the returned one.
 * address_host uses the same parser to read a host and port and checks no path.
 */
#include "audio_upload/upload_addresses.h"

#include <fmt/format.h>

#include <curl/curl.h>

#include <cstdlib>

#include "audio_upload/upload_constants.h"
#include "audio_upload/upload_text_rules.h"

namespace parlune::upload {
namespace {

struct ParsedUrl {
  std::string url;  // the text to send
  std::string scheme, host, path;
  long port = 0;
  bool has_user = false;
};

// A missing part comes back as an empty string. libcurl allocates the value, so it is copied and
// then released with curl_free.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

std::optional<ParsedUrl> read_url(CURLU* url) {
  ParsedUrl parsed;
  parsed.url = url_part(url, CURLUPART_URL);
  parsed.scheme = url_part(url, CURLUPART_SCHEME);
  parsed.host = url_part(url, CURLUPART_HOST);
  parsed.path = url_part(url, CURLUPART_PATH);
  const std::string port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parsed.port = port.empty() ? 0 : std::strtol(port.c_str(), nullptr, 10);
  char* value = nullptr;
  // What counts is that libcurl reports the part, not its text, so a part that is present but
  // empty counts too.
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    if (curl_url_get(url, part, &value, 0) == CURLUE_OK) {
      parsed.has_user = true;
      curl_free(value);
    }
  }
  if (parsed.url.empty() || parsed.scheme.empty()) return std::nullopt;
  return parsed;
}

// Owns one libcurl URL handle. curl_url gives null when memory runs out, so users test url first;
// the cleanup accepts null.
struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() { curl_url_cleanup(url); }
};

// Unknown schemes are parsed so that scheme_allowed can refuse them, instead of failing as
// unreadable. Paths stay as written because libcurl would otherwise resolve dot segments before
// has_ambiguous_path could see them.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

std::optional<ParsedUrl> parse_absolute(std::string_view text) {
  UrlHandle handle;
  if (!handle.url) return std::nullopt;
  if (curl_url_set(handle.url, CURLUPART_URL, std::string(text).c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
  return read_url(handle.url);
}

// Paths that a server could read as another path: dot segments, "." or "/" percent-encoded,
// backslashes, plain or percent-encoded (some servers take them for slashes). The query and the
// fragment are not looked at: they do not change the path.
bool has_ambiguous_path(std::string_view raw_text, std::string_view path) {
  // Searched in the raw text, from the scheme up to the query, rather than in the path libcurl
  // returned.
  const std::string_view before_query = raw_text.substr(0, raw_text.find_first_of("?#"));
  if (before_query.find('\\') != std::string_view::npos) return true;
  // Lower case makes "%2E" and "%2e" match the same entry.
  const std::string lower = ascii_lower(path);
  for (std::string_view encoded : {"%2e", "%2f", "%5c"}) {
    if (lower.find(encoded) != std::string::npos) return true;
  }
  size_t start = 0;
  // Goes through the segments between slashes. In "/a/.." they are "", "a" and ".."; the last has
  // no slash after it, so end becomes the size and the next start lies past it, which ends the
  // loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

bool host_is(const ParsedUrl& url, const UploadHost& host) {
  return ascii_lower(url.host) == ascii_lower(host.host) && url.port == host.port;
}

bool is_loopback(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// https, or (test builds whose backend is the fake on this computer) http.
bool scheme_allowed(const ParsedUrl& url, [[maybe_unused]] const UploadSettings& settings) {
  if (url.scheme == "https") return true;
#ifdef PARLUNE_TEST_HOOKS
  if (settings.loopback_http && url.scheme == "http") return is_loopback(ascii_lower(url.host));
#endif
  return false;
}

}  // namespace

std::optional<AddressHost> address_host(std::string_view url) {
  auto parsed = parse_absolute(url);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  AddressHost out;
  out.host = {parsed->host, static_cast<uint16_t>(parsed->port)};
  out.loopback_http = parsed->scheme == "http" && is_loopback(ascii_lower(parsed->host));
  return out;
}

Result<std::string> validate_upload_url(std::string_view text, UploadUrlKind kind, const UploadSettings& settings) {
  const std::string_view word = kind == UploadUrlKind::upload ? "upload" : "completion";
  auto parsed = parse_absolute(text);
  // Text that cannot be parsed is "Invalid"; an address that parses but breaks a rule is
  // "untrusted".
  if (!parsed) return fail(fmt::format("Invalid {} URL.", word));
  // A signed upload names its object after the prefix.
  const bool path_ok = kind == UploadUrlKind::upload ? parsed->path.starts_with(UPLOAD_SIGN_PATH_PREFIX) &&
                                                           parsed->path.size() > UPLOAD_SIGN_PATH_PREFIX.size()
                                                     : parsed->path == UPLOAD_COMPLETION_PATH;
  if (!scheme_allowed(*parsed, settings) || parsed->has_user || !host_is(*parsed, settings.backend) || !path_ok ||
      has_ambiguous_path(text, parsed->path)) {
    return fail(fmt::format("Parlune refused an untrusted {} URL.", word));
  }
  return parsed->url;
}

std::optional<std::string> validate_resume_location(std::string_view location, std::string_view creation_url,
                                                    const UploadSettings& settings) {
  const std::string_view value = trim(location);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    // After trimming, a space, a byte outside ASCII or a control byte other than a tab refuses the
    // location.
    if (!(b == '\t' || (b >= 0x21 && b <= 0x7E))) return std::nullopt;
  }
  auto parsed = parse_absolute(value);
  if (!parsed) {
    // Not absolute, so it is resolved: setting a URL on a handle that already holds one makes
    // libcurl read it relative to the first. "/storage/v1/upload/resumable/abc" takes its scheme
    // and host from creation_url. The result then passes the same checks as an absolute location.
    UrlHandle handle;
    if (!handle.url) return std::nullopt;
    if (curl_url_set(handle.url, CURLUPART_URL, std::string(creation_url).c_str(), kParseFlags) != CURLUE_OK) {
      return std::nullopt;
    }
    if (curl_url_set(handle.url, CURLUPART_URL, std::string(value).c_str(), kParseFlags) != CURLUE_OK) {
      return std::nullopt;
    }
    parsed = read_url(handle.url);
    if (!parsed) return std::nullopt;
  }
  // The slash keeps out neighbours such as "/storage/v1/upload/resumable-old", which share only
  // the beginning of the name.
  const std::string prefix = std::string(UPLOAD_RESUMABLE_PATH) + "/";
  // Either configured host will do, although the creation request itself goes to the storage host.
  const bool host_ok = host_is(*parsed, settings.backend) || host_is(*parsed, settings.storage);
  if (!scheme_allowed(*parsed, settings) || parsed->has_user || !host_ok || !parsed->path.starts_with(prefix) ||
      has_ambiguous_path(value, parsed->path)) {
    return std::nullopt;
  }
  return parsed->url;
}

}  // namespace parlune::upload
