#pragma once
// The release manifest: {version, notes, pub_date, platforms: {"linux-x86_64": {url, signature}}}.
// It is not signed, so everything in it is outside input: the version only counts when it is greater
// than the running one, the bundle must come over https from the endpoint's host, and the bundle's
// signature must name this version and file.
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "updater/semver.h"

namespace parlune::updater {

inline constexpr const char* kPlatform = "linux-x86_64";

struct Manifest {
  std::string version;  // as written
  Version parsed;
  std::string notes;     // text, never markup
  std::string pub_date;  // as written; empty when absent
  std::string url;
  std::string signature;  // the whole .minisig text
  std::string file_name;  // the last segment of the url's path
  Json raw;
};

// Parses the manifest and checks the bundle's address against `endpoint`.
Result<Manifest> parse_manifest(std::string_view text, std::string_view endpoint);

// True when `url` is an https address on the host of `home`.
bool on_home_host(std::string_view url, std::string_view home);

// The file name of an https address on the endpoint's host, or an error.
Result<std::string> artifact_file_name(std::string_view url, std::string_view endpoint);

// True when `offered` is an update for `running` (strictly greater precedence).
bool is_newer(const Version& offered, const Version& running);

}  // namespace parlune::updater
