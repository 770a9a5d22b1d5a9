// One row of the library list: a quick dictation or a meeting transcript, each with its buttons.
// A row renders again only when what it shows changes: its actions are handed the row's item.
import { memo } from "preact/compat";
import type { HTMLAttributes } from "preact";
import { useLocale } from "../../i18n/LocaleProvider";
import { formatDuration } from "../../format/duration";
import type { TranscriptRow } from "../data/rows";
import { speakerCount } from "../data/segments";
import {
  CheckIcon,
  CopyIcon,
  FileUploadIcon,
  LoaderIcon,
  MicIcon,
  SpeakerIcon,
  GroupIcon,
  PencilIcon,
  ExternalLinkIcon,
  TrashIcon,
} from "../../shared/icons";
import { nameSuggestions } from "../detail/speakerNames";
import type { QuickItem } from "./items";
import { openWebAppHistory } from "./webApp";

/** A row that acts as one button: click or Enter opens it; its own buttons stop the click. */
export function rowButton(open: () => void): HTMLAttributes<HTMLDivElement> {
  return {
    role: "button",
    tabIndex: 0,
    onClick: open,
    onKeyDown: (event: KeyboardEvent) => {
      if (event.key === "Enter" && event.target === event.currentTarget) {
        event.preventDefault();
        open();
      }
    },
  };
}

const stop = (action: () => void) => (event: Event) => {
  event.stopPropagation();
  action();
};

export interface QuickItemRowProps {
  item: QuickItem;
  copied: boolean;
  onOpen(item: QuickItem): void;
  onCopy(item: QuickItem): void;
  onDelete(item: QuickItem): void;
}

export const QuickItemRow = memo(function QuickItemRow({ item, copied, onOpen, onCopy, onDelete }: QuickItemRowProps) {
  const { t, date } = useLocale();
  if (item.unreadable) {
    // nothing to open or copy: the row says so and offers the deletion
    return (
      <div class="library-row quick-item unreadable">
        <span class="library-icon" aria-hidden="true">
          <MicIcon />
        </span>
        <div class="library-main">
          <p class="library-text">{t.library.unreadable}</p>
          <p class="library-meta">
            <span class="library-date">{date(item.createdAt, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" })}</span>
          </p>
        </div>
        <div class="library-actions">
          <button type="button" class="library-action" title={t.library.deleteDictation} aria-label={t.library.deleteDictation} onClick={() => onDelete(item)}>
            <TrashIcon />
          </button>
        </div>
      </div>
    );
  }
  return (
    <div class="library-row quick-item" {...rowButton(() => onOpen(item))}>
      <span class="library-icon" aria-hidden="true">
        <MicIcon />
      </span>
      <div class="library-main">
        <p class="library-text">{item.text}</p>
        <p class="library-meta">
          {formatDuration(item.durationSeconds)} · {item.local ? t.library.onlyThisComputer : t.library.recoveredAudio}
          <span class="library-date">
            {date(item.createdAt, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" })}
          </span>
        </p>
      </div>
      <div class="library-actions">
        <button type="button" class="library-action" title={t.library.copyDictation} aria-label={t.library.copyDictation} onClick={stop(() => onCopy(item))}>
          {copied ? <CheckIcon /> : <CopyIcon />}
        </button>
        {item.local ? (
          <button type="button" class="library-action" title={t.library.deleteDictation} aria-label={t.library.deleteDictation} onClick={stop(() => onDelete(item))}>
            <TrashIcon />
          </button>
        ) : null}
      </div>
    </div>
  );
});

function NotesBadge({ row }: { row: TranscriptRow }) {
  const { t } = useLocale();
  const status = (row.ai_insights_status ?? "").toLowerCase();
  return status === "completed" ? (
    <span class="smart-badge">{t.library.formatNotes}</span>
  ) : status === "failed" ? (
    <span class="processing-badge failed">{t.library.notesRetry}</span>
  ) : (
    <span class="processing-badge working">
      <LoaderIcon class="spin" size={12} />
      {t.library.notesGenerating}
    </span>
  );
}

export interface MeetingRowProps {
  row: TranscriptRow;
  /** The label of the quick-copy format, for the copy button's title. */
  formatLabel: string;
  copied: boolean;
  opening: boolean;
  onOpen(row: TranscriptRow): void;
  onCopy(row: TranscriptRow): void;
}

export const MeetingRow = memo(function MeetingRow({ row, formatLabel, copied, opening, onOpen: openRow, onCopy: copyRow }: MeetingRowProps) {
  const onOpen = () => openRow(row);
  const onCopy = () => copyRow(row);
  const { t, f, p, date } = useLocale();
  const title = row.title?.trim() || "";
  const named = title || t.library.transcriptFallback;
  const speakers = speakerCount(row);
  const suggested = nameSuggestions(row).length > 0;
  return (
    <div class="library-row meeting-item" {...rowButton(onOpen)}>
      <span class="library-icon" aria-hidden="true">
        {row.source === "import" ? <FileUploadIcon /> : speakers > 1 ? <GroupIcon /> : <SpeakerIcon />}
      </span>
      <div class="library-main">
        <p class="library-title">{title || t.library.untitled}</p>
        <p class="library-meta">
          {formatDuration(row.duration_seconds)} · {(row.language ?? "").toUpperCase()} ·{" "}
          {speakers > 1 ? p(t.library.speakers, speakers) : row.source === "import" ? t.library.sourceImport : t.library.sourceRecording}
        </p>
        <p class="library-badges">
          <NotesBadge row={row} />
          {suggested ? <span class="name-suggestion-badge">{t.library.namesSuggested}</span> : null}
          <span class="library-date">{date(row.created_at, { month: "short", day: "numeric", year: "numeric" })}</span>
        </p>
      </div>
      <div class="library-actions">
        <button
          type="button"
          class="library-action"
          title={f(t.library.quickCopyTitle, { format: formatLabel })}
          aria-label={f(t.library.copyItem, { title: named })}
          onClick={stop(onCopy)}
        >
          {copied ? <CheckIcon /> : <CopyIcon />}
        </button>
        <button
          type="button"
          class="library-action"
          title={t.library.editItemTitle}
          aria-label={f(t.library.editItem, { title: named })}
          disabled={opening}
          onClick={stop(onOpen)}
        >
          {opening ? <LoaderIcon class="spin" /> : <PencilIcon />}
        </button>
        <button
          type="button"
          class="library-action"
          title={t.library.openWebTitle}
          aria-label={f(t.library.openWeb, { title: named })}
          onClick={stop(() => void openWebAppHistory())}
        >
          <ExternalLinkIcon />
        </button>
      </div>
    </div>
  );
});
