// The page's side of a dictation: the session's default dependencies (the microphone, the backend
// functions, the speech socket, the usage queue, analytics), the main window's warm-up, and the
// duties the main window runs while a user is signed in.
import { useEffect } from "preact/hooks";
import { currentSession, invokeFunction } from "../backend/client";
import { buildSettings, functionsUrl, speechEndpoint } from "../config/settings";
import { trackEvent } from "../analytics/analytics";
import { isDesktopApp } from "../bridge/client";
import { keepDictationAudio } from "../localAudio/retention";
import { sessionBackupStore } from "../backups/store";
import { MicrophoneRecorder } from "./recorder";
import { browserLanguageTags, createSpeechStream, DictationSession, type DictationDependencies, type DictationSessionOptions } from "./session";
import { DictationWarmup, flushDictationUsage, queueDictationUsage, USAGE_FLUSH_INTERVAL_MS } from "./usage";

let warmup: DictationWarmup | undefined;

/** The main window's one warm-up of `create-dictation-session`. */
export function dictationWarmup(): DictationWarmup {
  warmup ??= new DictationWarmup({
    functionsUrl: functionsUrl(),
    anonKey: buildSettings().anonKey,
    getAccessToken: async () => (await currentSession())?.access_token ?? null,
  });
  return warmup;
}

export function pageDictationDependencies(): DictationDependencies {
  return {
    createRecorder: (options) => new MicrophoneRecorder(options),
    requestSession: (body, timeoutMs) => invokeFunction("create-dictation-session", { body, timeoutMs }),
    completeSession: (body, timeoutMs) => invokeFunction("complete-dictation-session", { body, timeoutMs }),
    createStream: createSpeechStream,
    speechEndpoint: () => speechEndpoint(),
    languageTags: browserLanguageTags,
    // every dictation of a signed-in user keeps its audio here until its text is in the history
    backups: sessionBackupStore(),
    queueUsage: (record) => queueDictationUsage(record),
    noteWarmupUsed: () => dictationWarmup().noteUsed(),
    trackEvent,
    // kept for playback when the user allows it (the retention decides by its own switch)
    keepAudio: (entry) => keepDictationAudio(entry),
    log: (text, detail) => console.info(text, detail),
    now: () => Date.now(),
    monotonic: () => (typeof performance !== "undefined" ? performance.now() : Date.now()),
    newId: () => crypto.randomUUID(),
    timers: {
      setTimeout: (handler, ms) => setTimeout(handler, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    },
  };
}

export function createDictationSession(options: DictationSessionOptions, overrides: Partial<DictationDependencies> = {}): DictationSession {
  return new DictationSession(options, { ...pageDictationDependencies(), ...overrides });
}

/**
 * While a user is signed in: reports waiting usage at once, every 60 s and when the network comes
 * back; inside the program, wakes the session function on focus, on visibility changes while the
 * page is visible, and at once after the network comes back.
 */
export function useDictationServices(userId: string | undefined): void {
  useEffect(() => {
    if (!userId) return;
    void flushDictationUsage(userId);
    const interval = setInterval(() => void flushDictationUsage(userId), USAGE_FLUSH_INTERVAL_MS);
    const desktop = isDesktopApp();
    const warm = () => {
      if (desktop && document.visibilityState !== "hidden") void dictationWarmup().warm();
    };
    const online = () => {
      void flushDictationUsage(userId);
      if (!desktop) return;
      dictationWarmup().reset();
      void dictationWarmup().warm();
    };
    window.addEventListener("focus", warm);
    document.addEventListener("visibilitychange", warm);
    window.addEventListener("online", online);
    return () => {
      clearInterval(interval);
      window.removeEventListener("focus", warm);
      document.removeEventListener("visibilitychange", warm);
      window.removeEventListener("online", online);
    };
  }, [userId]);
}


