// The recent desktop meeting captures under the meeting card: the first 8 meetings recorded by this
// program in the library's order, with their notes' state, hosting the meeting recordings panel
// above them; a row opens in the transcript details dialog.
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { resolveUiMessage } from "../errors/translate";
import { formatDuration } from "../format/duration";
import { isDesktopMeetingRow, type TranscriptRow } from "../library/data/rows";
import { rowButton } from "../library/view/LibraryRows";
import { ExternalLinkIcon, LoaderIcon, RotateCcwIcon } from "../shared/icons";
import { nameSuggestions } from "../library/detail/speakerNames";
import { TranscriptDetailDialog } from "../library/detail/TranscriptDetailDialog";
import { MEDIUM_DATE_SHORT_TIME } from "./MeetingRecordingsPanel";
import { PanelHeading } from "./PanelParts";
import { useOpenMeeting } from "./useOpenMeeting";

export const RECENT_MEETINGS_SHOWN = 8;

/** The rows the list shows: desktop meeting captures only, the first 8 of the library's order. */
export function recentMeetingRows(library: readonly TranscriptRow[]): TranscriptRow[] {
  return library.filter(isDesktopMeetingRow).slice(0, RECENT_MEETINGS_SHOWN);
}

export interface RecentMeetingsListProps {
  userId: string;
  /** The library's transcripts, in its order. */
  library: readonly TranscriptRow[];
  /** Whether the user has meeting recordings on this computer. */
  hasEntries: boolean;
  /** Reloads the library. */
  onRefresh(): Promise<void>;
  /** The meeting recordings panel, shown above the list. */
  children?: ComponentChildren;
}

function RecentMeetingRow(props: { row: TranscriptRow; opening: boolean; onOpen(): void }) {
  const { t, p, date } = useLocale();
  const r = t.recentMeetings;
  const { row } = props;
  const suggestions = nameSuggestions(row).length;
  const ready = (row.ai_insights_status ?? "").toLowerCase() === "completed";
  return (
    <li>
      <div class="panel-row recent-meeting" {...rowButton(props.onOpen)}>
        <div class="panel-row-main">
          <strong class="panel-row-title">{row.title?.trim() || r.untitled}</strong>
          <p class="panel-row-status">
            {formatDuration(row.duration_seconds)} · {date(row.created_at, MEDIUM_DATE_SHORT_TIME)}
          </p>
          <p class="library-badges">
            {ready ? (
              <span class="processing-badge ready">{t.common.ready}</span>
            ) : (
              <span class="processing-badge working">
                <LoaderIcon class="spin" size={12} />
                {r.generating}
              </span>
            )}
            {suggestions > 0 ? <span class="name-suggestion-badge">{p(r.nameSuggestions, suggestions)}</span> : null}
          </p>
        </div>
        <div class="panel-row-actions">
          <button
            type="button"
            class="library-action"
            title={r.open}
            aria-label={r.open}
            disabled={props.opening}
            onClick={(event) => {
              event.stopPropagation();
              props.onOpen();
            }}
          >
            {props.opening ? <LoaderIcon class="spin" /> : <ExternalLinkIcon />}
          </button>
        </div>
      </div>
    </li>
  );
}

export function RecentMeetingsList(props: RecentMeetingsListProps) {
  const { t } = useLocale();
  const r = t.recentMeetings;
  const rows = recentMeetingRows(props.library);
  const meeting = useOpenMeeting(props.onRefresh);
  const [refreshing, setRefreshing] = useState(false);
  const refresh = () => {
    setRefreshing(true);
    void props.onRefresh().finally(() => setRefreshing(false));
  };
  const error = resolveUiMessage(meeting.error, t);
  return (
    <>
      {props.children}
      <section class="recent-meetings" aria-label={r.label}>
        <div class="recent-meetings-head">
          <PanelHeading title={r.title} body={r.body}>
            <span class="eyebrow">{r.eyebrow}</span>
          </PanelHeading>
          <button type="button" class="secondary-button" disabled={refreshing} onClick={refresh}>
            {refreshing ? <LoaderIcon class="spin" size={14} /> : <RotateCcwIcon size={14} />}
            {t.common.refresh}
          </button>
        </div>
        {error ? (
          <p class="inline-alert" role="alert">
            {error}
          </p>
        ) : null}
        {rows.length === 0 && !props.hasEntries ? (
          <div class="empty-state">
            <strong>{r.emptyTitle}</strong>
            <p>{r.emptyBody}</p>
          </div>
        ) : (
          <ul class="panel-rows">
            {rows.map((row) => (
              <RecentMeetingRow key={row.id} row={row} opening={meeting.openingId === row.id} onOpen={() => void meeting.openRow(row)} />
            ))}
          </ul>
        )}
      </section>
      {meeting.open ? (
        <TranscriptDetailDialog
          userId={props.userId}
          row={meeting.open}
          copiedFormat={meeting.copied}
          defaultFormat="full"
          onDefaultFormatChange={() => {}}
          onCopy={(format) => void meeting.copy(format)}
          onChanged={meeting.changed}
          onTextSaved={meeting.textSaved}
          onClose={meeting.close}
        />
      ) : null}
    </>
  );
}
