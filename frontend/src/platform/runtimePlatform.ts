// The platform the program says it runs on (`platform` of its capabilities), asked once per page.
// The rows the page sends to the backend carry it, and the choices that depend on the user's
// computer start from it.
import { useEffect, useState } from "preact/hooks";
import { getRuntimeCapabilities } from "./bridge";

/** What the rows say when the program's answer cannot be had: the platform this page ships for. */
export const FALLBACK_PLATFORM = "linux";

let asked: Promise<string> | undefined;
let known: string | undefined;

/** The program's platform; never rejects (a failed question is asked again next time). */
export function runtimePlatform(): Promise<string> {
  asked ??= getRuntimeCapabilities().then(
    (answer) => {
      const platform = typeof answer?.platform === "string" ? answer.platform.trim() : "";
      if (platform === "") throw new Error("no platform in the capabilities");
      known = platform;
      return platform;
    },
  ).catch(() => {
    asked = undefined;
    return FALLBACK_PLATFORM;
  });
  return asked;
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
}
