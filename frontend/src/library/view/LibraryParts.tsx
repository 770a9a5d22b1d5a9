// The parts of the library panel around its list: the notice, the header with its toolbar, the
// tabs, the search field and the states of the two lists.
import type { ComponentChildren, JSX } from "preact";
import { useLocale } from "../../i18n/LocaleProvider";
import type { UiTextTable } from "../../i18n/locale";
import { copyFormatLabel, type CopyFormat } from "../data/formats";
import { MAX_SEARCH_LENGTH } from "../data/queries";
import type { LibrarySnapshot, TranscriptRow } from "../data/rows";
import { CheckIcon, CloseIcon, LoaderIcon, RotateCcwIcon, WarningIcon, SearchIcon } from "../../shared/icons";
import { meetingCount, type LibraryMode, type QuickItem } from "./items";
import { WindowedList } from "./WindowedList";
import type { Toast } from "./useToast";
import type { SearchState } from "./useMeetingRows";

/** The quick-copy select lists "Everything" first. */
const LIST_FORMAT_ORDER: readonly CopyFormat[] = ["full", "notes", "text", "speakers", "timestamps"];

export function CopyToast({ toast }: { toast: Toast }) {
  const { t } = useLocale();
  return (
    <div class={`copy-toast${toast.error ? " error" : ""}`} role="status" aria-live="polite">
      {toast.error ? <WarningIcon size={14} /> : <CheckIcon size={14} />}
      <span>{toast.text(t)}</span>
    </div>
  );
}

export interface LibraryHeaderProps {
  mode: LibraryMode;
  format: CopyFormat;
  loading: boolean;
  onFormat(next: CopyFormat): void;
  onRefresh(): void;
}

export function LibraryHeader({ mode, format, loading, onFormat, onRefresh }: LibraryHeaderProps) {
  const { t } = useLocale();
  return (
    <header class="library-header">
      <div>
        <h2>{t.library.title}</h2>
        <p>{t.library.body}</p>
      </div>
      <div class="library-toolbar">
        {mode === "meetings" ? (
          <label class="library-format">
            <span>{t.library.quickCopy}</span>
            <select value={format} onChange={(event) => onFormat((event.currentTarget as HTMLSelectElement).value as CopyFormat)}>
              {LIST_FORMAT_ORDER.map((value) => (
                <option key={value} value={value}>
                  {copyFormatLabel(value, t)}
                </option>
              ))}
            </select>
          </label>
        ) : null}
        <button type="button" class="secondary-button library-refresh" onClick={onRefresh}>
          <RotateCcwIcon class={loading ? "spin" : undefined} />
          {t.common.refresh}
        </button>
      </div>
    </header>
  );
}

export interface LibraryTabsProps {
  mode: LibraryMode;
  dictationCount: number;
  snapshot: LibrarySnapshot | null;
  onMode(next: LibraryMode): void;
}

export function LibraryTabs({ mode, dictationCount, snapshot, onMode }: LibraryTabsProps) {
  const { t } = useLocale();
  return (
    <div class="library-segments" role="tablist" aria-label={t.library.typeLabel}>
      {(["dictations", "meetings"] as const).map((value) => (
        <button key={value} type="button" role="tab" aria-selected={mode === value} aria-pressed={mode === value} onClick={() => onMode(value)}>
          {value === "dictations" ? t.library.tabDictations : t.library.tabMeetings}
          <span class="count">{value === "dictations" ? dictationCount : meetingCount(snapshot)}</span>
        </button>
      ))}
    </div>
  );
}

export function LibrarySearch({ search, onSearch }: { search: string; onSearch(next: string): void }) {
  const { t } = useLocale();
  return (
    <div class="library-search">
      <SearchIcon class="library-search-icon" />
      <input
        type="search"
        maxLength={MAX_SEARCH_LENGTH}
        placeholder={t.library.searchPlaceholder}
        aria-label={t.library.searchLabel}
        value={search}
        onInput={(event) => onSearch((event.currentTarget as HTMLInputElement).value)}
        onKeyDown={(event) => {
          if (event.key === "Escape") onSearch("");
        }}
      />
      {search !== "" ? (
        <button type="button" class="library-clear-search" aria-label={t.library.clearSearch} title={t.library.clearSearch} onClick={() => onSearch("")}>
          <CloseIcon size={14} />
        </button>
      ) : null}
    </div>
  );
}

