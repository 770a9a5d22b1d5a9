// The page's local storage behind one guard. Where it is missing or refused (a web view that
// locks it, a page without it), the accessor answers none, reads find nothing and writes report
// that they did not happen; nothing here ever throws.

export function pageStorage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

/** The stored text, or null when there is none or storage cannot be read. */
export function readStored(key: string, storage: Storage | undefined = pageStorage()): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Stores the text; false when storage is missing or refused it. */
export function writeStored(key: string, value: string, storage: Storage | undefined = pageStorage()): boolean {
  try {
    if (!storage) return false;
    storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStored(key: string, storage: Storage | undefined = pageStorage()): void {
  try {
    storage?.removeItem(key);
  } catch {
    // nothing stored that could be removed
  }
}
