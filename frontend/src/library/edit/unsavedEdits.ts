// The main window's one registry of editors that hold unsaved text: "transcript:" + row id and
// "dictation:" + entry id. Leaving a view asks first while it is not empty.
import { useEffect } from "preact/hooks";

const keys = new Set<string>();

export function hasUnsavedEdits(): boolean {
  return keys.size > 0;
}

export function markUnsaved(key: string, unsaved: boolean): void {
  if (unsaved) keys.add(key);
  else keys.delete(key);
}

/** Keeps `key` in the registry while `unsaved` holds, and takes it out when the editor goes away. */
export function useUnsavedMark(key: string, unsaved: boolean): void {
  useEffect(() => {
    markUnsaved(key, unsaved);
    return () => markUnsaved(key, false);
  }, [key, unsaved]);
}

/** Asks the browser's confirmation before unsaved text is thrown away; true when nothing is lost. */
export function confirmDiscard(question: string, unsaved: boolean = hasUnsavedEdits()): boolean {
  return !unsaved || window.confirm(question);
}

export function clearUnsavedEditsForTests(): void {
  keys.clear();
}
