#pragma once
// Which addresses an upload may go to. Every address from the page is checked before anything is
// sent: scheme https, the configured host and port, no user information, the expected path, and no
// path that a server could read as another path (dot segments, an encoded ".", "/" or "\", a "\").
#include <optional>
#include <string>
#include <string_view>

#include "audio_upload/upload_settings.h"
#include "common/result.h"

namespace parlune::upload {

enum class UploadUrlKind { upload, completion };

// The address to send to, or "Invalid {} URL." / "Parlune refused an untrusted {} URL.".
Result<std::string> validate_upload_url(std::string_view text, UploadUrlKind kind, const UploadSettings& settings);

// The resolved upload location (absolute, or relative to `creation_url`), or none when refused.
std::optional<std::string> validate_resume_location(std::string_view location, std::string_view creation_url,
                                                    const UploadSettings& settings);

// The host and port of an absolute address, and whether it is plain http on this computer.
struct AddressHost {
  UploadHost host;
  bool loopback_http = false;
};
std::optional<AddressHost> address_host(std::string_view url);

}  // namespace parlune::upload
