#pragma once
// Small text rules of the upload: trimming, header values, status texts.
#include <string>
#include <string_view>

namespace parlune::upload {

// Without ASCII white space at both ends.
std::string_view trim(std::string_view text);
std::string ascii_lower(std::string_view text);
// True when a header value holds no control character (tab allowed).
bool is_safe_header_value(std::string_view value);
// "503 Service Unavailable"; the client's placeholder for a code without a standard phrase.
std::string http_status_text(long status);

}  // namespace parlune::upload
