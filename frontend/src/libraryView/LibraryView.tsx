// The library: the quick dictations kept on this computer (with those recovered through the
// backend) and the user's meeting transcripts on the backend, with search, paging, quick copy in a
// chosen format, deletion of local dictations, and the two dialogs that open one item.
import "./LibraryView.css";
import type { HTMLAttributes, JSX } from "preact";
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import type { UiTextTable } from "../i18n/locale";
import { resolveUiMessage, translateErrorMessage, type UiMessage } from "../errors/translate";
import type { QuickDictation } from "../history/quickDictations";
import { copyText } from "../platform/bridge";
import { formatDuration } from "../format/duration";
import { COPY_FORMATS, copyFormatLabel, transcriptCopyText, type CopyFormat } from "../library/formats";
import { cleanSearchText, ensureFullTranscript, loadLibraryPage, loadTranscript, MAX_SEARCH_LENGTH } from "../library/queries";
import { mergeTranscriptRows, isTranscriptWorking, type LibrarySnapshot, type TranscriptRow } from "../library/rows";
import { speakerCount } from "../library/segments";
import { mergeRefetchedTranscript, refetchWhileWorking } from "../library/refetch";
import {
  CheckIcon,
  CloseIcon,
  CopyIcon,
  FileUploadIcon,
  LoaderIcon,
  MicIcon,
  RotateCcwIcon,
  SpeakerIcon,
  WarningIcon,
  GroupIcon,
  PencilIcon,
  ExternalLinkIcon,
  TrashIcon,
  SearchIcon,
} from "../shared/icons";
import { hasUnsavedEdits } from "../transcriptEdit/unsavedEdits";
import type { SavedTranscriptFields } from "../transcriptEdit/editValue";
import { nameSuggestions } from "../transcriptDetail/speakerNames";
import { TranscriptDetailDialog } from "../transcriptDetail/TranscriptDetailDialog";

import {
  filterQuickItems,
  meetingCount,
  quickItems,
  readCopyFormat,
  readLibraryMode,
  storeCopyFormat,
  storeLibraryMode,
  type LibraryMode,
  type QuickItem,
} from "./items";
import { openWebAppHistory } from "./webApp";
import { QuickDictationDialog } from "./QuickDictationDialog";
import { errorText } from "../errors/errorText";

export interface LibraryViewProps {
  userId: string | null;
  snapshot: LibrarySnapshot | null;
  localList: readonly QuickDictation[];
  loading: boolean;
  error: string;
  warning: UiMessage;
  /** Bumped to show the dictations tab. */
  quickRequest: number;
  onRefresh(): Promise<void> | void;
  onDeleteLocal(id: string): Promise<void>;
  onEditLocal(id: string, text: string): Promise<void>;
}

export const TOAST_MS = 1_800;
export const SEARCH_DELAY_MS = 450;

type Text = (t: UiTextTable) => string;

interface Toast {
  text: Text;
  key: string;
  error: boolean;
}

interface SearchState {
  query: string;
  items: TranscriptRow[];
  hasMore: boolean;
  loading: boolean;
  failed: boolean;
}

const messageOf = (error: unknown): string => errorText(error, String(error));

/** Replaces the rows of `list` that `row` stands for. */
const replaceRow = (list: readonly TranscriptRow[], row: TranscriptRow): TranscriptRow[] =>
  list.map((item) => (item.id === row.id ? { ...item, ...row } : item));