function EmptyState({ title, body }: { title: string; body: string }) {
  return (
    <div class="empty-state">
      <strong>{title}</strong>
      <p>{body}</p>
    </div>
  );
}

function NoMatches({ query }: { query: string }) {
  const { t, f } = useLocale();
  return <p class="empty-state library-no-matches">{f(t.library.searchNoResults, { query })}</p>;
}

// Rows as they usually come out: a dictation of one or two lines, a meeting of three.
const DICTATION_ROW_ESTIMATE = 86;
const MEETING_ROW_ESTIMATE = 104;
const quickKey = (item: QuickItem) => item.id;
const meetingKey = (row: TranscriptRow) => row.id;

export interface DictationsListProps {
  total: number;
  query: string;
  /** The shown dictations. */
  items: readonly QuickItem[];
  renderRow(item: QuickItem): ComponentChildren;
}

export function DictationsList({ total, query, items, renderRow }: DictationsListProps) {
  const { t } = useLocale();
  if (total === 0) return <EmptyState title={t.library.emptyDictationsTitle} body={t.library.emptyDictationsBody} />;
  if (items.length === 0) return <NoMatches query={query} />;
  return <WindowedList class="quick-history" label={t.library.tabDictations} items={items} keyOf={quickKey} estimate={DICTATION_ROW_ESTIMATE} renderRow={renderRow} />;
}

export interface MeetingsListProps {
  searchState: SearchState | null;
  loading: boolean;
  query: string;
  shown: number;
  total: number;
  canLoadMore: boolean;
  loadingMore: boolean;
  loadMoreFailed: boolean;
  onLoadMore(): void;
  /** The listed transcripts. */
  rows: readonly TranscriptRow[];
  renderRow(row: TranscriptRow): ComponentChildren;
}

function meetingsState({ searchState, loading, shown, query }: MeetingsListProps, t: UiTextTable): JSX.Element | null {
  if (!searchState && !loading && shown === 0) return <EmptyState title={t.library.emptyMeetingsTitle} body={t.library.emptyMeetingsBody} />;
  if (searchState?.loading && searchState.items.length === 0) {
    return (
      <p class="library-searching" role="status">
        <LoaderIcon class="spin" /> {t.library.searching}
      </p>
    );
  }
  if (searchState?.failed) {
    return (
      <p class="error-message" role="alert">
        {t.library.searchFailed}
      </p>
    );
  }
  if (searchState && !searchState.loading && searchState.items.length === 0) return <NoMatches query={query} />;
  return null;
}

export function MeetingsList(props: MeetingsListProps) {
  const { t, f } = useLocale();
  const { searchState, shown, total, canLoadMore, loadingMore } = props;
  return (
    <>
      {meetingsState(props, t)}
      {shown > 0 ? (
        <WindowedList class="quick-history" label={t.library.tabMeetings} items={props.rows} keyOf={meetingKey} estimate={MEETING_ROW_ESTIMATE} renderRow={props.renderRow} />
      ) : null}
      {!searchState && total > shown ? <p class="library-pagination">{f(t.library.pagination, { shown, total })}</p> : null}
      {props.loadMoreFailed ? (
        <p class="error-message" role="alert">
          {t.library.loadMoreFailed}
        </p>
      ) : null}
      {canLoadMore && shown > 0 ? (
        <button type="button" class="secondary-button library-load-more" disabled={loadingMore} aria-busy={loadingMore} onClick={props.onLoadMore}>
          {loadingMore ? (
            <>
              <LoaderIcon class="spin" /> {t.library.loadingMore}
            </>
          ) : (
            t.library.loadMore
          )}
        </button>
      ) : null}
    </>
  );
}
