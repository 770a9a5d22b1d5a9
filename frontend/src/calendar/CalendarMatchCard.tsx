// The calendar card of a meeting transcript: finds the events around the recording in every
// connected calendar, lets the user correct the recording time, and names the speakers from the
// chosen event's people. It saves only through the two callbacks it is given, each behind its
// button. Every search is numbered; an answer of an older search, or one that arrives after a new
// time was saved, changes nothing.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import type { UiTextTable } from "../i18n/locale";
import { resolveUiMessage, type UiMessage } from "../errors/translate";
import { errorText } from "../errors/errorText";
import { currentSession } from "../backend/client";
import { recordingSpan, type RecordingSpan } from "../library/data/recordingSpan";
import type { TranscriptRow } from "../library/data/rows";
import { speakersOf } from "../library/detail/speakerNames";
import { CalendarIcon, CheckIcon, ClockIcon, LoaderIcon, RefreshIcon } from "../shared/icons";
import { fetchCalendarEvents, listCalendarConnections } from "./client";
import { matchCalendarEvents, providerEvents, type CalendarEvent, type CalendarMatch, type CalendarProvider } from "./events";
import { accountIdentity, attendeeNames, suggestOneToOneNames, type AccountIdentity } from "./people";
import { speakerSourceHints } from "./sourceHints";
import { checkCorrectedTime, endAfterStart, formatTimeRange, toLocalDateTimeText } from "./timeText";
import { PROVIDER_NAMES } from "./CalendarConnections";
import { AttendeePicker } from "./AttendeePicker";
import { RecordingTimePicker } from "./RecordingTimePicker";
import "./calendar.css";

export const SEARCH_MARGIN_MS = 30 * 60 * 1000;
const SAMPLE_LENGTH = 150;

export interface CalendarMatchCardProps {
  row: TranscriptRow;
  /** The signed-in user as a meeting participant; read from the session when not given. */
  account?: AccountIdentity;
  /** Saves the whole label map (speaker id → name). */
  saveNames(labels: Record<string, string>): Promise<void>;
  /** Saves the recording time, both ends as ISO texts. */
  saveTime(start: string, end: string): Promise<void>;
}

type Note = { kind: "connect" } | { kind: "failed" | "partial"; provider: CalendarProvider };
type Selector = (t: UiTextTable) => string;

function noteText(note: Note, t: UiTextTable, f: (text: string, values: Record<string, string>) => string): string {
  const c = t.calendarMatch;
  if (note.kind === "connect") return c.connectFirst;
  return f(note.kind === "failed" ? c.providerFailed : c.providerPartial, { provider: PROVIDER_NAMES[note.provider] });
}

function useAccount(given: AccountIdentity | undefined): AccountIdentity | undefined {
  const [read, setRead] = useState<AccountIdentity | undefined>(undefined);
  useEffect(() => {
    if (given) return;
    let live = true;
    void currentSession().then((session) => {
      if (live) setRead(accountIdentity(session?.user));
    });
    return () => {
      live = false;
    };
  }, [given]);
  return given ?? read;
}

function samplesOf(row: TranscriptRow): Record<string, string> {
  const samples: Record<string, string> = {};
  for (const segment of row.speaker_segments ?? []) {
    const id = String(segment?.speaker ?? "");
    if (id !== "" && !(id in samples) && typeof segment.text === "string") samples[id] = segment.text.trim();
  }
  return samples;
}

const spanKey = (span: RecordingSpan | undefined) => (span ? `${span.startMs}:${span.endMs}` : "");

