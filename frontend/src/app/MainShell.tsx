// The main window's root: chooses between the sign-in screen, the onboarding and the application,
// and lays out the application screen. What several views share and the window's start-up and
// background work live in the hooks beside it. It lives as long as the window: closing the window
// only hides it.
import "./MainShell.css";
import { useLocale } from "../i18n/LocaleProvider";
import { useAuthSession } from "../auth/useAuthSession";
import { backendConfigured } from "../backend/client";
import { isDesktopApp } from "../bridge/client";
import { useDictationServices } from "../dictation/services";
import { useAudioDevices } from "../audio/useAudioDevices";
import { initialStartAtLogin } from "../onboarding/flow";
import { MeetingCard } from "../meetings/MeetingCard";
import { useMeetingServices, useMeetingSnapshot } from "../meetings/meetingServices";
import { ignore } from "./mainWindow";
import { useNavigation } from "./useNavigation";
import { useShellServices } from "./useShellServices";
import { usePageEvents } from "./usePageEvents";
import { isDictationBusy, useShellDictation } from "./useShellDictation";
import { useStartup, useStartupRegistrar } from "./useStartup";
import { useUpdates } from "../updates/useUpdates";
import { useReleaseNotes } from "../updates/useReleaseNotes";
import { useHiddenForRecording, useWindowListeners } from "./useWindowListeners";
import { useLibraryActions } from "./useLibraryActions";
import { useOnboardingFinished } from "./useOnboardingFinished";
import { Sidebar } from "./Sidebar";
import { TopBar } from "./TopBar";
import { ShellViews } from "./ShellViews";
import { CaptureMeetingPanels, ReleaseNotesDialog, SettingsPage, ShellOnboarding, SignInScreen } from "./onDemand";
import { ShellCompanionAudio, ShellImport, ShellLibrary, ShellNotice } from "./ShellParts";
import { librarySnapshot } from "../library/data/snapshot";
import { ErrorBoundary } from "../shared/ErrorBoundary";
import { useSettingsScroll } from "../settings/openAt";
import { useStartAtLoginChange } from "../settings/startAtLogin";
import { ConnectionsWelcome } from "../connections/ConnectionsWelcome";
import { welcomeQuiet } from "../connections/welcome";
import { useLibrarySnapshot } from "../library/data/useLibrarySnapshot";
import { useBackups } from "../backups/useBackups";
import { useBackupPoll } from "../backups/useBackupPoll";

// after each dictation, a completed import and the usage settling
const reloadSnapshot = (): void => void librarySnapshot.reload();

