// Keeps the keyboard inside a modal dialog: the dialog takes the focus when it opens, Tab and
// Shift+Tab go round its own controls (also when the focus was lost to the page, say because the
// focused button went away), and the element focused before it gets the focus back when it closes.
// A dialog whose view is hidden takes no keys; it takes the focus again when its view shows.
import type { RefObject } from "preact";
import { useEffect } from "preact/hooks";
import { showsNow, useViewHost } from "./viewHost";

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  'input:not([disabled]):not([type="hidden"])',
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable="true"]',
].join(", ");

/** The elements Tab reaches inside `root`, in document order. */
export function tabbableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => !element.closest("[hidden], [inert]"));
}

/** Where Tab (or Shift+Tab with `back`) goes from `active` inside a dialog with these elements; none: leave it. */
export function nextInDialog(dialog: HTMLElement, tabbable: readonly HTMLElement[], active: Element | null, back: boolean): HTMLElement | null {
  if (tabbable.length === 0) return dialog;
  const first = tabbable[0]!;
  const last = tabbable[tabbable.length - 1]!;
  if (!active || !dialog.contains(active)) return back ? last : first;
  if (back && (active === first || active === dialog)) return last;
  if (!back && active === last) return first;
  return null;
}

export function useDialogFocus(ref: RefObject<HTMLElement | null>): void {
  const { shown } = useViewHost();
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog || !shown) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!dialog.contains(document.activeElement)) dialog.focus({ preventScroll: true });
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Tab" || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
      if (!showsNow(dialog)) return;
      const target = nextInDialog(dialog, tabbableIn(dialog), document.activeElement, event.shiftKey);
      if (!target) return;
      event.preventDefault();
      target.focus();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      if (before?.isConnected) before.focus({ preventScroll: true });
    };
  }, [ref, shown]);
}
