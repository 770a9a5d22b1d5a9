// The main window's own events from any part of the page: the companion notice to show, requests
// to open the settings (at a section), and settled usage, which refreshes the library's snapshot.
import { useEffect, useRef, useState } from "preact/hooks";
import { COMPANION_NOTICE_DOM_EVENT, isCompanionNotice, type CompanionNotice } from "../shared/companionNotices";
import { USAGE_SETTLED_EVENT } from "../dictation/usage";
import type { View } from "./useNavigation";

export const OPEN_SETTINGS_EVENT = "parlune-open-settings";

export interface PageEventInput {
  userId: string | null;
  navigateTo(view: View): void;
  openSettingsAt(sectionId: string): void;
  reloadSnapshot(): void;
}

/** The companion notice shown in the main window, or null. */
export function usePageEvents(input: PageEventInput): CompanionNotice | null {
  const [notice, setNotice] = useState<CompanionNotice | null>(null);
  const latest = useRef(input);
  latest.current = input;

  useEffect(() => {
    const onNotice = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      setNotice(isCompanionNotice(detail) ? detail : null);
    };
    const onOpenSettings = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (typeof detail === "string" && detail !== "") latest.current.openSettingsAt(detail);
      else latest.current.navigateTo("settings");
    };
    const onUsageSettled = (event: Event) => {
      if ((event as CustomEvent<unknown>).detail === latest.current.userId) latest.current.reloadSnapshot();
    };
    window.addEventListener(COMPANION_NOTICE_DOM_EVENT, onNotice);
    window.addEventListener(OPEN_SETTINGS_EVENT, onOpenSettings);
    window.addEventListener(USAGE_SETTLED_EVENT, onUsageSettled);
    return () => {
      window.removeEventListener(COMPANION_NOTICE_DOM_EVENT, onNotice);
      window.removeEventListener(OPEN_SETTINGS_EVENT, onOpenSettings);
      window.removeEventListener(USAGE_SETTLED_EVENT, onUsageSettled);
    };
  }, []);
  return notice;
}
