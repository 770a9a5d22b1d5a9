// Every event the page sends or hears, by name, with what it carries: the window-local events one
// part of a window sends to the others, and the events between the two windows and the program.
// Payloads from the program or the other window are parsed here once; a payload that does not fit
// is dropped before any handler sees it.
import { listen, type AppEvent, type EventTarget as BridgeTarget, type UnlistenFn } from "../bridge/framework";
import type { OverlayAction } from "../overlay/state";
import type { CompanionNotice } from "./companionNotices";

/** Window-local events, sent on `window` as CustomEvents. */
export const PAGE_EVENTS = {
  localeChanged: "parlune-locale-changed",
  overlayPreferencesChanged: "overlay-preferences-changed",
  companionNotice: "companion-notice",
  companionPreferencesChanged: "companion-preferences-changed",
  openSettings: "parlune-open-settings",
  shortcutRetry: "parlune-shortcut-retry",
  dictationCompleted: "parlune-dictation-completed",
  usageSettled: "parlune:usage-settled",
  localAudioChanged: "parlune-local-audio-changed",
  quickDictationsChanged: "quick-dictations-changed",
} as const;

export type PageEvent = keyof typeof PAGE_EVENTS;

/** What each window-local event carries as its detail. */
export interface PageEventDetails {
  localeChanged: undefined;
  overlayPreferencesChanged: undefined;
  /** The notice now shown, or null. */
  companionNotice: CompanionNotice | null;
  companionPreferencesChanged: undefined;
  /** The settings section to open at, or none for the top. */
  openSettings: string | undefined;
  shortcutRetry: undefined;
  dictationCompleted: { inserted: boolean };
  /** The user whose usage was reported. */
  usageSettled: string;
  localAudioChanged: undefined;
  quickDictationsChanged: { userId: string };
}

/** Sends a window-local event. */
export function sendPageEvent<K extends PageEvent>(name: K, detail: PageEventDetails[K], target: EventTarget | undefined = globalTarget()): void {
  target?.dispatchEvent(new CustomEvent(PAGE_EVENTS[name], { detail }));
}

/** Hears a window-local event; the handler gets its detail, which may be missing when another part sent a plain Event. */
export function onPageEvent<K extends PageEvent>(
  name: K,
  handler: (detail: PageEventDetails[K] | undefined) => void,
  target: EventTarget | undefined = globalTarget(),
): () => void {
  const listener = (event: Event) => handler((event as CustomEvent<PageEventDetails[K]>).detail ?? undefined);
  target?.addEventListener(PAGE_EVENTS[name], listener);
  return () => target?.removeEventListener(PAGE_EVENTS[name], listener);
}

function globalTarget(): EventTarget | undefined {
  return typeof window === "undefined" ? undefined : window;
}

/** Events between the windows and the program. */
export const APP_EVENTS = {
  overlay: {
    state: "dictation-overlay",
    action: "dictation-overlay-action",
    ready: "overlay-ready",
    restore: "overlay-restore-requested",
    ping: "overlay-ping",
    environment: "overlay-environment-changed",
    moved: "window://moved",
    scaleChanged: "window://scale-changed",
  },
  companion: {
    notice: "companion-notice",
    response: "companion-response",
    ready: "companion-ready",
    audioRequest: "companion-audio-request",
    audio: "companion-audio",
    audioSelect: "companion-audio-select",
  },
  trayHandsFree: "parlune://tray-hands-free",
  /** A later launch's shortcut action (`parlune --shortcut ...`), {action, state}. */
  shortcutAction: "parlune://shortcut-action",
  /** The desktop took a bound shortcut back, {shortcut, reason}. */
  shortcutWithdrawn: "parlune://shortcut-withdrawn",
  /** The buttons of the program's own dialogs (the page's confirm and alert), {ok, cancel}. */
  dialogLabels: "parlune://dialog-labels",
  /** To the program: a dictation's recording exists only in the page ({unsaved: true}) or is in
   *  its store now ({unsaved: false}); a quit waits while it is unsaved. */
  dictationUnsaved: "parlune://dictation-unsaved",
  /** From the program: a quit waits for the unsaved dictation, which the page stops if it records. */
  exitRequested: "parlune://exit-requested",
  closeRequested: "window://close-requested",
  deepLink: "deep-link://new-url",
  audioImportProgress: "audio-import-progress",
  downloadFinished: "download-finished",
} as const;

