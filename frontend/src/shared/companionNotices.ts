// Companion notices: one short card at a time that the main window raises while the user works
// elsewhere. The main window holds the notice; the overlay only mirrors what it is sent.
import { isDesktopApp } from "../bridge/client";
import { AppWindow, emitTo, getAllWindowLabels, listen, type UnlistenFn } from "../bridge/framework";
import { registerAll } from "./listeners";
import { APP_EVENTS, PAGE_EVENTS } from "./events";
import { pageStorage } from "./storage";

export type CompanionNoticeKind = "recording" | "dictation" | "meeting" | "device";
export type CompanionResponse = "primary" | "secondary" | "dismiss";

export interface CompanionNotice {
  id: string;
  kind: CompanionNoticeKind | string;
  title: string;
  detail: string;
  action?: string;
  secondary?: string;
}

export type CompanionNoticeContent = Omit<CompanionNotice, "id">;
export type CompanionNoticeCallback = (response: "primary" | "secondary") => void;
/** Builds the same notice in the current language (so it follows a language switch). */
export type CompanionNoticeFactory = () => CompanionNoticeContent;

/** The events between the main window and the overlay about notices and audio pickers. */
export const COMPANION_EVENTS = APP_EVENTS.companion;

export const COMPANION_PREFERENCES_KEY = "parlune.desktop.companion.v1";
export const DECLINED_DEVICES_KEY = "parlune.desktop.declinedAudioDevices.v1";

export type DeviceSwitch = "ask" | "automatic" | "off";

export interface CompanionPreferences {
  deviceSwitch: DeviceSwitch;
  meetingDetection: boolean;
}

export function readCompanionPreferences(storage: Storage | undefined = pageStorage()): CompanionPreferences {
  let record: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(COMPANION_PREFERENCES_KEY) ?? "{}");
    if (typeof parsed === "object" && parsed !== null) record = parsed as Record<string, unknown>;
  } catch {
    // unreadable: the defaults
  }
  const deviceSwitch = record.deviceSwitch === "automatic" || record.deviceSwitch === "off" ? record.deviceSwitch : "ask";
  return { deviceSwitch, meetingDetection: record.meetingDetection !== false };
}

/** Stores the record; a changed device behaviour forgets the declined devices. Failures reach the caller. */
export function saveCompanionPreferences(preferences: CompanionPreferences, storage: Storage | undefined = pageStorage()): void {
  if (!storage) throw new Error("Local storage is unavailable.");
  if (readCompanionPreferences(storage).deviceSwitch !== preferences.deviceSwitch) storage.removeItem(DECLINED_DEVICES_KEY);
  storage.setItem(
    COMPANION_PREFERENCES_KEY,
    JSON.stringify({ deviceSwitch: preferences.deviceSwitch, meetingDetection: preferences.meetingDetection }),
  );
  if (typeof window !== "undefined") window.dispatchEvent(new Event(PAGE_EVENTS.companionPreferencesChanged));
}

export function isCompanionResponse(value: unknown): value is CompanionResponse {
  return value === "primary" || value === "secondary" || value === "dismiss";
}

export function isCompanionNotice(value: unknown): value is CompanionNotice {
  if (typeof value !== "object" || value === null) return false;
  const r = value as Record<string, unknown>;
  const optional = (v: unknown) => v === undefined || typeof v === "string";
  return (
    typeof r.id === "string" &&
    typeof r.kind === "string" &&
    typeof r.title === "string" &&
    typeof r.detail === "string" &&
    optional(r.action) &&
    optional(r.secondary)
  );
}

export interface CompanionHost {
  isDesktop(): boolean;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  listen(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn>;
  /** Makes the overlay window take clicks again and shows it. */
  showOverlayWindow(): Promise<void>;
  newId(): string;
  dispatch(notice: CompanionNotice | null): void;
}

interface Current {
  notice: CompanionNotice;
  callback: CompanionNoticeCallback | undefined;
  factory: CompanionNoticeFactory | undefined;
}

const IGNORE = () => {};

export class CompanionNoticeManager {
  private current: Current | null = null;
  private readonly onLocale = () => this.relocalize();

