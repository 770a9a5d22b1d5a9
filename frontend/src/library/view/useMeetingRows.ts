// The listed meeting transcripts: the first page from the snapshot with the further pages loaded
// since, or the results of a search, and loading the next page of either.
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { cleanSearchText, loadLibraryPage } from "../data/queries";
import { mergeTranscriptRows, type LibrarySnapshot, type TranscriptRow } from "../data/rows";
import type { LibraryMode } from "./items";

export const SEARCH_DELAY_MS = 450;

export interface SearchState {
  query: string;
  items: TranscriptRow[];
  hasMore: boolean;
  loading: boolean;
  failed: boolean;
}

/** Replaces the rows of `list` that `row` stands for. */
const replaceRow = (list: readonly TranscriptRow[], row: TranscriptRow): TranscriptRow[] =>
  list.map((item) => (item.id === row.id ? { ...item, ...row } : item));

export function useMeetingRows(mode: LibraryMode, search: string, snapshot: LibrarySnapshot | null) {
  const [searchState, setSearchState] = useState<SearchState | null>(null);
  const [further, setFurther] = useState<TranscriptRow[]>([]);
  const [furtherHasMore, setFurtherHasMore] = useState<boolean | null>(null);
  const [loadingMore, setLoadingMore] = useState(false);
  const [loadMoreFailed, setLoadMoreFailed] = useState(false);
  const generation = useRef(0);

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

  const updateListedRow = useCallback((row: TranscriptRow) => {
    setFurther((rows) => replaceRow(rows, row));
    setSearchState((state) => (state ? { ...state, items: replaceRow(state.items, row) } : state));
  }, []);

  return { searchState, meetingRows, canLoadMore, loadingMore, loadMoreFailed, loadMore, updateListedRow };
}