const OVERLAY_ACTIONS: readonly OverlayAction[] = [
  "open-app",
  "stop-dictation",
  "stop-meeting",
  "start-hands-free",
  "start-meeting",
  "hide-recording-overlay",
  "open-microphone-settings",
];

/** The overlay's action, or "open-app" for anything the overlay sends that is not one (it opens the window). */
export function parseOverlayAction(payload: unknown): OverlayAction {
  const action = (payload as { action?: unknown } | null)?.action;
  return OVERLAY_ACTIONS.includes(action as OverlayAction) ? (action as OverlayAction) : "open-app";
}

/** A shortcut action handed over by a later launch of the program ("parlune://shortcut-action"). */
export interface ShortcutActionEvent {
  action: "push-to-talk" | "hands-free" | "paste-last";
  state: "Pressed" | "Released";
}

export function parseShortcutAction(payload: unknown): ShortcutActionEvent | undefined {
  const record = payload as { action?: unknown; state?: unknown } | null;
  const action = record?.action;
  const state = record?.state;
  if (action !== "push-to-talk" && action !== "hands-free" && action !== "paste-last") return undefined;
  if (state !== "Pressed" && state !== "Released") return undefined;
  return { action, state };
}

/** A bound shortcut the desktop took back, with its sentence ("parlune://shortcut-withdrawn"). */
export interface ShortcutWithdrawn {
  shortcut: string;
  reason: string;
}

export function parseShortcutWithdrawn(payload: unknown): ShortcutWithdrawn | undefined {
  const record = payload as { shortcut?: unknown; reason?: unknown } | null;
  return typeof record?.shortcut === "string" && typeof record.reason === "string"
    ? { shortcut: record.shortcut, reason: record.reason }
    : undefined;
}

/** How far the program has decoded an imported file ("audio-import-progress"). */
export interface ImportProgress {
  id: string;
  seconds: number;
}

export function parseImportProgress(payload: unknown): ImportProgress | undefined {
  const record = payload as { id?: unknown; seconds?: unknown } | null;
  return typeof record?.id === "string" && typeof record.seconds === "number" && Number.isFinite(record.seconds)
    ? { id: record.id, seconds: record.seconds }
    : undefined;
}

/**
 * Hears an event of the program or the other window, parsed by `parse` (undefined drops it). The
 * returned function may be called before the subscription is confirmed; a failed subscription is
 * reported to `onError` when given and otherwise ignored.
 */
export function listenAppEvent<T>(
  event: string,
  parse: (payload: unknown) => T | undefined,
  handler: (payload: T) => void,
  options: { target?: BridgeTarget; onError?: (error: unknown) => void } = {},
): UnlistenFn {
  let unlisten: UnlistenFn | undefined;
  let active = true;
  listen<unknown>(
    event,
    (message: AppEvent<unknown>) => {
      if (!active) return;
      const payload = parse(message.payload);
      if (payload !== undefined) handler(payload);
    },
    options.target,
  ).then(
    (stop) => {
      if (active) unlisten = stop;
      else stop();
    },
    (error) => options.onError?.(error),
  );
  return () => {
    active = false;
    unlisten?.();
  };
}

/** How a download the page started ended ("download-finished"): saved as `file` in `folder`, or not, with the program's sentence. */
export type DownloadFinished = { url: string; file: string; folder: string } | { url: string; error: string };

export function parseDownloadFinished(payload: unknown): DownloadFinished | undefined {
  const record = payload as { url?: unknown; file?: unknown; folder?: unknown; error?: unknown } | null;
  if (typeof record?.url !== "string") return undefined;
  if (typeof record.error === "string") return { url: record.url, error: record.error };
  return typeof record.file === "string" && typeof record.folder === "string" ? { url: record.url, file: record.file, folder: record.folder } : undefined;
}

/** For events without a payload. */
export const anyPayload = (): true => true;
