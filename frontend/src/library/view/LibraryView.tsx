// The library: the quick dictations kept on this computer (with those recovered through the
// backend) and the user's meeting transcripts on the backend, with search, paging, quick copy in a
// chosen format, deletion of local dictations, and the two dialogs that open one item. It renders
// again only for its own inputs and state: the shell's other work (a meeting's tick, a dictation's
// state) does not reach its rows.
import "./LibraryView.css";
import { memo } from "preact/compat";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { useLocale } from "../../i18n/LocaleProvider";
import { resolveUiMessage, translateErrorMessage, type UiMessage } from "../../errors/translate";
import type { QuickDictation } from "../../history/quickDictations";
import { COPY_FORMATS, copyFormatLabel, type CopyFormat } from "../data/formats";
import type { LibrarySnapshot } from "../data/rows";
import { isUnsaved } from "../edit/unsavedEdits";
import { ErrorBoundary } from "../../shared/ErrorBoundary";
import type { QuickItem } from "./items";
import type { TranscriptRow } from "../data/rows";
import { TranscriptDetailDialog } from "../detail/TranscriptDetailDialog";

import { readCopyFormat, readLibraryMode, storeCopyFormat, storeLibraryMode, type LibraryMode } from "./items";
import { QuickDictationDialog } from "./QuickDictationDialog";
import { useToast } from "./useToast";
import { useMeetingRows } from "./useMeetingRows";
import { useOpenTranscript } from "./useOpenTranscript";
import { useQuickDictations } from "./useQuickDictations";
import { MeetingRow, QuickItemRow } from "./LibraryRows";
import { CopyToast, DictationsList, LibraryHeader, LibrarySearch, LibraryTabs, MeetingsList } from "./LibraryParts";

export { TOAST_MS } from "./useToast";
export { SEARCH_DELAY_MS } from "./useMeetingRows";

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

/** The chosen tab and quick-copy format, both remembered. */
function useLibraryChoices() {
  const [mode, setMode] = useState<LibraryMode>(readLibraryMode);
  const [format, setFormat] = useState<CopyFormat>(readCopyFormat);
  const chooseMode = useCallback((next: LibraryMode) => {
    setMode(next);
    storeLibraryMode(next);
  }, []);
  const chooseFormat = useCallback((next: CopyFormat) => {
    setFormat(next);
    storeCopyFormat(next);
  }, []);
  return { mode, setMode, format, chooseMode, chooseFormat };
}

/** Runs `show` each time `quickRequest` is bumped (not for the value it starts with). */
function useQuickRequest(quickRequest: number, show: () => void) {
  const handledRequest = useRef(quickRequest);
  useEffect(() => {
    if (quickRequest === handledRequest.current) return;
    handledRequest.current = quickRequest;
    show();
  }, [quickRequest]);
}

export const LibraryView = memo(function LibraryView(props: LibraryViewProps) {
  const { t, tag } = useLocale();
  const [search, setSearch] = useState("");
  const { toast, showToast } = useToast();
  const { snapshot } = props;
  const { mode, setMode, format, chooseMode, chooseFormat } = useLibraryChoices();
  const meetings = useMeetingRows(mode, search, snapshot);
  const quick = useQuickDictations(props, search, tag, t, showToast);
  const opened = useOpenTranscript(props.onRefresh, showToast, meetings.updateListedRow);
  const { openTranscript } = opened;
  const { openQuick } = quick;
  useQuickRequest(props.quickRequest, () => {
    setMode("dictations");
    // a dialog that holds unsaved text stays open: the request must not throw the text away
    opened.setOpenTranscript((open) => (open && isUnsaved(`transcript:${open.id}`) ? open : null));
  });

  const toastKey = toast && !toast.error ? toast.key : null;
  const formatLabel = copyFormatLabel(format, t);
  const warning = props.warning ? resolveUiMessage(props.warning, t) : "";
  const { copyQuick, deleteLocal, setOpenQuick } = quick;
  const renderQuick = useCallback(
    (item: QuickItem) => <QuickItemRow item={item} copied={toastKey === `quick:${item.id}`} onOpen={setOpenQuick} onCopy={copyQuick} onDelete={deleteLocal} />,
    [toastKey, setOpenQuick, copyQuick, deleteLocal],
  );
  const { openRow, copyMeeting, openingId } = opened;
  const copyRow = useCallback((row: TranscriptRow) => void copyMeeting(row, format), [copyMeeting, format]);
  const renderMeeting = useCallback(
    (row: TranscriptRow) => (
      <MeetingRow
        row={row}
        formatLabel={formatLabel}
        copied={toastKey === `meeting:${row.id}:${format}`}
        opening={openingId === row.id}
        onOpen={openRow}
        onCopy={copyRow}
      />
    ),
    [formatLabel, toastKey, format, openingId, openRow, copyRow],
  );
  return (
    <section class="surface-panel library-panel">
      {toast ? <CopyToast toast={toast} /> : null}
      <LibraryHeader mode={mode} format={format} loading={props.loading} onFormat={chooseFormat} onRefresh={() => void props.onRefresh()} />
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
      <LibraryTabs mode={mode} dictationCount={quick.items.length} snapshot={snapshot} onMode={chooseMode} />
      <LibrarySearch search={search} onSearch={setSearch} />
      {mode === "dictations" ? (
        <DictationsList total={quick.items.length} query={search.trim()} items={quick.shownItems} renderRow={renderQuick} />
      ) : (
        <MeetingsList
          searchState={meetings.searchState}
          loading={props.loading}
          query={search.trim()}
          shown={meetings.meetingRows.length}
          total={snapshot?.libraryTotal ?? 0}
          canLoadMore={meetings.canLoadMore}
          loadingMore={meetings.loadingMore}
          loadMoreFailed={meetings.loadMoreFailed}
          onLoadMore={() => void meetings.loadMore()}
          rows={meetings.meetingRows}
          renderRow={renderMeeting}
        />
      )}
      {openQuick ? (
        <ErrorBoundary name="the quick dictation" resetKey={openQuick.id}>
        <QuickDictationDialog
          item={openQuick}
          copied={toastKey === `quick:${openQuick.id}`}
          onCopy={() => void quick.copyQuick(openQuick)}
          onSave={(text) => quick.editLocal(openQuick, text)}
          onClose={() => quick.setOpenQuick(null)}
        />
        </ErrorBoundary>
      ) : null}
      {openTranscript ? (
        <ErrorBoundary name="the transcript" resetKey={openTranscript.id}>
        <TranscriptDetailDialog
          userId={props.userId}
          row={openTranscript}
          copiedFormat={COPY_FORMATS.find((value) => toastKey === `meeting:${openTranscript.id}:${value}`) ?? null}
          defaultFormat={format}
          onDefaultFormatChange={chooseFormat}
          onCopy={(chosen) => void opened.copyMeeting(openTranscript, chosen)}
          onChanged={opened.transcriptChanged}
          onTextSaved={opened.textSaved}
          onClose={() => opened.setOpenTranscript(null)}
        />
        </ErrorBoundary>
      ) : null}
    </section>
  );
});
