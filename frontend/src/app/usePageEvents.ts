// The main window's own events from any part of the page: the companion notice to show, requests
// to open the settings (at a section), and settled usage, which refreshes the library's snapshot.
import { useEffect, useRef, useState } from "preact/hooks";
import { isCompanionNotice, type CompanionNotice } from "../shared/companionNotices";
import type { View } from "./useNavigation";
import { PAGE_EVENTS } from "../shared/events";

export interface PageEventInput {
  userId: string | null;
  /** A view change that does not ask (a settings request is not the sidebar). */
  switchView(view: View): void;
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
      else latest.current.switchView("settings");
    };
    const onUsageSettled = (event: Event) => {
      if ((event as CustomEvent<unknown>).detail === latest.current.userId) latest.current.reloadSnapshot();
    };
    window.addEventListener(PAGE_EVENTS.companionNotice, onNotice);
    window.addEventListener(PAGE_EVENTS.openSettings, onOpenSettings);
    window.addEventListener(PAGE_EVENTS.usageSettled, onUsageSettled);
    return () => {
      window.removeEventListener(PAGE_EVENTS.companionNotice, onNotice);
      window.removeEventListener(PAGE_EVENTS.openSettings, onOpenSettings);
      window.removeEventListener(PAGE_EVENTS.usageSettled, onUsageSettled);
    };
  }, []);
  return notice;
}