  constructor(private readonly host: CompanionHost) {}

  get notice(): CompanionNotice | null {
    return this.current?.notice ?? null;
  }

  isShowing(): boolean {
    return this.current !== null;
  }

  /** Shows a notice; answers its id, or null when a recording notice keeps its place. */
  show(content: CompanionNoticeContent, callback?: CompanionNoticeCallback, factory?: CompanionNoticeFactory): string | null {
    if (this.current?.notice.kind === "recording" && content.kind !== "recording") return null;
    const notice: CompanionNotice = { ...content, id: this.host.newId() };
    this.current = { notice, callback, factory };
    this.announce(notice);
    if (this.host.isDesktop()) void this.host.showOverlayWindow().catch(IGNORE);
    return notice.id;
  }

  respond(id: string, response: CompanionResponse): void {
    const current = this.current;
    if (!current || current.notice.id !== id) return;
    this.current = null;
    this.announce(null);
    if (response !== "dismiss") current.callback?.(response);
  }

  dismiss(): void {
    if (this.current) this.respond(this.current.notice.id, "dismiss");
  }

  /** Main window: answers the overlay's buttons and its request for the current notice. */
  listen(): UnlistenFn {
    if (!this.host.isDesktop()) return IGNORE;
    return registerAll([
      this.host.listen(COMPANION_EVENTS.response, (payload) => {
        if (typeof payload !== "object" || payload === null) return;
        const { id, action } = payload as Record<string, unknown>;
        if (typeof id === "string" && isCompanionResponse(action)) this.respond(id, action);
      }),
      this.host.listen(COMPANION_EVENTS.ready, () => {
        void this.host.emitTo("overlay", COMPANION_EVENTS.notice, this.notice).catch(IGNORE);
      }),
    ]);
  }

  /** Rebuilds a notice that has a text factory in the new language, under the same id. */
  relocalize(): void {
    const current = this.current;
    if (!current?.factory) return;
    current.notice = { ...current.factory(), id: current.notice.id };
    this.announce(current.notice);
  }

  watchLocale(target: Pick<Window, "addEventListener" | "removeEventListener"> = window): UnlistenFn {
    target.addEventListener(PAGE_EVENTS.localeChanged, this.onLocale);
    return () => target.removeEventListener(PAGE_EVENTS.localeChanged, this.onLocale);
  }

  private announce(notice: CompanionNotice | null): void {
    this.host.dispatch(notice);
    if (this.host.isDesktop()) void this.host.emitTo("overlay", COMPANION_EVENTS.notice, notice).catch(IGNORE);
  }
}

async function showOverlayWindow(): Promise<void> {
  const labels = await getAllWindowLabels();
  if (!Array.isArray(labels) || !labels.includes("overlay")) return;
  const overlay = new AppWindow("overlay");
  await overlay.setIgnoreCursorEvents(false).catch(IGNORE);
  await overlay.show();
}

function newId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export const companionNotices = new CompanionNoticeManager({
  isDesktop: isDesktopApp,
  emitTo,
  listen: (event, handler) => listen(event, (message) => handler(message.payload)),
  showOverlayWindow,
  newId,
  dispatch: (notice) => {
    if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent(PAGE_EVENTS.companionNotice, { detail: notice }));
  },
});

if (typeof window !== "undefined") companionNotices.watchLocale();

export const showCompanionNotice = (
  content: CompanionNoticeContent,
  callback?: CompanionNoticeCallback,
  factory?: CompanionNoticeFactory,
) => companionNotices.show(content, callback, factory);
export const respondToCompanionNotice = (id: string, response: CompanionResponse) => companionNotices.respond(id, response);
export const dismissCompanionNotice = () => companionNotices.dismiss();
export const isCompanionNoticeShowing = () => companionNotices.isShowing();
export const listenCompanionEvents = () => companionNotices.listen();
