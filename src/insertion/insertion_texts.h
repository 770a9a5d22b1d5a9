#pragma once
// The answers of text insertion, as the page shows and recognises them.
namespace parlune::insertion_text {
inline constexpr const char* kTargetUnreadable = "Could not read the saved text cursor.";
inline constexpr const char* kGateBusy =
    "Parlune is still finishing the previous insertion. Your text is saved in Parlune.";
inline constexpr const char* kModifiersHeld = "Release the shortcut keys, then try again.";
inline constexpr const char* kNoTarget = "Parlune could not remember which window contained your cursor.";
inline constexpr const char* kTargetClosed = "The app you dictated into closed before Parlune could insert the text.";
inline constexpr const char* kFocusRefused =
    "The desktop would not return focus to the field where dictation started. Your complete text is saved in Parlune.";
inline constexpr const char* kFocusNotRestored =
    "The desktop could not restore the field where dictation started. Your complete text is saved in Parlune.";
inline constexpr const char* kPasteNotFetched =
    "The app you dictated into did not take the pasted text. Your complete text is saved in Parlune.";
inline constexpr const char* kNoWaylandRoad =
    "This desktop lets no other program type into the app you dictated into. Your complete text is saved in Parlune.";
inline constexpr const char* kRestoreNotScheduled = "Parlune could not schedule clipboard restoration: {}";
}  // namespace parlune::insertion_text
