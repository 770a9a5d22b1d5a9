// The framework's and plugins' page calls: events, window operations, global shortcuts, autostart,
// opener, application version, deep links, updater and restart.
import { Channel, currentWindowLabel, invoke } from "./client";

export type EventTarget =
  | { kind: "Any" }
  | { kind: "Window"; label: string }
  | { kind: "AnyLabel"; label: string };

export interface AppEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

/**
 * Subscribes to an event. Application-wide events use target Any (the default); a window's own
 * events (close request, move, scale change) use {kind: "Window", label}. The returned function
 * unsubscribes; it may be called before the subscription has been confirmed.
 */
export async function listen<T>(
  event: string,
  handler: (event: AppEvent<T>) => void,
  target: EventTarget = { kind: "Any" },
): Promise<UnlistenFn> {
  const channel = new Channel<AppEvent<T>>((message) => handler(message));
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, target, handler: channel });
  } catch (error) {
    channel.close();
    throw error;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    channel.close();
    invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

/** Subscribes to one of this window's own events ("window://close-requested" and the like). */
export function listenToOwnWindow<T>(event: string, handler: (event: AppEvent<T>) => void): Promise<UnlistenFn> {
  return listen(event, handler, { kind: "Window", label: currentWindowLabel() });
}

/** Sends an event to every window and to the program's own listeners. */
export function emit(event: string, payload: unknown = null): Promise<void> {
  return invoke<null>("plugin:event|emit", { event, payload }).then(() => {});
}

export function emitTo(label: string, event: string, payload: unknown = null): Promise<void> {
  return invoke<null>("plugin:event|emit_to", { target: { kind: "AnyLabel", label }, event, payload }).then(() => {});
}

export interface PhysicalPosition { x: number; y: number }
export interface PhysicalSize { width: number; height: number }
export interface Monitor {
  name: string | null;
  scaleFactor: number;
  position: PhysicalPosition;
  size: PhysicalSize;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}

/** Operations on one window, addressed by its label. */
export class AppWindow {
  constructor(readonly label: string) {}

  private call<T>(command: string, extra: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, { label: this.label, ...extra });
  }

  show(): Promise<void> { return this.call<null>("show").then(() => {}); }
  hide(): Promise<void> { return this.call<null>("hide").then(() => {}); }
  unminimize(): Promise<void> { return this.call<null>("unminimize").then(() => {}); }
  setFocus(): Promise<void> { return this.call<null>("set_focus").then(() => {}); }
  startDragging(): Promise<void> { return this.call<null>("start_dragging").then(() => {}); }
  setSize(width: number, height: number): Promise<void> {
    return this.call<null>("set_size", { value: { type: "Logical", width, height } }).then(() => {});
  }
  setPosition(x: number, y: number): Promise<void> {
    return this.call<null>("set_position", { value: { type: "Physical", x, y } }).then(() => {});
  }
  setIgnoreCursorEvents(ignore: boolean): Promise<void> {
    return this.call<null>("set_ignore_cursor_events", { value: ignore }).then(() => {});
  }
  scaleFactor(): Promise<number> { return this.call<number>("scale_factor"); }
  outerSize(): Promise<PhysicalSize> { return this.call<PhysicalSize>("outer_size"); }
  outerPosition(): Promise<PhysicalPosition> { return this.call<PhysicalPosition>("outer_position"); }
  cursorPosition(): Promise<PhysicalPosition> { return this.call<PhysicalPosition>("cursor_position"); }
  monitorFromPoint(x: number, y: number): Promise<Monitor | null> {
    return this.call<Monitor | null>("monitor_from_point", { x, y });
  }
}

export function currentWindow(): AppWindow {
  return new AppWindow(currentWindowLabel());
}

export function getAllWindowLabels(): Promise<string[]> {
  return invoke<string[]>("plugin:window|get_all_windows", { label: currentWindowLabel() });
}

export interface ShortcutEvent {
  shortcut: string;
  id: number;
  state: "Pressed" | "Released";
}

/** The channel of each registered accelerator, closed when the accelerator is unregistered. */
const shortcutChannels = new Map<string, Channel<ShortcutEvent>>();

function closeShortcutChannels(shortcuts: Iterable<string>): void {
  for (const shortcut of shortcuts) {
    shortcutChannels.get(shortcut)?.close();
    shortcutChannels.delete(shortcut);
  }
}

export const globalShortcut = {
  async register(shortcuts: string[], handler: (event: ShortcutEvent) => void): Promise<void> {
    const channel = new Channel<ShortcutEvent>(handler);
    try {
      await invoke<null>("plugin:global-shortcut|register", { shortcuts, handler: channel });
    } catch (error) {
      channel.close();
      throw error;
    }
    // a registration made again replaces the earlier one's channel
    closeShortcutChannels(shortcuts);
    for (const shortcut of shortcuts) shortcutChannels.set(shortcut, channel);
  },
  /** Whether the program confirms it or not, the page stops taking the accelerators' events. */
  unregister(shortcuts: string[]): Promise<void> {
    return invoke<null>("plugin:global-shortcut|unregister", { shortcuts }).then(
      () => closeShortcutChannels(shortcuts),
      (error: unknown) => {
        closeShortcutChannels(shortcuts);
        throw error;
      },
    );
  },
  unregisterAll(): Promise<void> {
    return invoke<null>("plugin:global-shortcut|unregister_all", {}).finally(() => closeShortcutChannels([...shortcutChannels.keys()])).then(() => {});
  },
};

export interface Autostart {
  isEnabled(): Promise<boolean>;
  enable(): Promise<void>;
  disable(): Promise<void>;
}

export const autostart: Autostart = {
  isEnabled: () => invoke<boolean>("plugin:autostart|is_enabled", {}),
  enable: () => invoke<null>("plugin:autostart|enable", {}).then(() => {}),
  disable: () => invoke<null>("plugin:autostart|disable", {}).then(() => {}),
};

export function openUrl(url: string): Promise<void> {
  return invoke<null>("plugin:opener|open_url", { url }).then(() => {});
}

export function appVersion(): Promise<string> {
  return invoke<string>("plugin:app|version", {});
}

export function deepLinksAtStart(): Promise<string[] | null> {
  return invoke<string[] | null>("plugin:deep-link|get_current", {});
}

/** The check's answer when a newer version is offered; `rid` names it for the download. */
export interface UpdateMetadata {
  rid: number;
  available: boolean;
  currentVersion: string;
  /** The offered version. */
  version: string;
  date?: string | null;
  /** The release notes, plain text; may be empty. */
  body?: string | null;
  /** The manifest's entry as the program read it. */
  rawJson?: Record<string, unknown> | null;
}

/** The download's progress on its channel: Started once, Progress per chunk, Finished at the end. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

export const updater = {
  check(): Promise<UpdateMetadata | null> {
    return invoke<UpdateMetadata | null>("plugin:updater|check", { timeout: 15_000 });
  },
  downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
    const channel = new Channel(onEvent);
    return invoke<null>("plugin:updater|download_and_install", {
      onEvent: channel,
      rid,
      timeout: 120_000,
      restartAfterInstall: true,
    })
      .finally(() => channel.close())
      .then(() => {});
  },
};

export function restartApp(): Promise<void> {
  return invoke<null>("plugin:process|restart", {}).then(() => {});
}
