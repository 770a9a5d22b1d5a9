// The places on the settings page for panels whose behaviour lives elsewhere: the calendar
// connections under "Meetings & calendars", the update panel and the AI connections. Each slot is
// filled by the panel's own component; until that exists the slot holds what stands in for it.
import type { ComponentChildren } from "preact";
import { AiConnectionsPanel } from "../connections/AiConnectionsPanel";
import { CalendarConnections } from "../calendar/CalendarConnections";
import { UpdatePanel, type UpdatePanelProps } from "../updates/UpdatePanel";

export interface AccountPanelProps {
  userId: string;
  email: string;
}

/** The calendar connection rows; the page re-creates the slot when the account e-mail changes. */
export function CalendarPanelSlot(props: AccountPanelProps) {
  return <CalendarConnections email={props.email} />;
}

export type UpdatePanelInputs = UpdatePanelProps;

export function UpdatePanelSlot(props: UpdatePanelInputs) {
  return <UpdatePanel {...props} />;
}

/** The AI connections panel with the history-sync block in it; "ai-connections" is its anchor. */
export function AiConnectionsSlot(props: AccountPanelProps & { historySync: ComponentChildren }) {
  return (
    <div id="ai-connections" class="settings-ai-connections" tabIndex={-1}>
      <AiConnectionsPanel userId={props.userId} syncBlock={props.historySync} />
    </div>
  );
}
