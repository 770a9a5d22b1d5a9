// Bench page: the library view with 10,000 local dictations and 1,000 meeting rows, as the shell
// hands them over. window.__bench answers, in ms, a keystroke in the search field until the
// filtered list has been painted, a tab switch until the other list has been painted, and the
// filter of the same items alone.
import { render } from "preact";
import "../../../frontend/src/styles/base.css";
import { LocaleProvider } from "../../../frontend/src/i18n/LocaleProvider";
import type { QuickDictation } from "../../../frontend/src/history/quickDictations";
import type { LibrarySnapshot, TranscriptRow } from "../../../frontend/src/library/data/rows";
import { filterQuickItems, quickItems } from "../../../frontend/src/library/view/items";
import { LibraryView } from "../../../frontend/src/library/view/LibraryView";

const TOPICS = ["book the room", "call the bank", "lunch with Ana", "draft the budget", "review the design", "send the invoice", "plan the trip", "fix the printer"];
const start = Date.UTC(2026, 10, 1);
const localList: QuickDictation[] = Array.from({ length: 10_000 }, (_, i) => ({
  id: `local-${i}`,
  userId: "bench",
  text: `Remember to ${TOPICS[i % TOPICS.length]} before ${i % 28 + 1} December, item ${i}.`,
  createdAt: new Date(start + i * 60_000).toISOString(),
  durationSeconds: 3 + (i % 20),
}));
const library = Array.from({ length: 1_000 }, (_, i) => ({
  id: `row-${i}`, title: `Meeting ${i}: ${TOPICS[i % TOPICS.length]}`, language: "en", duration_seconds: 1800, source: i % 5 ? "recording" : "import",
  status: "completed", created_at: new Date(start - i * 3_600_000).toISOString(), speaker_labels: {}, ai_insights_status: "completed",
  ai_insights_language: "en", original_filename: null,
})) as unknown as TranscriptRow[];
const snapshot: LibrarySnapshot = { library, libraryTotal: library.length, recoveredDictations: [] };
const items = quickItems(localList, snapshot);

localStorage.setItem("parlune.desktop.libraryMode", "dictations");
const host = document.createElement("div");
document.body.appendChild(host);
render(
  <LocaleProvider>
    <LibraryView
      userId="bench"
      snapshot={snapshot}
      localList={localList}
      loading={false}
      error=""
      warning={null}
      quickRequest={0}
      onRefresh={() => {}}
      onDeleteLocal={async () => {}}
      onEditLocal={async () => {}}
    />
  </LocaleProvider>,
  host,
);

/** After the frame that follows a change has been painted. */
const painted = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const field = () => host.querySelector<HTMLInputElement>('input[type="search"]')!;
const rows = (css: string) => host.querySelectorAll(css).length;

const api = {
  ready: () => rows(".quick-item") > 0,
  /** Types `text` as one keystroke (the field then holds it) and waits for the painted list; answers ms and the rows shown. */
  async keystroke(text: string): Promise<{ ms: number; shown: number }> {
    await painted();
    const started = performance.now();
    field().value = text;
    field().dispatchEvent(new InputEvent("input", { bubbles: true, data: text.slice(-1) }));
    await painted();
    return { ms: performance.now() - started, shown: rows(".quick-item") };
  },
  /** Switches to the other tab and waits for its painted list. */
  async tab(to: "meetings" | "dictations"): Promise<{ ms: number; shown: number }> {
    await painted();
    const tabs = [...host.querySelectorAll<HTMLButtonElement>('[role="tab"]')];
    const started = performance.now();
    tabs[to === "dictations" ? 0 : 1]!.click();
    await painted();
    return { ms: performance.now() - started, shown: rows(to === "dictations" ? ".quick-item" : ".meeting-item") };
  },
  /** The dictations tab's filter alone over the same items. */
  filterAlone(text: string): { ms: number; shown: number } {
    const started = performance.now();
    const shown = filterQuickItems(items, text, "en").length;
    return { ms: performance.now() - started, shown };
  },
};

(window as unknown as { __bench: typeof api }).__bench = api;
