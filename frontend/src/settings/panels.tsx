// The places on the settings page for panels whose behaviour lives elsewhere: the calendar
// connections under "Meetings & calendars", the update panel and the AI connections. Each slot is
// filled by the panel's own component; until that exists the slot holds what stands in for it.
import type { ComponentChildren } from "preact";

export interface AccountPanelProps {
  userId: string;
  email: string;
}

/** The calendar connection rows; the page re-creates the slot when the account e-mail changes. */
export function CalendarPanelSlot(_props: AccountPanelProps) {
  return null;
}

export interface UpdatePanelInputs {
  appVersion: string;
}

export function UpdatePanelSlot(_props: UpdatePanelInputs) {
  return null;
}

/** The AI connections panel; the history-sync block sits in it (directly here while it is missing). */
export function AiConnectionsSlot(props: AccountPanelProps & { historySync: ComponentChildren }) {
  return <>{props.historySync}</>;
}
