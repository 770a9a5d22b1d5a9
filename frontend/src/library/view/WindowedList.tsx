// A long list that renders only the rows in and near the visible part of the page (windowRange.ts):
// the rows keep their own markup and focus behaviour, each sits in a list item that tells its
// position and the list's size, and the rows outside the range are stood in for by the list's
// padding; a row that fails to render shows a short notice in its place. Heights are measured as rows render and remembered by key; a change of the list's width
// measures again. The row holding the focus stays rendered while it is near the visible rows.
import type { ComponentChildren } from "preact";
import { useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { ErrorBoundary } from "../../shared/ErrorBoundary";
import { EMPTY_RANGE, keepingRow, rowOffsets, sameRange, windowRange, type WindowRange } from "./windowRange";

/** How far beyond the visible stretch rows are rendered, in px. */
export const OVERSCAN_PX = 500;
/** How many rows away the focused row is still kept rendered. */
const KEEP_REACH = 200;

export interface WindowedListProps<T> {
  items: readonly T[];
  keyOf(item: T): string;
  /** A row's height before it has been measured, in px, gap included. */
  estimate: number;
  renderRow(item: T, index: number): ComponentChildren;
  class?: string;
  label?: string;
}

/** The visible stretch of the page in the coordinates of `box`, or null while it is not laid out. */
function visibleStretch(box: HTMLElement): { top: number; bottom: number } | null {
  if (box.getClientRects().length === 0) return null;
  const rect = box.getBoundingClientRect();
  return { top: -rect.top, bottom: window.innerHeight - rect.top };
}

export function WindowedList<T>(props: WindowedListProps<T>) {
  const { items, keyOf, estimate } = props;
  const box = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string, number>());
  const [measured, setMeasured] = useState(0);
  const stretch = useRef({ top: 0, bottom: typeof window === "undefined" ? 800 : window.innerHeight });
  const focused = useRef<string | null>(null);
  // null until the first placement: the first render uses the estimate and the whole window
  const [placed, setRange] = useState<WindowRange | null>(null);

  const offsets = useMemo(
    () => rowOffsets(items.length, (i) => heights.current.get(keyOf(items[i]!)) ?? estimate),
    [items, measured, estimate, keyOf],
  );
  const live = useRef({ items, offsets, keyOf });
  live.current = { items, offsets, keyOf };

  const place = () => {
    const { items: list, offsets: tops, keyOf: key } = live.current;
    const element = box.current;
    const seen = element ? visibleStretch(element) : null;
    if (seen) stretch.current = seen;
    let next = windowRange(tops, stretch.current.top, stretch.current.bottom, OVERSCAN_PX);
    if (focused.current !== null) next = keepingRow(next, list.findIndex((item) => key(item) === focused.current), tops, KEEP_REACH);
    setRange((shown) => (shown && sameRange(shown, next) ? shown : next));
  };

  // measure what rendered; new heights move the range once more
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    let changed = false;
    const gap = parseFloat(getComputedStyle(element).rowGap) || 0;
    for (const child of element.children) {
      const key = (child as HTMLElement).dataset.key;
      const height = (child as HTMLElement).offsetHeight;
      if (!key || height <= 0) continue;
      if (heights.current.get(key) !== height + gap) {
        heights.current.set(key, height + gap);
        changed = true;
      }
    }
    if (changed) setMeasured((n) => n + 1);
    else place();
  });

  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    let frame = 0;
    // a new width changes the rows' heights: they are measured again as they render
    let width = element.clientWidth;
    const soon = () => {
      if (frame) return;
      // in the next frame, not inside the resize notification: a render from there would resize again
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (element.clientWidth !== width) {
          width = element.clientWidth;
          heights.current.clear();
          setMeasured((n) => n + 1);
        } else place();
      });
    };
    const resized = new ResizeObserver(soon);
    resized.observe(element);
    const focusIn = (event: FocusEvent) => {
      const item = (event.target as HTMLElement).closest<HTMLElement>("[data-key]");
      focused.current = item?.dataset.key ?? null;
    };
    const focusOut = (event: FocusEvent) => {
      if (!element.contains(event.relatedTarget as Node | null)) focused.current = null;
    };
    element.addEventListener("focusin", focusIn);
    element.addEventListener("focusout", focusOut);
    window.addEventListener("resize", soon);
    document.addEventListener("scroll", soon, { capture: true, passive: true });
    return () => {
      if (frame) cancelAnimationFrame(frame);
      resized.disconnect();
      element.removeEventListener("focusin", focusIn);
      element.removeEventListener("focusout", focusOut);
      window.removeEventListener("resize", soon);
      document.removeEventListener("scroll", soon, { capture: true });
    };
  }, []);

  const count = items.length;
  const range = placed ?? (count > 0 ? windowRange(offsets, stretch.current.top, stretch.current.bottom, OVERSCAN_PX) : EMPTY_RANGE);
  const start = Math.min(range.start, count);
  const end = Math.min(Math.max(range.end, start), count);
  const shown = items.slice(start, end);
  return (
    <div
      ref={box}
      class={props.class}
      role="list"
      aria-label={props.label}
      style={{ paddingTop: `${offsets[start]!}px`, paddingBottom: `${Math.max(0, offsets[count]! - offsets[end]!)}px` }}
    >
      {shown.map((item, k) => {
        const key = keyOf(item);
        return (
          <div key={key} role="listitem" aria-setsize={count} aria-posinset={start + k + 1} data-key={key}>
            {/* a row that cannot be shown takes its own place only; its neighbours stay listed */}
            <ErrorBoundary name="a list row" resetKey={item} compact>
              {props.renderRow(item, start + k)}
            </ErrorBoundary>
          </div>
        );
      })}
    </div>
  );
}
