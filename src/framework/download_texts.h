// What the program tells a page about a download it started: the event and the sentences of a
// failure (the page shows them in its language; keep its text tables in step).
#pragma once

#include <string_view>

namespace parlune::fw {

// Payload: {"url": the page's blob address, "file": the saved name, "folder": where it went} or
// {"url", "error": one of the sentences below}.
inline constexpr std::string_view kDownloadEvent = "download-finished";

inline constexpr std::string_view kDownloadFolderNotMade =
    "The download folder {} could not be made, so the file was not saved.";
inline constexpr std::string_view kDownloadNoFreeName =
    "The download folder {} has no free name for this file, so it was not saved.";
inline constexpr std::string_view kDownloadNotSaved = "The file could not be saved: {}";

}  // namespace parlune::fw
