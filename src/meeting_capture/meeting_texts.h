/*
 * Holds the user-facing messages as constants, so that code in several places reports the same
 * condition in the same words. A text containing {} is an fmt pattern and has to be formatted
 * before it is shown; the others are returned as they stand. The device code formats its patterns
 * through fmt::runtime, which moves the check of the pattern to run time: a second {} added there
 * would compile and then throw when the message is needed.
 */
#pragma once
// Every text of meeting capture and recovery that reaches the page, in one place.
namespace parlune::meeting::text {

// Start and stop.
inline constexpr const char* kInvalidOwner = "Parlune refused an invalid meeting owner.";
inline constexpr const char* kStateUnavailable = "Meeting capture state is unavailable.";
inline constexpr const char* kClosing = "Parlune is finishing its recording before closing.";
inline constexpr const char* kPreviousFinishing =
    "The previous recording is still finishing. Please wait before starting another.";
inline constexpr const char* kAlreadyRunning = "A meeting capture is already running.";
inline constexpr const char* kDevicesTooSlow =
    "Audio devices took too long to start. Check microphone and screen/audio recording permissions, then try again.";
// A pattern with one {} for the reason; returned unformatted, it would show the braces to the
// user.
inline constexpr const char* kSecureMetadata = "Could not secure meeting recovery metadata: {}";
inline constexpr const char* kNotRunning = "No meeting capture is running.";
inline constexpr const char* kThreadStopped = "Meeting capture thread stopped unexpectedly.";
inline constexpr const char* kFinalizeSlow =
    "Audio is taking longer to finalize. Parlune is still securing the local recording; check Meeting recordings shortly.";

// Files and paths.
inline constexpr const char* kRecordingMissing = "The local recording file is missing. You can delete this recovery card.";
// Also the answer for a path with a NUL, for the recovery folder itself and for a file name that
// is not a recording's, so the text does not tell which check refused.
inline constexpr const char* kOutsideFolder = "Parlune refused an audio path outside its recovery folder.";
// Given by deletion when the path has nothing below its root, such as an empty path or "/".
inline constexpr const char* kInvalidRecoveryPath = "Parlune refused an invalid recovery path.";
// Given by deletion when the resolved recording's stem is empty or is changed by path_text.
inline constexpr const char* kInvalidRecoveryFilename = "Parlune refused an invalid recovery filename.";

// Devices.
inline constexpr const char* kNoDevice = "No {} is available.";
// resolve_meeting_device puts its label at {}, in the middle of the sentence, and uses this text
// when a stored id matches no device.
inline constexpr const char* kDeviceGone = "The selected {} is no longer available. Refresh devices and choose another one.";
// Lower case, unlike kDefaultMicrophoneName, so that it reads well within a sentence: "No
// microphone is available."
inline constexpr const char* kMicrophoneLabel = "microphone";
inline constexpr const char* kPlaybackLabel = "playback device";
inline constexpr const char* kDefaultMicrophoneName = "Microphone";
inline constexpr const char* kDefaultSystemName = "Computer audio";

// Capture thread.
inline constexpr const char* kUnsupportedFormat = "Unsupported audio sample format: {}";
// A pattern despite its name: the message goes in at {}, so "x" gives "Microphone: x". Appending
// to it would leave the braces in the text.
inline constexpr const char* kMicrophonePrefix = "Microphone: {}";
inline constexpr const char* kComputerAudioPrefix = "Computer audio: {}";
inline constexpr const char* kCaptureStoppedUnexpectedly = "Meeting capture stopped unexpectedly.";
inline constexpr const char* kMicrophoneWriterStopped = "Microphone writer stopped unexpectedly.";
inline constexpr const char* kComputerWriterStopped = "Computer-audio writer stopped unexpectedly.";
inline constexpr const char* kWriterOverloaded =
    "Meeting audio writer was temporarily overloaded; Parlune preserved timeline alignment.";
inline constexpr const char* kWriterGone = "Meeting audio writer stopped unexpectedly.";
inline constexpr const char* kFellBehind =
    "Audio briefly fell behind. Parlune kept the local recording and preserved its timeline.";
// No frames and silence are separate findings: this text is about a track holding nothing,
// kMicrophoneSilent about one whose sound appears absent.
inline constexpr const char* kMicrophoneNoFrames = "The microphone track contained no audio frames.";
inline constexpr const char* kComputerNoFrames = "The computer-audio track contained no audio frames.";
inline constexpr const char* kMicrophoneSilent = "The microphone track appears silent.";
inline constexpr const char* kComputerSilent = "The computer-audio track appears silent.";
inline constexpr const char* kNothingCaptured = "Parlune captured no microphone or computer audio.";

// Recovery.
inline constexpr const char* kRecoveryBusy =
    "A recording is still running or finishing. Wait for it to finish before recovering recordings.";
inline constexpr const char* kNoRecoverableAudio = "Interrupted meeting did not contain recoverable audio.";
// The recovery wording of kMicrophoneNoFrames; a change to one probably belongs in the other too.
inline constexpr const char* kRecoveredMicrophoneNoFrames = "The recovered microphone track contained no audio frames.";
inline constexpr const char* kRecoveredComputerNoFrames =
    "The recovered computer-audio track contained no audio frames.";
inline constexpr const char* kRecoveredWarning = "Recovered after Parlune closed before the meeting was secured.";
inline constexpr const char* kTrackHeaderIncomplete = "Interrupted meeting track did not contain a complete WAV header.";
inline constexpr const char* kTrackTooLarge = "Recovered meeting track is too large for WAV.";
inline constexpr const char* kRecoveredNoSamples = "Recovered meeting audio did not contain samples.";

// WAV reader texts (they reach stderr or an error answer only through the mix).
inline constexpr const char* kNotWav = "The file is not a WAV file.";
inline constexpr const char* kNotPcmWav = "The WAV file does not hold 16-bit PCM samples.";
inline constexpr const char* kWavTruncated = "The WAV file ended before the data its header announces.";

}  // namespace parlune::meeting::text
