// The calendar connection rows: a read-only note, one row per provider (connected, or how to
// connect it) and the status row with "Refresh connections". One action runs at a time; a newer
// action voids what an older one would still show. The rows start over when the account changes.
import { useEffect, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import type { UiTextTable } from "../i18n/locale";
import { resolveUiMessage, type UiMessage } from "../errors/translate";
import { errorText } from "../errors/errorText";
import { RefreshIcon } from "../shared/icons";
import { CALENDAR_PROVIDERS, type CalendarProvider } from "./events";
import { beginCalendarConnection, disconnectCalendar, listCalendarConnections, type CalendarConnection } from "./client";
import "./calendar.css";

export const PROVIDER_NAMES: Readonly<Record<CalendarProvider, string>> = { google: "Google Calendar", microsoft: "Outlook Calendar" };
const BADGES: Readonly<Record<CalendarProvider, string>> = { google: "G", microsoft: "O" };

export interface CalendarConnectionsProps {
  /** The signed-in user's e-mail; the rows are built anew when it changes. */
  email: string | null | undefined;
}

export function CalendarConnections(props: CalendarConnectionsProps) {
  return <ConnectionRows key={props.email ?? ""} />;
}

type Selector = (t: UiTextTable) => string;

interface Api {
  list: typeof listCalendarConnections;
  begin: typeof beginCalendarConnection;
  disconnect: typeof disconnectCalendar;
}

const API: Api = { list: listCalendarConnections, begin: beginCalendarConnection, disconnect: disconnectCalendar };

function ConnectionRows() {
  const { t } = useLocale();
  const s = t.calendarSettings;
  const [connections, setConnections] = useState<CalendarConnection[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<UiMessage>(null);
  const [status, setStatus] = useState<Selector | null>(null);
  const requests = useRef(0);

  // every action is numbered; only the newest may show its outcome, and leaving voids them all
  const run = async (action: (isNewest: () => boolean) => Promise<Selector | null>) => {
    const request = ++requests.current;
    const isNewest = () => requests.current === request;
    setBusy(true);
    setError(null);
    setStatus(null);
    try {
      const done = await action(isNewest);
      if (isNewest()) setStatus(() => done);
    } catch (failure) {
      // a state setter given a function calls it, so the message is handed over inside one
      if (isNewest()) setError(() => errorText(failure) || ((texts: UiTextTable) => texts.calendarSettings.failed));
    } finally {
      if (isNewest()) setBusy(false);
    }
  };

  const list = async (isNewest: () => boolean) => {
    const answer = await API.list();
    if (isNewest()) setConnections(answer);
  };

  const refresh = () => run(async (isNewest) => {
    await list(isNewest);
    return null;
  });
  const connect = (provider: CalendarProvider) => run(async () => {
    await API.begin(provider);
    return (texts) => texts.calendarSettings.finishInBrowser;
  });
  const disconnect = (provider: CalendarProvider) => run(async (isNewest) => {
    await API.disconnect(provider);
    await list(isNewest);
    return (texts) => texts.calendarSettings.disconnected;
  });

  useEffect(() => {
    void refresh();
    return () => {
      requests.current++;
    };
  }, []);

  const connected = new Set(connections.map((c) => c.provider));
  const errorShown = error ? resolveUiMessage(error, t) : "";
  return (
    <div class="calendar-connections" aria-busy={busy}>
      <div class="calendar-rows">
        <p class="calendar-row calendar-note">{s.readOnly}</p>
        {CALENDAR_PROVIDERS.map((provider) => {
          const isConnected = connected.has(provider);
          return (
            <div class="calendar-row calendar-provider" key={provider} data-provider={provider}>
              <span class={`calendar-badge calendar-badge-${provider}`} aria-hidden="true">
                {BADGES[provider]}
              </span>
              <span class="calendar-provider-text">
                <strong>{PROVIDER_NAMES[provider]}</strong>
                <span class="calendar-provider-state">
                  {isConnected ? s.connected : provider === "google" ? s.googlePending : s.microsoftAccounts}
                </span>
              </span>
              {isConnected ? (
                <button type="button" class="secondary-button" disabled={busy} onClick={() => void disconnect(provider)}>
                  {s.disconnect}
                </button>
              ) : (
                <button type="button" class="primary-button" disabled={busy} onClick={() => void connect(provider)}>
                  {s.connect}
                </button>
              )}
            </div>
          );
        })}
        <div class="calendar-row calendar-status">
          {errorShown ? (
            <p class="error-message" role="alert">
              {errorShown}
            </p>
          ) : (
            <p role="status">{status ? status(t) : ""}</p>
          )}
          <button type="button" class="secondary-button" disabled={busy} onClick={() => void refresh()}>
            <RefreshIcon size={15} class={busy ? "spin" : undefined} /> {s.refresh}
          </button>
        </div>
      </div>
      <p class="calendar-footer">
        {s.body} {s.footnote}
      </p>
    </div>
  );
}