/** A row that acts as one button: click or Enter opens it; its own buttons stop the click. */
function rowButton(open: () => void): HTMLAttributes<HTMLDivElement> {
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

export function LibraryView(props: LibraryViewProps) {
  const { t, f, p, date, tag } = useLocale();
  const [mode, setMode] = useState<LibraryMode>(readLibraryMode);
  const [format, setFormat] = useState<CopyFormat>(readCopyFormat);
  const [search, setSearch] = useState("");
  const [searchState, setSearchState] = useState<SearchState | null>(null);
  const [further, setFurther] = useState<TranscriptRow[]>([]);
  const [furtherHasMore, setFurtherHasMore] = useState<boolean | null>(null);
  const [loadingMore, setLoadingMore] = useState(false);
  const [loadMoreFailed, setLoadMoreFailed] = useState(false);
  const [openingId, setOpeningId] = useState<string | null>(null);
  const [openQuick, setOpenQuick] = useState<QuickItem | null>(null);
  const [openTranscript, setOpenTranscript] = useState<TranscriptRow | null>(null);
  const [toast, setToast] = useState<Toast | null>(null);
  const generation = useRef(0);
  const lastSaves = useRef(new Map<string, number>());
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const openRef = useRef<TranscriptRow | null>(null);
  openRef.current = openTranscript;
  const { snapshot } = props;

  const showToast = useCallback((text: Text, key: string, error = false) => {
    clearTimeout(toastTimer.current);
    setToast({ text, key, error });
    toastTimer.current = setTimeout(() => setToast(null), TOAST_MS);
  }, []);
  useEffect(() => () => clearTimeout(toastTimer.current), []);

  // ---- tab request ------------------------------------------------------------------------------
  const handledRequest = useRef(props.quickRequest);
  useEffect(() => {
    if (props.quickRequest === handledRequest.current) return;
    handledRequest.current = props.quickRequest;
    setMode("dictations");
    // a dialog that holds unsaved text stays open: the request must not throw the text away
    setOpenTranscript((open) => (open && hasUnsavedEdits() ? open : null));
  }, [props.quickRequest]);

  const chooseMode = (next: LibraryMode) => {
    setMode(next);
    storeLibraryMode(next);
  };
  const chooseFormat = useCallback((next: CopyFormat) => {
    setFormat(next);
    storeCopyFormat(next);
  }, []);

  // ---- search -----------------------------------------------------------------------------------
  useEffect(() => {
    const current = ++generation.current;
    setLoadMoreFailed(false);
    const query = search.trim();
    if (mode !== "meetings" || Array.from(query).length < 2 || cleanSearchText(query) === "") {
      setSearchState(null);
      return;
    }
    setSearchState((previous) =>
      previous && previous.query === query
        ? { ...previous, loading: true, failed: false }
        : { query, items: [], hasMore: false, loading: true, failed: false },
    );
    const timer = setTimeout(() => {
      loadLibraryPage({ search: query }).then(
        (page) => {
          if (current === generation.current) setSearchState({ query, items: page.items, hasMore: page.hasMore, loading: false, failed: false });
        },
        () => {
          if (current === generation.current) setSearchState({ query, items: [], hasMore: false, loading: false, failed: true });
        },
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [search, mode]);

  // ---- continuity: a replaced first page keeps its rows among the further pages -----------------
  const firstPage = snapshot?.library;
  const previousFirstPage = useRef(firstPage);
  useEffect(() => {
    const previous = previousFirstPage.current;
    previousFirstPage.current = firstPage;
    if (previous && previous !== firstPage) setFurther((rows) => (rows.length > 0 ? mergeTranscriptRows(previous, rows) : rows));
  }, [firstPage]);

  const meetingRows = useMemo(
    () => (searchState ? searchState.items : mergeTranscriptRows(firstPage ?? [], further)),
    [searchState, firstPage, further],
  );
  const canLoadMore = searchState
    ? searchState.hasMore
    : furtherHasMore !== null
      ? furtherHasMore
      : !!snapshot && snapshot.libraryTotal > snapshot.library.length;

  const loadMore = async () => {
    const last = meetingRows[meetingRows.length - 1];
    if (!last || loadingMore) return;
    const current = generation.current;
    const query = searchState?.query;
    setLoadingMore(true);
    setLoadMoreFailed(false);
    try {
      const page = await loadLibraryPage({ before: { created_at: last.created_at, id: last.id }, ...(query ? { search: query } : {}) });
      if (current !== generation.current) return;
      if (query !== undefined) {
        setSearchState((state) =>
          state && state.query === query ? { ...state, items: mergeTranscriptRows(state.items, page.items), hasMore: page.hasMore } : state,
        );
      } else {
        setFurther((rows) => mergeTranscriptRows(rows, page.items));
        setFurtherHasMore(page.hasMore);
      }
    } catch {
      if (current === generation.current) setLoadMoreFailed(true);
    } finally {
      setLoadingMore(false);
    }
  };

  // ---- quick dictations -------------------------------------------------------------------------
  const items = useMemo(() => quickItems(props.localList, snapshot), [props.localList, snapshot]);
  const shownItems = useMemo(() => filterQuickItems(items, search, tag), [items, search, tag]);

  const copyQuick = async (item: QuickItem) => {
    try {
      await copyText(item.text);
      showToast((x) => x.common.copied, `quick:${item.id}`);
    } catch {
      showToast((x) => x.library.copyFailed, `quick:${item.id}`, true);
    }
  };

  const deleteLocal = async (item: QuickItem) => {
    if (!item.local || !window.confirm(t.library.deleteConfirm)) return;
    try {
      await props.onDeleteLocal(item.id);
      setOpenQuick((open) => (open?.id === item.id ? null : open));
    } catch (error) {
      // the entry stays listed; the reason is shown
      const text = messageOf(error);
      showToast((x) => translateErrorMessage(text, x), `delete:${item.id}`, true);
    }
  };

  const editLocal = async (item: QuickItem, text: string) => {
    await props.onEditLocal(item.id, text);
    setOpenQuick((open) => (open?.id === item.id ? { ...open, text: text.trim(), editedAt: new Date().toISOString() } : open));
  };

  // ---- meetings ---------------------------------------------------------------------------------
  const copyMeeting = useCallback(
    async (row: TranscriptRow, chosen: CopyFormat) => {
      const key = `meeting:${row.id}:${chosen}`;
      try {
        const full = await ensureFullTranscript(row);
        await copyText(transcriptCopyText(full, chosen));
        showToast((x) => x.common.copied, key);
      } catch {
        showToast((x) => x.library.copyFailed, key, true);
      }
    },
    [showToast],
  );

  const openRow = async (row: TranscriptRow) => {
    setOpeningId(row.id);
    try {
      setOpenTranscript(await ensureFullTranscript(row));
    } catch (error) {
      const text = messageOf(error);
      showToast((x) => translateErrorMessage(text, x), `open:${row.id}`, true);
    } finally {
      setOpeningId(null);
    }
  };

  const updateListedRow = (row: TranscriptRow) => {
    setFurther((rows) => replaceRow(rows, row));
    setSearchState((state) => (state ? { ...state, items: replaceRow(state.items, row) } : state));
  };

  const transcriptChanged = useCallback(async () => {
    const open = openRef.current;
    if (!open) return;
    await props.onRefresh();
    const startedAt = performance.now();
    try {
      const fetched = await loadTranscript(open.id);
      const lastSave = lastSaves.current.get(open.id);
      setOpenTranscript((shown) => (shown && shown.id === open.id ? mergeRefetchedTranscript(shown, fetched, startedAt, lastSave) : shown));
      if (lastSave === undefined || startedAt >= lastSave) updateListedRow(fetched);
    } catch {
      showToast((x) => x.library.refreshFailed, `refresh:${open.id}`, true);
    }
  }, [props.onRefresh, showToast]);

  const textSaved = useCallback((fields: SavedTranscriptFields) => {
    const open = openRef.current;
    if (!open) return;
    lastSaves.current.set(open.id, performance.now());
    const merged: TranscriptRow = { ...open, ...fields };
    setOpenTranscript((shown) => (shown && shown.id === open.id ? { ...shown, ...fields } : shown));
    updateListedRow(merged);
  }, []);

  // an open transcript the backend still works on is fetched again every few seconds
  const openId = openTranscript?.id;
  const openWorking = openTranscript ? isTranscriptWorking(openTranscript) : false;
  useEffect(() => {
    if (!openId || !openWorking) return;
    return refetchWhileWorking(openId, {
      open: () => openRef.current,
      lastLocalSave: (id) => lastSaves.current.get(id),
      show: (row) => setOpenTranscript(row),
    });
  }, [openId, openWorking]);

  // ---- layout -----------------------------------------------------------------------------------
  const trimmedSearch = search.trim();
  const toastKey = toast && !toast.error ? toast.key : null;
  const formatLabel = copyFormatLabel(format, t);
  const total = snapshot?.libraryTotal ?? 0;

  const renderQuickItem = (item: QuickItem) => {
    const copied = toastKey === `quick:${item.id}`;
    return (
      <div key={item.id} class="library-row quick-item" {...rowButton(() => setOpenQuick(item))}>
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
          <button type="button" class="library-action" title={t.library.copyDictation} aria-label={t.library.copyDictation} onClick={stop(() => void copyQuick(item))}>
            {copied ? <CheckIcon /> : <CopyIcon />}
          </button>
          {item.local ? (
            <button type="button" class="library-action" title={t.library.deleteDictation} aria-label={t.library.deleteDictation} onClick={stop(() => void deleteLocal(item))}>
              <TrashIcon />
            </button>
          ) : null}
        </div>
      </div>
    );
  };

  const renderMeetingRow = (row: TranscriptRow) => {
    const title = row.title?.trim() || "";
    const named = title || t.library.transcriptFallback;
    const speakers = speakerCount(row);
    const status = (row.ai_insights_status ?? "").toLowerCase();
    const copied = toastKey === `meeting:${row.id}:${format}`;
    const opening = openingId === row.id;
    const suggested = nameSuggestions(row).length > 0;
    return (
      <div key={row.id} class="library-row meeting-item" {...rowButton(() => void openRow(row))}>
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
            {status === "completed" ? (
              <span class="smart-badge">{t.library.formatNotes}</span>
            ) : status === "failed" ? (
              <span class="processing-badge failed">{t.library.notesRetry}</span>
            ) : (
              <span class="processing-badge working">
                <LoaderIcon class="spin" size={12} />
                {t.library.notesGenerating}
              </span>
            )}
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
            onClick={stop(() => void copyMeeting(row, format))}
          >
            {copied ? <CheckIcon /> : <CopyIcon />}
          </button>
          <button
            type="button"
            class="library-action"
            title={t.library.editItemTitle}
            aria-label={f(t.library.editItem, { title: named })}
            disabled={opening}
            onClick={stop(() => void openRow(row))}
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
  };

  const noMatches = <p class="empty-state library-no-matches">{f(t.library.searchNoResults, { query: trimmedSearch })}</p>;

  const dictationsTab = () => {
    if (items.length === 0) {
      return (
        <div class="empty-state">
          <strong>{t.library.emptyDictationsTitle}</strong>
          <p>{t.library.emptyDictationsBody}</p>
        </div>
      );
    }
    if (shownItems.length === 0) return noMatches;
    return <div class="quick-history">{shownItems.map(renderQuickItem)}</div>;
  };

  const meetingsTab = () => {
    let state: JSX.Element | null = null;
    if (!searchState && !props.loading && meetingRows.length === 0) {
      state = (
        <div class="empty-state">
          <strong>{t.library.emptyMeetingsTitle}</strong>
          <p>{t.library.emptyMeetingsBody}</p>
        </div>
      );
    } else if (searchState?.loading && searchState.items.length === 0) {
      state = (
        <p class="library-searching" role="status">
          <LoaderIcon class="spin" /> {t.library.searching}
        </p>
      );
    } else if (searchState?.failed) {
      state = (
        <p class="error-message" role="alert">
          {t.library.searchFailed}
        </p>
      );
    } else if (searchState && !searchState.loading && searchState.items.length === 0) {
      state = noMatches;
    }
    return (
      <>
        {state}
        {meetingRows.length > 0 ? <div class="quick-history">{meetingRows.map(renderMeetingRow)}</div> : null}
        {!searchState && total > meetingRows.length ? (
          <p class="library-pagination">{f(t.library.pagination, { shown: meetingRows.length, total })}</p>
        ) : null}
        {loadMoreFailed ? (
          <p class="error-message" role="alert">
            {t.library.loadMoreFailed}
          </p>
        ) : null}
        {canLoadMore && meetingRows.length > 0 ? (
          <button type="button" class="secondary-button library-load-more" disabled={loadingMore} aria-busy={loadingMore} onClick={() => void loadMore()}>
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
  };

  const warning = props.warning ? resolveUiMessage(props.warning, t) : "";
  return (
    <section class="surface-panel library-panel">
      {toast ? (
        <div class={`copy-toast${toast.error ? " error" : ""}`} role="status" aria-live="polite">
          {toast.error ? <WarningIcon size={14} /> : <CheckIcon size={14} />}
          <span>{toast.text(t)}</span>
        </div>
      ) : null}
      <header class="library-header">
        <div>
          <h2>{t.library.title}</h2>
          <p>{t.library.body}</p>
        </div>
        <div class="library-toolbar">
          {mode === "meetings" ? (
            <label class="library-format">
              <span>{t.library.quickCopy}</span>
              <select value={format} onChange={(event) => chooseFormat((event.currentTarget as HTMLSelectElement).value as CopyFormat)}>
                {LIST_FORMAT_ORDER.map((value) => (
                  <option key={value} value={value}>
                    {copyFormatLabel(value, t)}
                  </option>
                ))}
              </select>
            </label>
          ) : null}
          <button type="button" class="secondary-button library-refresh" onClick={() => void props.onRefresh()}>
            <RotateCcwIcon class={props.loading ? "spin" : undefined} />
            {t.common.refresh}
          </button>
        </div>
      </header>
      {props.error ? (
        <p class="error-message" role="alert">
          {translateErrorMessage(props.error, t)}
        </p>
      ) : null}
      {warning ? (
        <p class="error-message" role="alert">
          {warning}
        </p>
      ) : null}
      <div class="library-segments" role="tablist" aria-label={t.library.typeLabel}>
        {(["dictations", "meetings"] as const).map((value) => (
          <button
            key={value}
            type="button"
            role="tab"
            aria-selected={mode === value}
            aria-pressed={mode === value}
            onClick={() => chooseMode(value)}
          >
            {value === "dictations" ? t.library.tabDictations : t.library.tabMeetings}
            <span class="count">{value === "dictations" ? items.length : meetingCount(snapshot)}</span>
          </button>
        ))}
      </div>
      <div class="library-search">
        <SearchIcon class="library-search-icon" />
        <input
          type="search"
          maxLength={MAX_SEARCH_LENGTH}
          placeholder={t.library.searchPlaceholder}
          aria-label={t.library.searchLabel}
          value={search}
          onInput={(event) => setSearch((event.currentTarget as HTMLInputElement).value)}
          onKeyDown={(event) => {
            if (event.key === "Escape") setSearch("");
          }}
        />
        {search !== "" ? (
          <button type="button" class="library-clear-search" aria-label={t.library.clearSearch} title={t.library.clearSearch} onClick={() => setSearch("")}>
            <CloseIcon size={14} />
          </button>
        ) : null}
      </div>
      {mode === "dictations" ? dictationsTab() : meetingsTab()}
      {openQuick ? (
        <QuickDictationDialog
          item={openQuick}
          copied={toastKey === `quick:${openQuick.id}`}
          onCopy={() => void copyQuick(openQuick)}
          onSave={(text) => editLocal(openQuick, text)}
          onClose={() => setOpenQuick(null)}
        />
      ) : null}
      {openTranscript ? (
        <TranscriptDetailDialog
          userId={props.userId}
          row={openTranscript}
          copiedFormat={COPY_FORMATS.find((value) => toastKey === `meeting:${openTranscript.id}:${value}`) ?? null}
          defaultFormat={format}
          onDefaultFormatChange={chooseFormat}
          onCopy={(chosen) => void copyMeeting(openTranscript, chosen)}
          onChanged={transcriptChanged}
          onTextSaved={textSaved}
          onClose={() => setOpenTranscript(null)}
        />
      ) : null}
    </section>
  );
}

/** The quick-copy select lists "Everything" first. */
const LIST_FORMAT_ORDER: readonly CopyFormat[] = ["full", "notes", "text", "speakers", "timestamps"];
