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
  /** A stored entry without a text: listed as such, with nothing but its deletion. */
  unreadable?: true;
}

/**
 * Local entries and recovered dictations together, newest first. A damaged entry is listed with
 * what it has rather than failing the whole list; one without a text is listed as unreadable. A
 * recovered dictation whose text the local history already holds (a backup re-submitted from this
 * computer) is listed once, as its local entry.
 */
export function quickItems(local: readonly QuickDictation[], snapshot: LibrarySnapshot | null): QuickItem[] {
  const items: QuickItem[] = [];
  const heldLocally = new Set<string>();
  for (const entry of local) {
    if (typeof entry.id !== "string") continue;
    const duration = Number(entry.durationSeconds);
    const item: QuickItem = {
      id: entry.id,
      createdAt: typeof entry.createdAt === "string" ? entry.createdAt : "",
      durationSeconds: Number.isFinite(duration) ? duration : 0,
      text: typeof entry.text === "string" ? entry.text : "",
      local: true,
      ...(typeof entry.editedAt === "string" && entry.editedAt ? { editedAt: entry.editedAt } : {}),
      ...(typeof entry.text === "string" ? {} : { unreadable: true as const }),
    };
    items.push(item);
    if (typeof entry.recoveredFrom === "string") heldLocally.add(entry.recoveredFrom);
  }
  for (const row of snapshot?.recoveredDictations ?? []) {
    if (heldLocally.has(row.id)) continue;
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
