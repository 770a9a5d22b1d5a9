// What the main window shows only on demand: the sign-in screen and the onboarding (a signed-in
// user who finished the set-up never sees them), the library, the settings, the feedback board,
// the meeting panels and the release notes. They are one module, loaded the first time one of
// them is shown (app/onDemand.tsx), so that a window that starts into the capture view neither
// loads nor keeps their code.
export { SignInScreen } from "../auth/SignInScreen";
export { ShellOnboarding } from "../onboarding/ShellOnboarding";
export { LibraryView } from "../library/view/LibraryView";
export { SettingsPage } from "../settings/SettingsPage";
export { FeedbackBoard } from "../feedback/FeedbackBoard";
export { CaptureMeetingPanels } from "../capturePanels/CaptureMeetingPanels";
export { ReleaseNotesDialog } from "../updates/ReleaseNotesDialog";
