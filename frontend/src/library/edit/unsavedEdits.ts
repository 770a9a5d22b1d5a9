// The main window's one registry of editors that hold unsaved text: "transcript:" + row id and
// "dictation:" + entry id, each with whether its view stays mounted while other views show (the
// library does; the capture view's recent meetings do not). Leaving a view asks first only when
// the switch would lose text.
import { useEffect } from "preact/hooks";
import { useViewHost } from "../../shared/viewHost";

/** Key to whether the editor survives a switch of view. */
const keys = new Map<string, boolean>();

export function hasUnsavedEdits(): boolean {
  return keys.size > 0;
}

/** Whether the editor with `key` holds unsaved text. */
export function isUnsaved(key: string): boolean {
  return keys.has(key);
}

/** Whether unsaved text would be lost when the shown view goes away (its editor is not kept). */
export function unsavedTextWouldBeLost(): boolean {
  for (const kept of keys.values()) if (!kept) return true;
  return false;
}

export function markUnsaved(key: string, unsaved: boolean, kept = false): void {
  if (unsaved) keys.set(key, kept);
  else keys.delete(key);
}

/** Keeps `key` in the registry while `unsaved` holds, and takes it out when the editor goes away. */
export function useUnsavedMark(key: string, unsaved: boolean): void {
  const { kept } = useViewHost();
  useEffect(() => {
    markUnsaved(key, unsaved, kept);
    return () => markUnsaved(key, false);
  }, [key, unsaved, kept]);
}

/** Asks the browser's confirmation before unsaved text is thrown away; true when nothing is lost. */
export function confirmDiscard(question: string, unsaved: boolean = hasUnsavedEdits()): boolean {
  return !unsaved || window.confirm(question);
}

export function clearUnsavedEditsForTests(): void {
  keys.clear();
}
