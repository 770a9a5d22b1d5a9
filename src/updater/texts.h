/*
 * Holds the fixed sentences that the updater's functions hand back as errors. Several causes may
 * share one sentence, so a text does not always identify the check that failed. Those with {} are
 * filled through fmt::runtime, which skips the compile-time check: a placeholder without an
 * argument throws only when the error is being reported.
 */
#pragma once
// What the updater tells the user when something fails: plain sentences, never a server's own text
// or an address. Only a manifest that is really missing says "404 Not Found" (the page shows its
// no-channel text for it).
namespace parlune::updater::texts {
inline constexpr const char* kNotFound = "The update server answered 404 Not Found.";
inline constexpr const char* kServerError = "The update server could not answer right now. Try again later.";
inline constexpr const char* kUnreachable = "Parlune could not reach the update server. Check the connection and try again.";
inline constexpr const char* kCertificate = "The update server's identity could not be verified.";
inline constexpr const char* kStalled = "The update server stopped sending data. Try again later.";
inline constexpr const char* kTooLarge = "The update is larger than Parlune accepts.";
inline constexpr const char* kTruncated = "The update download ended early. Try again.";
// Covers broken JSON, a version that is not strict, and a platform entry without url or signature.
inline constexpr const char* kManifestUnreadable = "The update information could not be read.";
// Also given when the host is right but the file name has characters outside the allowed set.
inline constexpr const char* kForeignArtifact = "The update is not offered from Parlune's update server.";
// The manifest was readable but has no entry under kPlatform.
inline constexpr const char* kNoPlatform = "No update is offered for this system.";
inline constexpr const char* kKeyUnreadable = "This build's update key could not be read.";
inline constexpr const char* kSignatureUnreadable = "The update's signature could not be read.";
inline constexpr const char* kLegacySignature = "The update is signed in an old form that Parlune does not accept.";
inline constexpr const char* kOtherKey = "The update was not signed with Parlune's key.";
// Shared by the file signature and the global one, so an altered trusted comment ends here too.
inline constexpr const char* kSignatureMismatch = "The update's signature does not match the downloaded file.";
inline constexpr const char* kSignatureNamesOther = "The update's signature was made for another version or file.";
// Absolute paths, "..", hard links, symbolic links leading outside, and anything but files,
// folders and links.
inline constexpr const char* kUnsafeArchive = "The update contains a file that Parlune will not unpack.";
// Also used when unpacking fails on the writing side, such as a target folder that already exists.
inline constexpr const char* kArchiveUnreadable = "The update could not be unpacked.";
// {} is the system's reason, not a folder as in the texts below.
inline constexpr const char* kWriteFailed = "Parlune could not write the update to disk: {}";
inline constexpr const char* kWontStart = "The new version could not start, so Parlune kept the current one.";
inline constexpr const char* kUnknownUpdate = "This update is no longer available. Check for updates again.";
inline constexpr const char* kNotDownloaded = "Download the update before installing it.";
inline constexpr const char* kBusy = "An update is already being downloaded or installed.";
// Folders the update goes through ({} is the folder).
inline constexpr const char* kFolderIsLink = "Parlune will not use {} for updates because it is a link to another place.";
inline constexpr const char* kFolderOfOtherUser = "Parlune will not use {} for updates because it belongs to another user.";
// A group-writable folder passes when the user is alone in that group.
inline constexpr const char* kFolderWritableByOthers =
    "Parlune will not use {} for updates because other users can write to it.";
inline constexpr const char* kBundleNotPrivate =
    "The downloaded update is not a private file of this user, so Parlune did not install it. Try again.";
// Takes the place of any other unpacking error when source_changed reports a change, since that
// explains the rest.
inline constexpr const char* kBundleChanged =
    "The downloaded update was changed on disk after it was checked, so Parlune installed nothing. Try again.";
// Judged by the sizes the entry headers announce, and again if an entry's data runs past its own
// announced size.
inline constexpr const char* kUnpacksTooLarge = "The update unpacks to more data than Parlune accepts.";
// Every header counts, even the bundle's own "./": with a limit of 3, the fourth is refused.
inline constexpr const char* kTooManyEntries = "The update holds more files than Parlune accepts.";
// {} and {}: megabytes needed and free.
inline constexpr const char* kNoSpace =
    "There is not enough free disk space for the update: it needs {} MB and {} MB are free.";
inline constexpr const char* kStopped = "The update was stopped before it was installed.";
}  // namespace parlune::updater::texts
