// The one-time card on the main view suggesting a calendar and an AI connection. It checks 2.5 s
// after it is created and on every focus of the window; only the newest check's answer counts.
// Using or dismissing it hides it for good for this user on this computer.
import "./AiConnections.css";
import { useEffect, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { CalendarIcon, CloseIcon, SparklesIcon } from "../shared/icons";
import { BACKEND_WELCOME_SOURCES, WELCOME_FIRST_CHECK_MS, checkWelcomeRows, isWelcomeDone, markWelcomeDone, welcomeShown, type WelcomeRows, type WelcomeSources } from "./welcome";

export interface ConnectionsWelcomeProps {
  userId: string;
  /** The shell's rule: settings open, a notice shown, a dictation or meeting under way. */
  quiet: boolean;
  /** Opens the settings page at an element id. */
  onOpen(sectionId: string): void;
  sources?: WelcomeSources;
}

function useWelcomeCheck(userId: string, done: boolean, sources: WelcomeSources): WelcomeRows | null {
  const [rows, setRows] = useState<WelcomeRows | null>(null);
  const checkNumber = useRef(0);
  useEffect(() => {
    if (done) return;
    let live = true;
    const check = () => {
      const mine = ++checkNumber.current;
      void checkWelcomeRows(sources).then((answer) => {
        if (live && mine === checkNumber.current) setRows(answer);
      });
    };
    const timer = setTimeout(check, WELCOME_FIRST_CHECK_MS);
    window.addEventListener("focus", check);
    return () => {
      live = false;
      clearTimeout(timer);
      window.removeEventListener("focus", check);
    };
  }, [userId, done, sources]);
  return rows;
}

export function ConnectionsWelcome({ userId, quiet, onOpen, sources = BACKEND_WELCOME_SOURCES }: ConnectionsWelcomeProps) {
  const { t } = useLocale();
  const w = t.connectionWelcome;
  const [done, setDone] = useState(() => isWelcomeDone(userId));
  const rows = useWelcomeCheck(userId, done, sources);
  if (!welcomeShown(done, quiet, rows)) return null;

  const dismiss = () => {
    markWelcomeDone(userId);
    setDone(true);
  };
  const open = (sectionId: string) => {
    dismiss();
    onOpen(sectionId);
  };
  return (
    <section class="connection-welcome" role="region" aria-label={w.label}>
      <button type="button" class="connections-welcome-close icon-button" aria-label={w.dismiss} onClick={dismiss}>
        <CloseIcon size={16} />
      </button>
      <span class="kicker">{w.kicker}</span>
      <h3>{w.title}</h3>
      <div class="connections-welcome-rows">
        {rows!.calendar ? (
          <div class="connections-welcome-row">
            <CalendarIcon />
            <div>
              <strong>{w.calendarTitle}</strong>
              <p>{w.calendarBody}</p>
            </div>
            <button type="button" class="secondary-button" onClick={() => open("calendar-connections")}>
              {w.calendarAction}
            </button>
          </div>
        ) : null}
        {rows!.ai ? (
          <div class="connections-welcome-row">
            <SparklesIcon />
            <div>
              <strong>{w.aiTitle}</strong>
              <p>{w.aiBody}</p>
            </div>
            <button type="button" class="secondary-button" onClick={() => open("ai-connections")}>
              {w.aiAction}
            </button>
          </div>
        ) : null}
      </div>
      <button type="button" class="connections-welcome-later" onClick={dismiss}>
        {w.later}
      </button>
    </section>
  );
}
