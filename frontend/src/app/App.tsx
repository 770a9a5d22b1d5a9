// The main window's root: chooses between the sign-in screen, the onboarding and the application,
// holds what several views share, hosts the dictation controller and the shortcut registrar, and
// runs the window's start-up and background work. It lives as long as the window: closing the
// window only hides it.
import "./App.css";
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { LanguageSelect } from "../i18n/LanguageSelect";
import { currentTexts } from "../i18n/locale";
import { resolveUiMessage, type UiMessage } from "../errors/translate";
import { FeedbackIcon, LibraryIcon, MicIcon, SettingsIcon, ShieldIcon, SignOutIcon } from "../shared/icons";
import { useAuthSession } from "../auth/useAuthSession";
import { SignInScreen } from "../auth/SignInScreen";
import { backendConfigured } from "../backend/client";
import { isDesktopApp } from "../bridge/client";
import { appVersion as frameworkAppVersion, autostart, currentWindow, listen, listenToOwnWindow, updater, type UnlistenFn } from "../bridge/framework";
import { ensureStartAtLogin } from "../bootstrap/startAtLogin";
import { APP_VERSION } from "../config/settings";
import { getRuntimeCapabilities, type RuntimeCapabilities } from "../platform/bridge";
import { useDictationServices } from "../dictation/services";
import { createPageDictationController } from "../dictation/pageController";
import type { ControllerView } from "../dictation/controller";
import { readFillerWordSetting } from "../dictation/transcript";
import { readDeviceChoice } from "../audio/devices";
import { listQuickDictations, saveQuickDictation, type QuickDictation } from "../history/quickDictations";
import { ShortcutRegistrar } from "../shortcuts/registrar";
import { useShortcutRegistrar } from "../shortcuts/useShortcutRegistrar";
import { driveOverlayFromMainWindow, overlayController } from "../overlay/mainWindowSide";
import { OVERLAY_EVENTS, type OverlayAction } from "../overlay/state";
import { COMPANION_NOTICE_DOM_EVENT, isCompanionNotice, respondToCompanionNotice, type CompanionNotice } from "../shared/companionNotices";
import { CompanionNoticeCard } from "../shared/CompanionNoticeCard";
import { USAGE_SETTLED_EVENT } from "../dictation/usage";
import { CaptureView, type CaptureMode } from "../capture/CaptureView";
import { useAudioDevices } from "../audio/useAudioDevices";
import { CompanionAudioProvider } from "../companion/CompanionAudioProvider";
import { OnboardingPlaceholder } from "../onboarding/OnboardingPlaceholder";
import { MeetingCard } from "../meetings/MeetingCard";
import { ImportCard } from "../audioImport/ImportCard";
import { MeetingTopStatus } from "../meetings/MeetingTopStatus";
import { meetingController, setDictationBusyCheck, useMeetingServices, useMeetingSnapshot } from "../meetings/meetingServices";

export type View = "capture" | "library" | "feedback" | "settings";

export const ONBOARDING_KEY = "parlune.desktop.onboarding.v5";
export const OPEN_SETTINGS_EVENT = "parlune-open-settings";
export const TRAY_HANDS_FREE_EVENT = "parlune://tray-hands-free";
export const CLOSE_REQUESTED_EVENT = "window://close-requested";
export const UPDATE_CHECK_DELAY_MS = 12_000;
export const KEEP_LOCAL_AUDIO_KEY = "parlune.desktop.keepLocalAudio";
export const LOCAL_AUDIO_CHANGED_EVENT = "parlune-local-audio-changed";

/** Keeping dictation audio on this computer is on unless "false" is stored. */
function readKeepLocalAudio(): boolean {
  try {
    return localStorage.getItem(KEEP_LOCAL_AUDIO_KEY) !== "false";
  } catch {
    return true;
  }
}

function readOnboardingFinished(): boolean {
  try {
    return localStorage.getItem(ONBOARDING_KEY) === "done";
  } catch {
    return false;
  }
}

function storeOnboardingFinished(): void {
  try {
    localStorage.setItem(ONBOARDING_KEY, "done");
  } catch {
    // the next start shows the onboarding again
  }
}

const ignore = (): void => {};

