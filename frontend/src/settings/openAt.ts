// Bringing one element of the settings page into view: the collapsible section around it is opened,
// the element is scrolled to the top of the view (at once when the user prefers less motion) and
// takes the focus without scrolling again. The shell does this for each new request to open the
// settings at an element; on any other view change the page starts at its top.
import { useEffect, useRef } from "preact/hooks";

export function prefersReducedMotion(): boolean {
  try {
    return window.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true;
  } catch {
    return false;
  }
}

export function scrollBehavior(): ScrollBehavior {
  return prefersReducedMotion() ? "instant" : "smooth";
}

/** How long a revealed element is kept at the top while the panels above it finish loading. */
export const HOLD_MS = 8_000;

const USER_MOVES = ["wheel", "touchmove", "mousedown", "keydown"] as const;

/**
 * Keeps the element at the top of the view while the page's height changes (panels above it that
 * load and grow), until the user moves the page or a short while has passed.
 */
function holdInView(element: Element): void {
  if (typeof ResizeObserver === "undefined") return;
  // the first callback reports the size the page has now, which needs no correction
  let first = true;
  const observer = new ResizeObserver(() => {
    if (first) first = false;
    else element.scrollIntoView({ block: "start", behavior: "instant" });
  });
  const stop = () => {
    observer.disconnect();
    clearTimeout(timer);
    for (const type of USER_MOVES) window.removeEventListener(type, stop, true);
  };
  const timer = setTimeout(stop, HOLD_MS);
  for (const type of USER_MOVES) window.addEventListener(type, stop, true);
  observer.observe(element.ownerDocument.body);
}

/** Opens, scrolls to and focuses the element; false when the page has no such element. */
export function revealSettingsElement(id: string, root: Document = document): boolean {
  const element = root.getElementById(id);
  if (!element) return false;
  // the collapsible section around the element, or the one the element itself is
  const details = element.closest("details") ?? element.querySelector<HTMLDetailsElement>(":scope > details");
  if (details && !details.open) details.open = true;
  element.scrollIntoView({ block: "start", behavior: scrollBehavior() });
  if (element.tabIndex < 0 && !element.hasAttribute("tabindex")) element.setAttribute("tabindex", "-1");
  element.focus({ preventScroll: true });
  holdInView(element);
  return true;
}

export interface SettingsRequestLike {
  id: string;
  request: number;
}

/**
 * The shell's scrolling on each change of the view or of the settings request. The settings page
 * is loaded the first time it shows, so an element asked for may come a moment after the view: it
 * is revealed as soon as it is in the document, until the view or the request changes.
 */
export function useSettingsScroll(view: string, request: SettingsRequestLike): void {
  const handled = useRef(0);
  useEffect(() => {
    let waiting: MutationObserver | undefined;
    if (view === "settings" && request.id !== "" && request.request !== handled.current) {
      handled.current = request.request;
      if (revealSettingsElement(request.id)) return;
      if (typeof MutationObserver !== "undefined") {
        const id = request.id;
        waiting = new MutationObserver(() => {
          if (!document.getElementById(id)) return;
          waiting?.disconnect();
          revealSettingsElement(id);
        });
        waiting.observe(document.body, { childList: true, subtree: true });
      }
    }
    window.scrollTo({ top: 0, behavior: "instant" });
    return () => waiting?.disconnect();
  }, [view, request]);
}
