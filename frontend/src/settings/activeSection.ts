// Which settings section the navigation marks as active. It follows the scroll position: the last
// section whose top edge has passed a line a little below the top of the view. A click in the
// navigation pins its section until the user moves the page by hand (wheel, touch, mouse button or
// a scrolling key), so a section the page cannot scroll up to still shows as the chosen one.

export const SETTINGS_SECTIONS = [
  { id: "account-settings", label: "account" },
  { id: "audio-settings", label: "dictation" },
  { id: "overlay-settings", label: "overlay" },
  { id: "meeting-settings", label: "meetings" },
  { id: "language-settings", label: "general" },
  { id: "invite-settings", label: "invite" },
  { id: "app-updates", label: "updates" },
  { id: "advanced-settings", label: "advanced" },
] as const;

export type SettingsSectionId = (typeof SETTINGS_SECTIONS)[number]["id"];

/** Distance of the line below the top of the view that a section's top edge must pass. */
export const ACTIVE_LINE_PX = 140;

const RELEASING_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " ", "Spacebar"]);

export interface ActiveSectionHost {
  addEventListener(type: string, listener: (event: Event) => void, options?: AddEventListenerOptions | boolean): void;
  removeEventListener(type: string, listener: (event: Event) => void, options?: AddEventListenerOptions | boolean): void;
  requestAnimationFrame(callback: () => void): number;
  cancelAnimationFrame(handle: number): void;
}

export interface ActiveSectionTracker {
  /** Marks `id` as active until the user moves the page, and drops a pending recomputation. */
  pin(id: string): void;
  active(): string;
  dispose(): void;
}

export interface TrackOptions {
  ids: readonly string[];
  /** The top edge of a section relative to the view, or undefined when it is not in the page. */
  top(id: string): number | undefined;
  onChange(id: string): void;
  host?: ActiveSectionHost;
}

export function activeSectionAt(ids: readonly string[], top: (id: string) => number | undefined): string {
  let active = ids[0] ?? "";
  for (const id of ids) {
    const edge = top(id);
    if (edge !== undefined && edge < ACTIVE_LINE_PX) active = id;
  }
  return active;
}

export function trackActiveSection(options: TrackOptions): ActiveSectionTracker {
  const host = options.host ?? (window as unknown as ActiveSectionHost);
  let active = options.ids[0] ?? "";
  let pinned = false;
  let frame: number | undefined;

  const set = (id: string) => {
    if (id === active) return;
    active = id;
    options.onChange(id);
  };
  const cancel = () => {
    if (frame !== undefined) host.cancelAnimationFrame(frame);
    frame = undefined;
  };
  const schedule = () => {
    cancel();
    frame = host.requestAnimationFrame(() => {
      frame = undefined;
      if (!pinned) set(activeSectionAt(options.ids, options.top));
    });
  };
  const release = () => {
    if (!pinned) return;
    pinned = false;
    schedule();
  };
  const onKey = (event: Event) => {
    if (RELEASING_KEYS.has((event as KeyboardEvent).key)) release();
  };

  const passive = { passive: true } as const;
  const capture = { capture: true, passive: true } as const;
  const bindings: [string, (event: Event) => void, AddEventListenerOptions | boolean | undefined][] = [
    ["scroll", schedule, passive],
    ["resize", schedule, undefined],
    // the user's own movements, seen before the page's handlers
    ["wheel", release, capture],
    ["touchmove", release, capture],
    ["mousedown", release, capture],
    ["keydown", onKey, true],
  ];
  for (const [type, listener, listenerOptions] of bindings) host.addEventListener(type, listener, listenerOptions);
  schedule();

  return {
    pin(id) {
      cancel();
      pinned = true;
      set(id);
    },
    active: () => active,
    dispose() {
      cancel();
      for (const [type, listener, listenerOptions] of bindings) host.removeEventListener(type, listener, listenerOptions);
    },
  };
}
