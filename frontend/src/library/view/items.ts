// What the library view lists: the quick dictations (local entries and dictations recovered through
// the backend, newest first) with their local filter, the stored tab and quick-copy format, and the
// meeting tab's count.
import type { QuickDictation } from "../../history/quickDictations";
import { DEFAULT_COPY_FORMAT, isCopyFormat, type CopyFormat } from "../data/formats";
import type { LibrarySnapshot } from "../data/rows";
import { readStored, writeStored } from "../../shared/storage";

export const LIBRARY_MODE_KEY = "parlune.desktop.libraryMode";
export const LIBRARY_COPY_FORMAT_KEY = "parlune.desktop.libraryCopyFormat";

export type LibraryMode = "dictations" | "meetings";

const read = (key: string): string | null => readStored(key);
// where storage refuses, the choice holds for this run only
const write = (key: string, value: string): void => void writeStored(key, value);

export const readLibraryMode = (): LibraryMode => (read(LIBRARY_MODE_KEY) === "meetings" ? "meetings" : "dictations");
export const storeLibraryMode = (mode: LibraryMode): void => write(LIBRARY_MODE_KEY, mode);

export function readCopyFormat(): CopyFormat {
  const stored = read(LIBRARY_COPY_FORMAT_KEY);
  return isCopyFormat(stored) ? stored : DEFAULT_COPY_FORMAT;
}
export const storeCopyFormat = (format: CopyFormat): void => write(LIBRARY_COPY_FORMAT_KEY, format);

export interface QuickItem {
  id: string;
  createdAt: string;
  durationSeconds: number;
  text: string;
  local: boolean;
  editedAt?: string;
}

/** Local entries and recovered dictations together, newest first. */
export function quickItems(local: readonly QuickDictation[], snapshot: LibrarySnapshot | null): QuickItem[] {
  const items: QuickItem[] = local.map((entry) => ({
    id: entry.id,
    createdAt: entry.createdAt,
    durationSeconds: entry.durationSeconds,
    // a damaged entry is listed with what it has rather than failing the whole list
    text: typeof entry.text === "string" ? entry.text : String(entry.text ?? ""),
    local: true,
    ...(entry.editedAt ? { editedAt: entry.editedAt } : {}),
  }));
  for (const row of snapshot?.recoveredDictations ?? []) {
    items.push({ id: row.id, createdAt: row.created_at, durationSeconds: row.duration_seconds, text: typeof row.transcript === "string" ? row.transcript : "", local: false });
  }
  return items.sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}

/** The items with their texts lower-cased in `locale` once, for searching them keystroke after keystroke. */
export interface SearchableItems {
  items: readonly QuickItem[];
  locale: string;
  lowered: readonly string[];
}

export function searchableItems(items: readonly QuickItem[], locale: string): SearchableItems {
  return { items, locale, lowered: items.map((item) => item.text.toLocaleLowerCase(locale)) };
}

/** Items whose text holds the trimmed search, letter case ignored in `locale`; an empty search keeps all. */
export function filterQuickItems(items: readonly QuickItem[] | SearchableItems, search: string, locale: string): readonly QuickItem[] {
  const searchable = "lowered" in items && items.locale === locale ? items : searchableItems("lowered" in items ? items.items : items, locale);
  const needle = search.trim().toLocaleLowerCase(locale);
  if (needle === "") return searchable.items;
  return searchable.items.filter((_, index) => searchable.lowered[index]!.includes(needle));
}

/** The meeting tab's count: the backend's total, else the first page's length, else 0. */
export function meetingCount(snapshot: LibrarySnapshot | null): number {
  if (!snapshot) return 0;
  return snapshot.libraryTotal || snapshot.library.length || 0;
}