export function MainShell() {
  const { t, rich } = useLocale();
  const inside = isDesktopApp();
  // The first start-up step: release every shortcut an earlier page left registered.
  const registrar = useStartupRegistrar();
  const auth = useAuthSession();
  const userId = auth.session?.user.id ?? null;
  const [onboardingFinished, completeOnboarding, replayOnboarding] = useOnboardingFinished();
  const overlayActive = !!userId && onboardingFinished;
  const nav = useNavigation();
  const services = useShellServices();
  const meetings = services.meetings.controller;

  const backups = useBackups(userId);
  const reloadBackups = backups.reload;
  const dictation = useShellDictation({ registrar, services, userId, sessionLoading: auth.loading, onboardingFinished, reloadSnapshot, reloadBackups });
  const { controller } = dictation;
  // loaded at sign-in and at each token refresh (the same session told again loads nothing new)
  const library = useLibrarySnapshot(userId, auth.session?.access_token ?? null);
  const notice = usePageEvents({ userId, switchView: nav.switchView, openSettingsAt: nav.openSettingsAt, reloadSnapshot });
  useWindowListeners({
    inside,
    authLoaded: !auth.loading,
    overlayActive,
    controller,
    meetings,
    overlay: services.overlay,
    openSettingsAt: nav.openSettingsAt,
    showCapture: nav.showCapture,
  });
  useDictationServices(userId ?? undefined);
  const startup = useStartup({ inside, userId, onboardingFinished, reloadBackups, reloadLocalHistory: dictation.history.reload });
  // The meeting duties of the signed-in user; interrupted meetings are brought back once per user.
  useMeetingServices(services.meetings, inside && onboardingFinished && userId ? userId : undefined);
  const meeting = useMeetingSnapshot(meetings);
  const overlayHidden = useHiddenForRecording(services.overlay);
  const update = useUpdates(services.updates, { inside, session: auth.session, onboardingFinished });
  const [releaseNotes, closeReleaseNotes] = useReleaseNotes(inside, startup.appVersion, onboardingFinished);
  // the overlay's audio pickers are fed from here (the overlay window has no device access)
  const audio = useAudioDevices(overlayActive);
  const libraryActions = useLibraryActions(dictation.history.reload);
  // re-submitted backups: polled while one is queued, their texts go into the history with a notice
  useBackupPoll({ userId, backups, reloadSnapshot, reloadLocalHistory: dictation.history.reload, openQuickDictations: nav.openQuickDictations });
  useSettingsScroll(nav.view, nav.settingsRequest);
  const changeStartAtLogin = useStartAtLoginChange(startup.startAtLogin, startup.setStartAtLogin);

  if (!auth.loading && !auth.session) return <SignInScreen auth={auth} />;
  if (auth.session && !onboardingFinished) {
    const email = auth.session.user.email ?? "";
    const onComplete = () => {
      completeOnboarding();
      startup.setStartAtLogin(initialStartAtLogin());
    };
    return <ShellOnboarding {...dictation} registrar={registrar} userId={userId} email={email} onComplete={onComplete} />;
  }

  const meetingBusy = meeting.state === "starting" || meeting.state === "recording" || meeting.state === "processing";
  const busy = isDictationBusy(dictation.view.state) || meetingBusy;
  const meetingMode = nav.view === "capture" && nav.captureMode === "meeting";
  // a detected call's "Start recording", as the overlay's start action does it
  const startDetectedMeeting = () => {
    nav.showCapture("meeting");
    void meetings.startMeeting();
  };
  return (
    <div class="app-shell" aria-busy={auth.loading ? "true" : undefined}>
      {/* mounted only once a user is in, so the start-up's first call stays the shortcut release */}
      {overlayActive ? <ShellCompanionAudio ready={overlayActive} audio={audio} busy={busy || update.installing} startMeeting={startDetectedMeeting} /> : null}
      {releaseNotes ? <ReleaseNotesDialog version={releaseNotes} onClose={closeReleaseNotes} /> : null}
      <Sidebar view={nav.view} onNavigate={nav.navigateTo} />
      <main class="main">
        <TopBar
          view={nav.view}
          meetingMode={meetingMode}
          meetingBusy={meetingBusy}
          meetings={meetings}
          dictationState={dictation.view.state}
          dictationMessage={dictation.view.message}
          availableUpdate={update.handle?.version ?? null}
          busy={busy}
          onReviewUpdate={() => nav.openSettingsAt("app-updates")}
          onClearDictationError={() => controller.resetDictation()}
          onSignOut={() => void auth.signOut().catch(ignore)}
          overlayHidden={overlayHidden}
          onReshowOverlay={() => void services.overlay.reshowOverlay()}
        />
        {notice ? <ShellNotice notice={notice} /> : null}
        {userId ? (
          <ErrorBoundary name="the connections welcome" resetKey={userId}>
            <ConnectionsWelcome
              key={userId}
              userId={userId}
              quiet={welcomeQuiet({ view: nav.view, noticeShown: !!notice, dictationState: dictation.view.state, meetingState: meeting.state })}
              onOpen={nav.openSettingsAt}
            />
          </ErrorBoundary>
        ) : null}
        <ShellViews
          view={nav.view}
          captureMode={nav.captureMode}
          onCaptureModeChange={nav.setCaptureMode}
          dictation={dictation}
          backups={backups}
          meetingCard={<MeetingCard controller={meetings} systemAudio={() => services.meetings.systemAudioCapable} />}
          meetingPanels={
            userId ? (
              <ErrorBoundary name="the meeting panels" resetKey={userId}>
                <CaptureMeetingPanels key={userId} userId={userId} controller={meetings} library={library.snapshot?.library ?? []} />
              </ErrorBoundary>
            ) : null
          }
          appVersion={startup.appVersion}
          settingsPage={
            <SettingsPage
              userId={userId}
              email={auth.session?.user.email ?? ""}
              overlay={services.overlay}
              update={{ appVersion: startup.appVersion, updates: services.updates, recordingBusy: busy }}
              shortcuts={dictation.shortcuts}
              shortcutControl={registrar}
              startAtLogin={startup.startAtLogin}
              onStartAtLoginChange={(on) => void changeStartAtLogin(on)}
              onReplaySetup={() => {
                controller.clearLastText();
                replayOnboarding();
              }}
            />
          }
        />
        <ShellLibrary
          shown={nav.view === "library"}
          userId={userId}
          library={library}
          list={dictation.history.list}
          warning={dictation.history.warning}
          quickRequest={nav.quickDictationsRequest}
          actions={libraryActions}
        />
        <ShellImport shown={nav.view === "capture" && nav.captureMode === "import"} active={overlayActive} userId={userId} onCompleted={reloadSnapshot} />
        {backendConfigured() ? null : <p class="setup-banner">{rich(t.shell.setupBanner, { file: <code>.env</code> })}</p>}
      </main>
    </div>
  );
}
