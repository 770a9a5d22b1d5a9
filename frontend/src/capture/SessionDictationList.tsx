// This run's dictations, newest first, numbered so that the first dictation of the run is "01".
// The list keeps every dictation of the run but shows the newest ones only, and older ones as the
// user scrolls to its end: a day of dictation would otherwise add a row to the page every time.
import { useEffect, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { copyText } from "../platform/bridge";
import { localKeyLabels } from "../shortcuts/accelerator";
import type { QuickDictation } from "../history/quickDictations";
import { formatDuration } from "../format/duration";
import { CheckIcon, CopyIcon } from "../shared/icons";

export const SESSION_COPIED_MS = 1_600;
/** Rows shown at first and added each time the end of the list scrolls into view. */
export const SESSION_ROWS_SHOWN = 25;

export function SessionDictationList(props: { entries: readonly QuickDictation[]; pasteLastAccelerator: string }) {
  const { t, p, rich, date } = useLocale();
  const [copiedId, setCopiedId] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const count = props.entries.length;
  const [shown, setShown] = useState(SESSION_ROWS_SHOWN);
  // a new dictation brings the list back to its newest rows
  const newest = props.entries[0]?.id ?? "";
  useEffect(() => setShown(SESSION_ROWS_SHOWN), [newest]);
  const end = useRef<HTMLDivElement>(null);
  const more = shown < count;
  useEffect(() => {
    const marker = end.current;
    if (!more || !marker || typeof IntersectionObserver !== "function") return;
    const watcher = new IntersectionObserver((seen) => {
      if (seen.some((entry) => entry.isIntersecting)) setShown((rows) => rows + SESSION_ROWS_SHOWN);
    });
    watcher.observe(marker);
    return () => watcher.disconnect();
  }, [more, shown]);
  const copy = (entry: QuickDictation) => {
    copyText(entry.text).then(
      () => {
        setCopiedId(entry.id);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopiedId(""), SESSION_COPIED_MS);
      },
      () => {},
    );
  };
  const shortcut = localKeyLabels(props.pasteLastAccelerator, t).join(" + ");
  return (
    <section class="session-dictations" aria-label={t.capture.sessionLabel}>
      <header>
        <span class="eyebrow">{t.capture.sessionEyebrow}</span>
        <h3>{p(t.capture.sessionCount, count)}</h3>
        <p>{rich(t.capture.sessionReinsert, { shortcut: <strong>{shortcut}</strong> })}</p>
      </header>
      <ol class="session-dictation-list">
        {props.entries.slice(0, shown).map((entry, index) => (
          <li key={entry.id}>
            <span class="session-number">{String(count - index).padStart(2, "0")}</span>
            <div class="session-entry">
              <p>{entry.text}</p>
              <small>
                {formatDuration(entry.durationSeconds)} · {date(entry.createdAt, { hour: "2-digit", minute: "2-digit" })}
              </small>
            </div>
            <button type="button" class="secondary-button" onClick={() => copy(entry)}>
              {copiedId === entry.id ? <CheckIcon size={14} /> : <CopyIcon size={14} />}
              {copiedId === entry.id ? t.common.copied : t.common.copy}
            </button>
          </li>
        ))}
      </ol>
      {more ? <div class="session-dictations-more" ref={end} aria-hidden="true" /> : null}
    </section>
  );
}
