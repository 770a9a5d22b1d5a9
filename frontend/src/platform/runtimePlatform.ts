// The platform the program says it runs on (`platform` of its capabilities), asked once per page.
// The rows the page sends to the backend carry it, and the choices that depend on the user's
// computer start from it.
import { useEffect, useState } from "preact/hooks";
import { getRuntimeCapabilities, type DesktopKeyBindings } from "./bridge";

/** What the rows say when the program's answer cannot be had: the platform this page ships for. */
export const FALLBACK_PLATFORM = "linux";

let asked: Promise<string> | undefined;
let known: string | undefined;
let x11OnlyShortcuts = false;
let keyBindings: DesktopKeyBindings | null = null;

function readKeyBindings(answer: unknown): DesktopKeyBindings | null {
  const record = (answer as { desktopKeyBindings?: { desktop?: unknown; program?: unknown } } | null)?.desktopKeyBindings;
  if (typeof record?.desktop !== "string" || typeof record.program !== "string" || record.program === "") return null;
  return { desktop: record.desktop, program: record.program };
}

/** The program's platform; never rejects (a failed question is asked again next time). */
export function runtimePlatform(): Promise<string> {
  asked ??= getRuntimeCapabilities().then(
    (answer) => {
      const platform = typeof answer?.platform === "string" ? answer.platform.trim() : "";
      if (platform === "") throw new Error("no platform in the capabilities");
      known = platform;
      x11OnlyShortcuts = answer.shortcutsOverX11Only === true;
      keyBindings = readKeyBindings(answer);
      return platform;
    },
  ).catch(() => {
    asked = undefined;
    return FALLBACK_PLATFORM;
  });
  return asked;
}

/** A value read from the program's answer: as known now, and again once the program has answered. */
function useAnswered<T>(read: () => T): T {
  const [value, setValue] = useState(read);
  useEffect(() => {
    let live = true;
    void runtimePlatform().then(() => live && setValue(read));
    return () => {
      live = false;
    };
  }, []);
  return value;
}

/**
 * Whether the shortcuts fire only while an X11 window is in front (a Wayland session, where the
 * program's shortcuts are X11 key grabs): false until the program has said so.
 */
export function useShortcutsOverX11Only(): boolean {
  return useAnswered(() => x11OnlyShortcuts);
}

/**
 * Where the desktop's own key bindings are the road for the shortcuts over every window: the
 * desktop and the program they start; null until the program has said so, and elsewhere.
 */
export function useDesktopKeyBindings(): DesktopKeyBindings | null {
  return useAnswered(() => keyBindings);
}

/** The platform once the program has answered, else undefined. */
export function knownPlatform(): string | undefined {
  return known;
}

/** The platform for a view: undefined until the program answered (or the question failed). */
export function useRuntimePlatform(): string | undefined {
  const [platform, setPlatform] = useState(known);
  useEffect(() => {
    let live = true;
    void runtimePlatform().then((answer) => live && setPlatform(answer));
    return () => {
      live = false;
    };
  }, []);
  return platform;
}

export function forgetRuntimePlatformForTests(): void {
  asked = undefined;
  known = undefined;
  x11OnlyShortcuts = false;
  keyBindings = null;
}
