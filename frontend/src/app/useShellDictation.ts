// The main window's dictation controller and its shortcut registrations: created once, fed with
// what it reads at the moment it needs it (user, onboarding, accelerators, newest dictation), and
// re-rendered on every change of its view.
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { currentTexts } from "../i18n/locale";
import { isDesktopApp } from "../bridge/client";
import { createPageDictationController } from "../dictation/pageController";
import type { ControllerView, DictationController } from "../dictation/controller";
import { readFillerWordSetting } from "../dictation/transcript";
import { readDeviceChoice } from "../audio/devices";
import { saveQuickDictation } from "../history/quickDictations";
import type { ShortcutRegistrar, RegistrarView } from "../shortcuts/registrar";
import { useShortcutRegistrar } from "../shortcuts/useShortcutRegistrar";
import type { OrbHandlers } from "../capture/CaptureView";
import type { ShellServices } from "./useShellServices";
import { storedUserId } from "../backend/storedSession";
import { useLocalHistory, type LocalHistory } from "./useLocalHistory";

export interface ShellDictationInput {
  registrar: ShortcutRegistrar;
  services: ShellServices;
  userId: string | null;
  /** The session is still being read: the shortcuts keep the stored sign-in meanwhile. */
  sessionLoading: boolean;
  onboardingFinished: boolean;
  reloadSnapshot(): void;
  reloadBackups(): void;
}

export interface ShellDictation {
  controller: DictationController;
  view: ControllerView;
  shortcuts: RegistrarView;
  history: LocalHistory;
  orb: OrbHandlers;
  /** The onboarding's real-application test: dictations insert into other programs while it is live. */
  setRealAppTest(active: boolean): void;
}

export function isDictationBusy(state: ControllerView["state"]): boolean {
  return state === "starting" || state === "listening" || state === "processing";
}

export function useShellDictation(input: ShellDictationInput): ShellDictation {
  const { t } = useLocale();
  const latest = useRef({ input, newestText: "", pushToTalk: "", handsFree: "", history: undefined as LocalHistory | undefined, realAppTest: false });
  latest.current.input = input;

  const [controller] = useState(() =>
    createPageDictationController(
      {
        // a dictation pushed while the session is read belongs to the stored user
        userId: () => latest.current.input.userId ?? (latest.current.input.sessionLoading ? storedUserId() : null),
        insertIntoApps: () => latest.current.input.onboardingFinished || latest.current.realAppTest,
        insideApp: isDesktopApp,
        installing: () => input.services.updates.installing,
        meetingBusy: () => input.services.meetings.controller.busy,
        pushToTalkAccelerator: () => latest.current.pushToTalk,
        handsFreeAccelerator: () => latest.current.handsFree,
        microphoneId: () => readDeviceChoice("dictation"),
        removeFillerWords: readFillerWordSetting,
        newestHistoryText: () => latest.current.newestText,
        texts: () => currentTexts,
      },
      {
        saveHistory: (entry) => saveQuickDictation(entry),
        historyCommitted: (entry) => latest.current.history?.committed(entry),
        historyWarning: (message) => latest.current.history?.warn(message),
        reloadSnapshot: () => latest.current.input.reloadSnapshot(),
        reloadBackups: () => latest.current.input.reloadBackups(),
      },
      input.services.overlay,
    ),
  );
  const [view, setView] = useState<ControllerView>(() => controller.view);
  const { services } = input;
  useEffect(() => {
    // a session through its holds, or paste-last: a meeting does not start then
    services.setDictationBusyCheck(() => controller.busy);
    return () => services.setDictationBusyCheck(() => false);
  }, [services, controller]);
  useEffect(() => {
    const unsubscribe = controller.subscribe(setView);
    return () => {
      unsubscribe();
      controller.dispose();
    };
  }, [controller]);

  const history = useLocalHistory(input.userId, controller.recentlyCommitted);
  const { view: shortcuts } = useShortcutRegistrar(input.sessionLoading ? undefined : input.userId, input.onboardingFinished, controller, input.registrar);
  latest.current.history = history;
  latest.current.newestText = history.list[0]?.text ?? "";
  latest.current.pushToTalk = shortcuts.pushToTalk.accelerator;
  latest.current.handsFree = shortcuts.handsFree.accelerator;

  // The tray's hands-free item follows the accelerator and the language (the controller sends it
  // again when the hands-free state changes).
  useEffect(() => controller.updateTrayLabel(), [controller, shortcuts.handsFree.accelerator, t]);

  const orb = useMemo(
    () => ({ down: () => controller.orbDown(), up: () => controller.orbUp(), leave: () => controller.orbLeave() }),
    [controller],
  );
  const setRealAppTest = useCallback(
    (active: boolean) => {
      latest.current.realAppTest = active;
      if (!active && !latest.current.input.onboardingFinished) void services.overlay.hideOverlay(0);
    },
    [services],
  );
  return { controller, view, shortcuts, history, orb, setRealAppTest };
}