/** Shows, unminimises and focuses the main window, in that order; failures are ignored. */
async function bringMainWindowForward(): Promise<void> {
  const win = currentWindow();
  await win.show().catch(ignore);
  await win.unminimize().catch(ignore);
  await win.setFocus().catch(ignore);
}

function listenQuietly(event: string, handler: (payload: unknown) => void): UnlistenFn {
  let unlisten: UnlistenFn | undefined;
  let active = true;
  listen<unknown>(event, (message) => {
    if (active) handler(message.payload);
  }).then(
    (stop) => {
      if (active) unlisten = stop;
      else stop();
    },
    ignore,
  );
  return () => {
    active = false;
    unlisten?.();
  };
}

export default function MainShell() {
  const { t, f, rich } = useLocale();
  const inside = isDesktopApp();

  // Start-up step one: release every shortcut an earlier page left registered, before anything else.
  const [registrar] = useState(() => new ShortcutRegistrar());
  useEffect(() => registrar.start(), [registrar]);

  const auth = useAuthSession();
  const userId = auth.session?.user.id ?? null;
  const [view, setView] = useState<View>("capture");
  const [captureMode, setCaptureMode] = useState<CaptureMode>("dictation");
  const [onboardingFinished, setOnboardingFinished] = useState(readOnboardingFinished);
  const [settingsRequest, setSettingsRequest] = useState({ id: "", request: 0 });
  const [notice, setNotice] = useState<CompanionNotice | null>(null);
  const [capabilities, setCapabilities] = useState<RuntimeCapabilities | null>(null);
  const [version, setVersion] = useState(APP_VERSION);
  const [startAtLogin, setStartAtLogin] = useState(false);
  const [localHistory, setLocalHistory] = useState<QuickDictation[]>([]);
  const [historyWarning, setHistoryWarning] = useState<UiMessage>(null);
  const [availableUpdate, setAvailableUpdate] = useState<string | null>(null);
  const [keepLocalAudio, setKeepLocalAudio] = useState(readKeepLocalAudio);

  // What the controller reads at the moment it needs it.
  const live = useRef({
    userId,
    onboardingFinished,
    localHistory,
    pushToTalk: registrar.current().pushToTalk.accelerator,
    handsFree: registrar.current().handsFree.accelerator,
  });

  const reloadSnapshot = useCallback(() => {
    // The library's snapshot belongs to the library view; nothing to load until it exists.
  }, []);
  const reloadBackups = useCallback(() => {
    // Dictation backups are kept by their own store once it exists; the list stays empty until then.
  }, []);

  const [controller] = useState(() =>
    createPageDictationController(
      {
        userId: () => live.current.userId,
        insertIntoApps: () => live.current.onboardingFinished,
        insideApp: isDesktopApp,
        installing: () => false,
        meetingBusy: () => meetingController.busy,
        pushToTalkAccelerator: () => live.current.pushToTalk,
        handsFreeAccelerator: () => live.current.handsFree,
        microphoneId: () => readDeviceChoice("dictation"),
        removeFillerWords: readFillerWordSetting,
        newestHistoryText: () => live.current.localHistory[0]?.text ?? "",
        texts: () => currentTexts,
      },
      {
        saveHistory: (entry) => saveQuickDictation(entry),
        historyCommitted: (entry) =>
          setLocalHistory((list) => (list.some((item) => item.id === entry.id) ? list : [entry, ...list])),
        // a message may be a selector: never hand it to the state setter as an updater
        historyWarning: (message) => setHistoryWarning(() => message),
        reloadSnapshot,
        reloadBackups,
      },
    ),
  );
  const [dictation, setDictation] = useState<ControllerView>(() => controller.view);
  useEffect(() => {
    setDictationBusyCheck(() => {
      const state = controller.view.state;
      return state === "starting" || state === "listening" || state === "processing";
    });
    return () => setDictationBusyCheck(() => false);
  }, [controller]);
  useEffect(() => {
    const unsubscribe = controller.subscribe(setDictation);
    return () => {
      unsubscribe();
      controller.dispose();
    };
  }, [controller]);

  const { view: shortcuts } = useShortcutRegistrar(userId, onboardingFinished, controller, registrar);
  live.current = {
    userId,
    onboardingFinished,
    localHistory,
    pushToTalk: shortcuts.pushToTalk.accelerator,
    handsFree: shortcuts.handsFree.accelerator,
  };

  const reloadLocalHistory = useCallback(async () => {
    const user = live.current.userId;
    if (!user) {
      setLocalHistory([]);
      return;
    }
    const t0 = performance.now();
    try {
      const records = await listQuickDictations(user);
      for (const [id, entry] of controller.recentlyCommitted) {
        if (entry.committedAt < t0) controller.recentlyCommitted.delete(id);
      }
      const known = new Set(records.map((record) => record.id));
      const missing = [...controller.recentlyCommitted.values()]
        .map((entry) => entry.record)
        .filter((record) => record.userId === user && !known.has(record.id));
      const list =
        missing.length === 0
          ? records
          : [...missing, ...records]
              .filter((record) => record.userId === user)
              .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
      if (live.current.userId === user) {
        setLocalHistory(list);
        setHistoryWarning(null);
      }
    } catch {
      setHistoryWarning(() => (texts: typeof t) => texts.dictation.refreshFailed);
    }
  }, [controller]);

  const openSettingsAt = useCallback((sectionId: string) => {
    setView("settings");
    setSettingsRequest((previous) => ({ id: sectionId, request: previous.request + 1 }));
  }, []);

  // Notices and settings requests from any part of the window.
  useEffect(() => {
    const onNotice = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      setNotice(isCompanionNotice(detail) ? detail : null);
    };
    const onOpenSettings = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (typeof detail === "string" && detail !== "") openSettingsAt(detail);
      else setView("settings");
    };
    const onUsageSettled = (event: Event) => {
      if ((event as CustomEvent<unknown>).detail === live.current.userId) reloadSnapshot();
    };
    const onLocalAudio = () => setKeepLocalAudio(readKeepLocalAudio());
    window.addEventListener(LOCAL_AUDIO_CHANGED_EVENT, onLocalAudio);
    window.addEventListener(COMPANION_NOTICE_DOM_EVENT, onNotice);
    window.addEventListener(OPEN_SETTINGS_EVENT, onOpenSettings);
    window.addEventListener(USAGE_SETTLED_EVENT, onUsageSettled);
    return () => {
      window.removeEventListener(LOCAL_AUDIO_CHANGED_EVENT, onLocalAudio);
      window.removeEventListener(COMPANION_NOTICE_DOM_EVENT, onNotice);
      window.removeEventListener(OPEN_SETTINGS_EVENT, onOpenSettings);
      window.removeEventListener(USAGE_SETTLED_EVENT, onUsageSettled);
    };
  }, [openSettingsAt, reloadSnapshot]);

  // Inside the program: closing hides the window; the tray and the overlay drive the controller.
  useEffect(() => {
    if (!inside) return;
    const stops: UnlistenFn[] = [];
    let active = true;
    listenToOwnWindow(CLOSE_REQUESTED_EVENT, () => void currentWindow().hide().catch(ignore)).then(
      (stop) => (active ? stops.push(stop) : stop()),
      ignore,
    );
    stops.push(
      listenQuietly(TRAY_HANDS_FREE_EVENT, () => {
        if (live.current.userId && live.current.onboardingFinished) controller.toggleHandsFree();
        else void bringMainWindowForward();
      }),
      listenQuietly(OVERLAY_EVENTS.action, (payload) => {
        const action = (payload as { action?: unknown } | null)?.action as OverlayAction | undefined;
        switch (action) {
          case "stop-dictation":
            if (controller.view.handsFreeActive) void controller.stopHandsFree();
            else controller.requestStop();
            break;
          case "start-hands-free":
            controller.toggleHandsFree();
            break;
          case "hide-recording-overlay":
            void overlayController.hideOverlayForRecording();
            break;
          case "stop-meeting":
          case "start-meeting":
            // the meeting services take these (useMeetingServices below)
            break;
          case "open-microphone-settings":
            openSettingsAt("audio-settings");
            void bringMainWindowForward();
            break;
          default:
            setView("capture");
            void bringMainWindowForward();
        }
      }),
    );
    return () => {
      active = false;
      for (const stop of stops) stop();
    };
  }, [inside, controller, openSettingsAt]);

  // The overlay: hidden while signed out or during onboarding, else idle and kept on screen.
  const overlayActive = !!userId && onboardingFinished;
  useEffect(() => {
    if (!inside || auth.loading) return;
    return driveOverlayFromMainWindow(overlayActive, () => void bringMainWindowForward());
  }, [inside, auth.loading, overlayActive]);

  useDictationServices(userId ?? undefined);

  // Capabilities, version, start at login and the local history, again on each change of the user
  // or of the onboarding state.
  useEffect(() => {
    let current = true;
    getRuntimeCapabilities().then((answer) => current && setCapabilities(answer), ignore);
    if (inside) {
      frameworkAppVersion().then((answer) => current && typeof answer === "string" && answer !== "" && setVersion(answer), ignore);
      const enabled = onboardingFinished ? ensureStartAtLogin(autostart) : autostart.isEnabled();
      enabled.then((answer) => current && setStartAtLogin(answer === true), ignore);
    }
    reloadBackups();
    void reloadLocalHistory();
    return () => {
      current = false;
    };
  }, [inside, userId, onboardingFinished, reloadBackups, reloadLocalHistory]);

  // The meeting duties of the signed-in user; interrupted meetings are brought back once per user.
  useMeetingServices(inside && onboardingFinished && userId ? userId : undefined, () => {
    setView("capture");
    setCaptureMode("meeting");
  });
  const meeting = useMeetingSnapshot();
  const meetingBusy = meeting.state === "starting" || meeting.state === "recording" || meeting.state === "processing";

  // The update check, 12 s after each change of the session.
  const session = auth.session;
  useEffect(() => {
    reloadSnapshot();
    if (!inside || !session || !onboardingFinished) return;
    const timer = setTimeout(() => {
      updater.check().then((update) => setAvailableUpdate(update ? update.version : null), ignore);
    }, UPDATE_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [inside, session, onboardingFinished, reloadSnapshot]);

  // The tray's hands-free item follows the accelerator and the language (the controller sends it
  // again when the hands-free state changes).
  useEffect(() => controller.updateTrayLabel(), [controller, shortcuts.handsFree.accelerator, t]);

  const orb = useMemo(
    () => ({ down: () => controller.orbDown(), up: () => controller.orbUp(), leave: () => controller.orbLeave() }),
    [controller],
  );

  const completeOnboarding = useCallback(() => {
    storeOnboardingFinished();
    setOnboardingFinished(true);
  }, []);

  if (!auth.loading && !auth.session) return <SignInScreen auth={auth} />;
  if (auth.session && !onboardingFinished) return <OnboardingPlaceholder onComplete={completeOnboarding} />;

  const dictating = dictation.state === "starting" || dictation.state === "listening" || dictation.state === "processing";
  const busy = dictating || meetingBusy;
  // the overlay's audio pickers are fed from here (the overlay window has no device access)
  const audio = useAudioDevices(overlayActive);
  const nav: { view: View; label: string; icon: typeof MicIcon }[] = [
    { view: "capture", label: t.shell.navCapture, icon: MicIcon },
    { view: "library", label: t.shell.navLibrary, icon: LibraryIcon },
    { view: "feedback", label: t.shell.navFeedback, icon: FeedbackIcon },
    { view: "settings", label: t.shell.navSettings, icon: SettingsIcon },
  ];
  const eyebrow = {
    capture: t.shell.eyebrowCapture,
    library: t.shell.eyebrowLibrary,
    feedback: t.shell.eyebrowFeedback,
    settings: t.shell.eyebrowSettings,
  }[view];
  const title = {
    capture: t.shell.titleCapture,
    library: t.shell.titleLibrary,
    feedback: t.shell.titleFeedback,
    settings: t.shell.titleSettings,
  }[view];
  const statusLabel = {
    idle: t.status.ready,
    done: t.status.ready,
    starting: t.status.starting,
    listening: t.status.listening,
    processing: t.status.transcribing,
    error: t.status.lastAttemptFailed,
  }[dictation.state];
  const statusMessage = resolveUiMessage(dictation.message, t);
  const statusTitle = dictation.state === "error" ? f(t.shell.clickToClear, { message: statusMessage }) : statusLabel;
  // Kept for the views that read them (meetings: capabilities; feedback: version; settings: start
  // at login and the section request; library: the local history and its warning).
  void [capabilities, version, startAtLogin, historyWarning, settingsRequest];
  return (
    <div class="app-shell" aria-busy={auth.loading ? "true" : undefined}>
      {/* mounted only once a user is in, so the start-up's first call stays the shortcut release */}
      {overlayActive ? (
        <CompanionAudioProvider
          ready={overlayActive}
          loading={audio.loading}
          devices={audio.devices}
          dictationMicrophones={audio.dictationMicrophones}
          selection={audio.selection}
          busy={busy}
          refresh={audio.refresh}
          select={audio.select}
        />
      ) : null}
      <aside class="sidebar">
        <div class="brand-lockup">
          <span class="brand-mark">
            <MicIcon size={17} />
          </span>
          <span class="brand-name">Parlune</span>
        </div>
        <nav class="nav" aria-label={t.shell.mainNavigation}>
          {nav.map((item) => (
            <button
              type="button"
              key={item.view}
              class={item.view === view ? "nav-item active" : "nav-item"}
              aria-current={item.view === view ? "page" : undefined}
              title={item.label}
              onClick={() => setView(item.view)}
            >
              <item.icon size={18} />
              <span class="nav-label">{item.label}</span>
            </button>
          ))}
        </nav>
        <LanguageSelect compact />
        <div class="privacy-note">
          <ShieldIcon size={16} />
          <div>
            <strong>{t.shell.privacyTitle}</strong>
            <p>{keepLocalAudio ? t.shell.privacyBody : t.shell.privacyBodyNoLocal}</p>
          </div>
        </div>
      </aside>
      <main class="main">
        <header class="topbar">
          <div>
            <div class="eyebrow">{eyebrow}</div>
            <h1>{title}</h1>
          </div>
          <div class="status-cluster">
            {availableUpdate ? (
              <button type="button" class="update-ready-pill" onClick={() => openSettingsAt("app-updates")}>
                {f(t.shell.reviewUpdate, { version: availableUpdate })}
              </button>
            ) : null}
            {meetingBusy || (view === "capture" && captureMode === "meeting") ? (
              <MeetingTopStatus meetingMode={view === "capture" && captureMode === "meeting"} otherStatus={statusLabel} />
            ) : (
              <button
                type="button"
                class={`status-pill ${dictation.state}`}
                title={statusTitle}
                onClick={() => {
                  if (dictation.state === "error") controller.resetDictation();
                }}
              >
                <span class="status-dot" />
                {statusLabel}
              </button>
            )}
            <button
              type="button"
              class="icon-button"
              disabled={busy}
              aria-label={busy ? t.shell.finishBeforeSignOut : t.shell.signOut}
              title={busy ? t.shell.finishBeforeSignOut : t.shell.signOut}
              onClick={() => void auth.signOut().catch(ignore)}
            >
              <SignOutIcon size={17} />
            </button>
          </div>
        </header>
        {notice ? (
          <div class="main-companion-notice">
            <CompanionNoticeCard notice={notice} onResponse={(response) => respondToCompanionNotice(notice.id, response)} />
          </div>
        ) : null}
        {view === "capture" ? (
          <CaptureView
            mode={captureMode}
            onModeChange={setCaptureMode}
            dictationState={dictation.state}
            statusMessage={dictation.message}
            pushToTalkAccelerator={shortcuts.pushToTalk.accelerator}
            pasteLastAccelerator={shortcuts.pasteLast.accelerator}
            pushToTalkError={shortcuts.pushToTalk.error}
            lastText={dictation.lastText}
            lastTextSaved={dictation.lastTextSaved}
            sessionDictations={dictation.sessionDictations}
            orb={orb}
            meetingCard={<MeetingCard />}
            onReset={() => controller.resetDictation()}
          />
        ) : (
          <section class="surface-panel">
            <div class="empty-state">{title}</div>
          </section>
        )}
        {/* The import card stays mounted while the user moves between modes and views, so an import
            goes on in the background; it is rebuilt when the signed-in user changes. */}
        <div class="import-card-host" hidden={!(view === "capture" && captureMode === "import")}>
          {userId && onboardingFinished ? <ImportCard key={userId} onCompleted={reloadSnapshot} /> : null}
        </div>
        {backendConfigured() ? null : (
          <p class="setup-banner">{rich(t.shell.setupBanner, { file: <code>.env</code> })}</p>
        )}
      </main>
    </div>
  );
}