export function CalendarMatchCard(props: CalendarMatchCardProps) {
  const { t, f, p, tag } = useLocale();
  const c = t.calendarMatch;
  const { row } = props;
  const account = useAccount(props.account);
  const span = recordingSpan(row);
  const speakers = useMemo(() => speakersOf(row), [row.speaker_segments]);
  const samples = useMemo(() => samplesOf(row), [row.speaker_segments]);
  const hints = useMemo(() => speakerSourceHints(row), [row.duration_seconds, row.source_activity, row.word_timestamps]);
  const labels = row.speaker_labels ?? {};

  const [timeWindow, setTimeWindow] = useState<RecordingSpan | undefined>(span);
  const [startText, setStartText] = useState(span ? toLocalDateTimeText(span.startMs) : "");
  const [endText, setEndText] = useState(span ? toLocalDateTimeText(span.endMs) : "");
  const [editorOpen, setEditorOpen] = useState(!span);
  const [matches, setMatches] = useState<CalendarMatch[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [saving, setSaving] = useState(false);
  const [notes, setNotes] = useState<Note[]>([]);
  const [error, setError] = useState<UiMessage>(null);
  const [nameEdits, setNameEdits] = useState<Record<string, string>>({});
  const [namesSaved, setNamesSaved] = useState(false);
  const [oneToOneNote, setOneToOneNote] = useState(false);
  const requests = useRef(0);

  // the transcript's own span replaces the window when it changes
  const rowSpanKey = spanKey(span);
  const shownRowSpan = useRef(rowSpanKey);
  useEffect(() => {
    if (shownRowSpan.current === rowSpanKey) return;
    shownRowSpan.current = rowSpanKey;
    if (span) setTimeWindow(span);
  }, [rowSpanKey]);

  const windowKey = spanKey(timeWindow);
  useEffect(() => {
    if (timeWindow) {
      setStartText(toLocalDateTimeText(timeWindow.startMs));
      setEndText(toLocalDateTimeText(timeWindow.endMs));
      void search(timeWindow);
    }
    return () => {
      requests.current++;
    };
  }, [windowKey]);

  // a state setter given a function calls it, so the message is handed over inside one
  const fail = (failure: unknown, fallback: Selector) => setError(() => errorText(failure) || fallback);

  async function search(w: RecordingSpan): Promise<void> {
    const request = ++requests.current;
    const live = () => requests.current === request;
    setLoading(true);
    setError(null);
    setNotes([]);
    setMatches([]);
    setSelectedId(null);
    setLoaded(false);
    setNameEdits({});
    setNamesSaved(false);
    setOneToOneNote(false);
    try {
      const connections = await listCalendarConnections();
      if (!live()) return;
      const providers = [...new Set(connections.map((connection) => connection.provider))];
      if (providers.length === 0) {
        setNotes([{ kind: "connect" }]);
        return;
      }
      const answers = await Promise.all(
        providers.map((provider) =>
          fetchCalendarEvents(provider, w.startMs - SEARCH_MARGIN_MS, w.endMs + SEARCH_MARGIN_MS).then(
            (answer) => ({ provider, answer }),
            () => ({ provider, answer: undefined }),
          ),
        ),
      );
      if (!live()) return;
      const found: Note[] = [];
      const events: CalendarEvent[] = [];
      for (const { provider, answer } of answers) {
        if (!answer) {
          found.push({ kind: "failed", provider });
          continue;
        }
        if (answer.truncated) found.push({ kind: "partial", provider });
        events.push(...providerEvents(provider, answer.events));
      }
      const ranked = matchCalendarEvents(events, { start: { timestampMs: w.startMs, timeZone: "UTC" }, end: { timestampMs: w.endMs, timeZone: "UTC" } });
      setNotes(found);
      setLoaded(answers.some((a) => a.answer !== undefined));
      setMatches(ranked);
      setSelectedId(ranked[0]?.event.id ?? null);
    } catch (failure) {
      if (live()) fail(failure, (texts) => texts.calendarMatch.loadFailed);
    } finally {
      if (live()) setLoading(false);
    }
  }

  const changeStart = (value: string) => {
    setStartText(value);
    const end = endAfterStart(value, row.duration_seconds);
    if (end !== undefined) setEndText(end);
  };

  const useTime = async () => {
    const checked = checkCorrectedTime(startText, endText);
    if (!checked) {
      setError(() => (texts: UiTextTable) => texts.calendarMatch.invalidTime);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      await props.saveTime(checked.start, checked.end);
      // whatever the old window's search still answers is void from here on
      requests.current++;
      setLoading(false);
      setTimeWindow({ startMs: Date.parse(checked.start), endMs: Date.parse(checked.end) });
      setEditorOpen(false);
    } catch (failure) {
      fail(failure, (texts) => texts.calendarMatch.saveTimeFailed);
    } finally {
      setSaving(false);
    }
  };

  const choose = (id: string) => {
    setSelectedId(id);
    setNameEdits({});
    setNamesSaved(false);
    setOneToOneNote(false);
  };

  const selected = matches.find((m) => m.event.id === selectedId);
  const attendees = useMemo(() => (selected ? attendeeNames(selected.attendeeSuggestions, account) : []), [selected, account]);
  const currentNames = { ...labels, ...nameEdits };
  const oneToOne = selected ? suggestOneToOneNames({ speakers, attendees, sourceHints: hints, account, currentNames }) : {};
  const hasOneToOne = Object.keys(oneToOne).length > 0;
  const edited = Object.keys(nameEdits).length > 0;

  const editName = (speaker: string, value: string) => {
    setNameEdits((edits) => ({ ...edits, [speaker]: value }));
    setNamesSaved(false);
  };
  const useOneToOne = () => {
    setNameEdits((edits) => ({ ...edits, ...oneToOne }));
    setOneToOneNote(true);
    setNamesSaved(false);
  };
  const saveNames = async () => {
    setSaving(true);
    setError(null);
    try {
      await props.saveNames({ ...labels, ...nameEdits });
      setNameEdits({});
      setNamesSaved(true);
      setOneToOneNote(false);
    } catch (failure) {
      fail(failure, (texts) => texts.calendarMatch.saveNamesFailed);
    } finally {
      setSaving(false);
    }
  };

  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const errorShown = error ? resolveUiMessage(error, t) : "";
  return (
    <section class="calendar-match" aria-label={c.title}>
      <header class="calendar-match-head">
        <CalendarIcon size={20} />
        <div>
          <h3>{c.title}</h3>
          <p>{c.body}</p>
        </div>
        {timeWindow ? (
          <button type="button" class="icon-button" aria-label={c.refresh} disabled={loading || saving} onClick={() => void search(timeWindow)}>
            <RefreshIcon size={16} class={loading ? "spin" : undefined} />
          </button>
        ) : null}
      </header>
      {timeWindow ? (
        <div class="calendar-match-time">
          <ClockIcon size={15} />
          <span>
            {formatTimeRange(timeWindow.startMs, timeWindow.endMs, tag)} <small>{c.localTime}</small>
          </span>
          <button type="button" class="tool-button" aria-expanded={editorOpen} disabled={saving} onClick={() => setEditorOpen(!editorOpen)}>
            {c.adjustTime}
          </button>
        </div>
      ) : null}
      {editorOpen ? (
        <div class="calendar-time-editor">
          <p>{timeWindow ? c.adjustHint : c.noStartTime}</p>
          <div class="calendar-time-pickers">
            <RecordingTimePicker label={c.started} value={startText} disabled={saving} onChange={changeStart} />
            <RecordingTimePicker label={c.ended} value={endText} disabled={saving} onChange={setEndText} />
          </div>
          <p class="hint">{f(c.localZone, { zone })}</p>
          <button type="button" class="secondary-button" disabled={saving || loading} onClick={() => void useTime()}>
            {saving ? t.common.saving : c.useTime}
          </button>
        </div>
      ) : null}
      {loading ? (
        <p class="calendar-match-loading">
          <LoaderIcon size={15} class="spin" /> {c.finding}
        </p>
      ) : null}
      {notes.length > 0 ? <p role="status">{notes.map((note) => noteText(note, t, f)).join(" ")}</p> : null}
      {errorShown ? (
        <p class="error-message" role="alert">
          {errorShown}
        </p>
      ) : null}
      {loaded && !loading && matches.length === 0 ? <p>{c.noneFound}</p> : null}
      {selected ? (
        <>
          <div class="calendar-events" role="group" aria-label={c.suggested}>
            <span class="calendar-events-label">{c.suggested}</span>
            {matches.map((match, index) => {
              const isSelected = match.event.id === selectedId;
              return (
                <button
                  type="button"
                  key={match.event.id}
                  class={isSelected ? "calendar-event selected" : "calendar-event"}
                  aria-pressed={isSelected}
                  disabled={saving}
                  onClick={() => choose(match.event.id)}
                >
                  <span class="calendar-event-check" aria-hidden="true">
                    {isSelected ? <CheckIcon size={14} /> : null}
                  </span>
                  <span class="calendar-event-text">
                    <strong>{match.event.title?.trim() || c.untitled}</strong>
                    <span>
                      {formatTimeRange(match.event.start.timestampMs, match.event.end.timestampMs, tag)} · {p(c.people, match.attendeeSuggestions.length)}
                    </span>
                  </span>
                  <span class="calendar-event-tag">{index === 0 ? c.bestMatch : match.match === "overlap" ? c.overlapping : c.nearby}</span>
                </button>
              );
            })}
          </div>
          <h4>{c.whoSaid}</h4>
          <p class="hint">{c.whoSaidHint}</p>
          {selected.attendeeSuggestions.length === 0 ? <p class="hint">{c.noParticipants}</p> : null}
          {attendees.some((a) => a.source === "email") ? <p class="hint">{c.emailNames}</p> : null}
          {hasOneToOne ? (
            <div class="calendar-one-to-one">
              <p class="hint">{c.oneToOneHint}</p>
              <button type="button" class="secondary-button" disabled={saving} onClick={useOneToOne}>
                {c.suggestOneToOne}
              </button>
            </div>
          ) : null}
          {oneToOneNote ? <p class="hint">{c.namesFromSources}</p> : null}
          {speakers.length > 0 ? (
            <>
              {speakers.map((speaker, index) => {
                const number = String(index + 1);
                const hint = hints[speaker];
                const sample = samples[speaker];
                return (
                  <div class="calendar-speaker" key={speaker}>
                    <span class="calendar-speaker-number" aria-hidden="true">
                      {number}
                    </span>
                    <div class="calendar-speaker-text">
                      <strong>{f(c.speaker, { number })}</strong>
                      {hint?.confidence === "likely" && hint.source !== "uncertain" ? (
                        <span class="calendar-speaker-source">
                          {hint.source === "microphone" ? c.mostlyMic : c.mostlyComputer} {c.checkVoice}
                        </span>
                      ) : null}
                      <span class="calendar-speaker-sample">{sample ? `“${sample.slice(0, SAMPLE_LENGTH)}”` : c.selectPerson}</span>
                    </div>
                    <AttendeePicker
                      label={f(c.namePlaceholderLabel, { number })}
                      value={nameEdits[speaker] ?? labels[speaker] ?? ""}
                      attendees={attendees}
                      disabled={saving}
                      onChange={(value) => editName(speaker, value)}
                    />
                  </div>
                );
              })}
              <div class="calendar-save">
                <p class="hint">{c.namesUpdate}</p>
                <button type="button" class="primary-button" disabled={saving || !edited} onClick={() => void saveNames()}>
                  {saving ? t.common.saving : namesSaved ? c.namesSaved : c.saveNames}
                </button>
              </div>
            </>
          ) : (
            <p class="hint">{c.noSpeakers}</p>
          )}
        </>
      ) : null}
    </section>
  );
}
