// Bench page: the library with 10,000 local dictations and 1,000 meeting rows as the shell hands
// them over (Parlune: the shell's library host with the library view), beside a reference list
// that renders only the rows that fit the window, with the same search filter over the same
// items and the same row components. Only the measured side is shown at a time. window.__bench
// answers, in ms until the frame after the change has been painted: a keystroke in the search
// field, a tab switch, and a render of the shell (a meeting's tick, a dictation's state) while the
// library is hidden against the same shell without a library.
import { render } from "preact";
import { useState } from "preact/hooks";
import "../../../frontend/src/styles/base.css";
import { LocaleProvider, useLocale } from "../../../frontend/src/i18n/LocaleProvider";
import type { QuickDictation } from "../../../frontend/src/history/quickDictations";
import type { LibrarySnapshot, TranscriptRow } from "../../../frontend/src/library/data/rows";
import type { SnapshotState } from "../../../frontend/src/library/data/snapshot";
import { filterQuickItems, quickItems, searchableItems, type QuickItem } from "../../../frontend/src/library/view/items";
import { MeetingRow, QuickItemRow } from "../../../frontend/src/library/view/LibraryRows";
import { ShellLibrary } from "../../../frontend/src/app/ShellParts";

const TOPICS = ["book the room", "call the bank", "lunch with Ana", "draft the budget", "review the design", "send the invoice", "plan the trip", "fix the printer"];
const start = Date.UTC(2026, 10, 1);
const localList: QuickDictation[] = Array.from({ length: 10_000 }, (_, i) => ({
  id: `local-${i}`,
  userId: "bench",
  text: `Remember to ${TOPICS[i % TOPICS.length]} before ${(i % 28) + 1} December, item ${i}.`,
  createdAt: new Date(start + i * 60_000).toISOString(),
  durationSeconds: 3 + (i % 20),
}));
const library = Array.from({ length: 1_000 }, (_, i) => ({
  id: `row-${i}`, title: `Meeting ${i}: ${TOPICS[i % TOPICS.length]}`, language: "en", duration_seconds: 1800, source: i % 5 ? "recording" : "import",
  status: "completed", created_at: new Date(start - i * 3_600_000).toISOString(), speaker_labels: {}, ai_insights_status: "completed",
  ai_insights_language: "en", original_filename: null,
})) as unknown as TranscriptRow[];
const snapshot: LibrarySnapshot = { library, libraryTotal: library.length, recoveredDictations: [] };
const snapshotState: SnapshotState = { snapshot, loading: false, error: "" };
const items = quickItems(localList, snapshot);
const actions = { refreshLibrary: async () => {}, deleteLocal: async () => {}, editLocal: async () => {} };
const nothing = () => {};

type Tab = "dictations" | "meetings";
let setReferenceSearch: (text: string) => void = nothing;
let setReferenceTab: (tab: Tab) => void = nothing;
let tickParlune: () => void = nothing;
let tickReference: () => void = nothing;
let showLibrary: (shown: boolean) => void = nothing;

/** The reference: the same filter and rows, only as many rows as the window holds. */
function ReferenceList() {
  const { tag } = useLocale();
  const [search, setSearch] = useState("");
  const [tab, setTab] = useState<Tab>("dictations");
  setReferenceSearch = setSearch;
  setReferenceTab = setTab;
  const [searchable] = useState(() => searchableItems(items, tag));
  const fit = Math.ceil(window.innerHeight / 60) + 1;
  const shown = tab === "dictations" ? filterQuickItems(searchable, search, tag) : library;
  return (
    <section class="surface-panel library-panel">
      <input type="search" value={search} onInput={(event) => setSearch(event.currentTarget.value)} />
      <div class="quick-history" data-total={shown.length}>
        {tab === "dictations"
          ? (shown as readonly QuickItem[]).slice(0, fit).map((item) => <QuickItemRow key={item.id} item={item} copied={false} onOpen={nothing} onCopy={nothing} onDelete={nothing} />)
          : (shown as readonly TranscriptRow[]).slice(0, fit).map((row) => (
              <MeetingRow key={row.id} row={row} formatLabel="Everything" copied={false} opening={false} onOpen={nothing} onCopy={nothing} />
            ))}
      </div>
    </section>
  );
}

/** A shell: its own state that changes with every tick, and (for Parlune) the library host. */
function Shell(props: { withLibrary: boolean }) {
  const [tick, setTick] = useState(0);
  const [shown, setShown] = useState(true);
  if (props.withLibrary) {
    tickParlune = () => setTick((n) => n + 1);
    showLibrary = setShown;
  } else tickReference = () => setTick((n) => n + 1);
  return (
    <main class="main">
      <p class="bench-tick">Recording {tick}</p>
      {props.withLibrary ? (
        <ShellLibrary shown={shown} userId="bench" library={snapshotState} list={localList} warning={null} quickRequest={0} actions={actions} />
      ) : (
        <ReferenceList />
      )}
    </main>
  );
}

