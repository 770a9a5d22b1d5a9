// The platform the program says it runs on (`platform` of its capabilities), asked once per page.
// The rows the page sends to the backend carry it, and the choices that depend on the user's
// computer start from it.
import { useEffect, useState } from "preact/hooks";
import { getRuntimeCapabilities } from "./bridge";

/** What the rows say when the program's answer cannot be had: the platform this page ships for. */
export const FALLBACK_PLATFORM = "linux";

let asked: Promise<string> | undefined;
let known: string | undefined;
let x11OnlyShortcuts = false;

/** The program's platform; never rejects (a failed question is asked again next time). */
export function runtimePlatform(): Promise<string> {
  asked ??= getRuntimeCapabilities().then(
    (answer) => {
      const platform = typeof answer?.platform === "string" ? answer.platform.trim() : "";
      if (platform === "") throw new Error("no platform in the capabilities");
      known = platform;
      x11OnlyShortcuts = answer.shortcutsOverX11Only === true;
      return platform;
    },
  ).catch(() => {
    asked = undefined;
    return FALLBACK_PLATFORM;
  });
  return asked;
}

/**
 * Whether the shortcuts fire only while an X11 window is in front (a Wayland session, where the
 * program's shortcuts are X11 key grabs): false until the program has said so.
 */
export function useShortcutsOverX11Only(): boolean {
  const [only, setOnly] = useState(x11OnlyShortcuts);
  useEffect(() => {
    let live = true;
    void runtimePlatform().then(() => live && setOnly(x11OnlyShortcuts));
    return () => {
      live = false;
    };
  }, []);
  return only;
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
}