localStorage.setItem("parlune.desktop.libraryMode", "dictations");
const hosts = { parlune: document.createElement("div"), reference: document.createElement("div") };
for (const host of Object.values(hosts)) document.body.appendChild(host);
render(<LocaleProvider><Shell withLibrary /></LocaleProvider>, hosts.parlune);
render(<LocaleProvider><Shell withLibrary={false} /></LocaleProvider>, hosts.reference);

type Side = keyof typeof hosts;
/** After the frame that follows a change has been painted. */
const painted = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const show = async (side: Side) => {
  hosts.parlune.style.display = side === "parlune" ? "" : "none";
  hosts.reference.style.display = side === "reference" ? "" : "none";
  window.scrollTo(0, 0);
  await painted();
};
const listSize = (side: Side) =>
  side === "parlune"
    ? Number(hosts.parlune.querySelector('[role="listitem"]')?.getAttribute("aria-setsize") ?? 0)
    : Number(hosts.reference.querySelector<HTMLElement>(".quick-history")?.dataset.total ?? 0);
const timed = async (side: Side, change: () => void) => {
  await show(side);
  const started = performance.now();
  change();
  await painted();
  return { ms: performance.now() - started, shown: listSize(side), rendered: hosts[side].querySelectorAll(".library-row").length };
};
const typeInto = (side: Side, text: string) => () => {
  if (side === "reference") {
    setReferenceSearch(text);
    return;
  }
  const field = hosts.parlune.querySelector<HTMLInputElement>('input[type="search"]')!;
  field.value = text;
  field.dispatchEvent(new InputEvent("input", { bubbles: true, data: text.slice(-1) }));
};
const chooseTab = (side: Side, tab: Tab) => () => {
  if (side === "reference") setReferenceTab(tab);
  else hosts.parlune.querySelectorAll<HTMLButtonElement>('[role="tab"]')[tab === "dictations" ? 0 : 1]!.click();
};

const api = {
  ready: () => hosts.parlune.querySelectorAll(".quick-item").length > 0,
  /** Sets the search of `side` to `from` untimed, then `to` as one keystroke, timed. */
  async keystroke(side: Side, from: string, to: string) {
    await show(side);
    typeInto(side, from)();
    await painted();
    await painted();
    return timed(side, typeInto(side, to));
  },
  /** Shows tab `from` untimed, then switches to `to`, timed. */
  async tab(side: Side, from: Tab, to: Tab) {
    await show(side);
    typeInto(side, "")();
    chooseTab(side, from)();
    await painted();
    await painted();
    return timed(side, chooseTab(side, to));
  },
  /** One render of the shell for a tick: with the library hidden (Parlune), or with no library at all. */
  async tick(side: Side) {
    if (side === "parlune") showLibrary(false);
    await show(side);
    await painted();
    const answer = await timed(side, side === "parlune" ? tickParlune : tickReference);
    if (side === "parlune") showLibrary(true);
    return answer;
  },
};

(window as unknown as { __bench: typeof api }).__bench = api;

// In a web view that the bench does not drive (WebKitGTK), ?auto runs the rows by itself,
// alternating the two sides, and sends every answer to the page's server.
const auto = new URLSearchParams(location.search).get("auto");
if (auto) {
  // a failure of the page ends the bench at once, with the page's own words
  const failed = (text: string) => void fetch("./failed", { method: "POST", body: text });
  window.addEventListener("error", (event) => failed(String(event.error?.stack ?? event.message)));
  window.addEventListener("unhandledrejection", (event) => failed(String(event.reason?.stack ?? event.reason)));
  void fetch("./progress", { method: "POST", body: "started" });
  void (async () => {
    while (!api.ready()) await painted();
    const plan = JSON.parse(auto) as { name: string; call: string; args: unknown[] }[];
    const pairs = Number(new URLSearchParams(location.search).get("pairs") ?? "10");
    const results: Record<string, { parlune: unknown[]; reference: unknown[] }> = {};
    for (const step of plan) {
      void fetch("./progress", { method: "POST", body: step.name });
      const run = (side: Side) => (api as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[step.call]!(side, ...step.args);
      results[step.name] = { parlune: [], reference: [] };
      await run("parlune");
      await run("reference");
      for (let i = 0; i < pairs; i++) {
        results[step.name]!.parlune.push(await run("parlune"));
        results[step.name]!.reference.push(await run("reference"));
      }
    }
    await fetch("./results", { method: "POST", body: JSON.stringify(results) });
  })();
}
