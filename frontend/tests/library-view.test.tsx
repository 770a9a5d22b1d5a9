// The library view in happy-dom against the fake backend through the real client: tab counts, the
// local filter, the meeting search's timing and stale answers, rows kept when the first page is
// replaced, deletion with its question and its failure text, recovered dictations that can be
// neither deleted nor edited (and one retried from this computer listed once, as its local entry),
// an entry without a text, and a tab request that leaves unsaved text open.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, waitFor, within } from "@testing-library/preact";
import { useSignedInBackend } from "./support/signedInBackend";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { en } from "../src/i18n/tables/en";
import type { QuickDictation } from "../src/history/quickDictations";
import type { LibrarySnapshot, TranscriptRow } from "../src/library/data/rows";
import { LibraryView, type LibraryViewProps } from "../src/library/view/LibraryView";
import { LIBRARY_COPY_FORMAT_KEY, LIBRARY_MODE_KEY } from "../src/library/view/items";
import { clearUnsavedEditsForTests, hasUnsavedEdits } from "../src/library/edit/unsavedEdits";

const fake = useSignedInBackend();
// ceilings only a hang reaches
const LONG = { timeout: 60_000 };
let userId: string;

const iso = (minute: number) => new Date(Date.UTC(2026, 2, 4, 9, 0) + minute * 60_000).toISOString();

function row(i: number, fields: Partial<TranscriptRow> = {}): TranscriptRow {
  return {
    id: `row-${String(i).padStart(4, "0")}`,
    title: `Meeting ${i}`,
    language: "en",
    duration_seconds: 60,
    source: "recording",
    status: "completed",
    created_at: iso(1000 - i),
    speaker_labels: null,
    ai_insights_status: "completed",
    ai_insights_language: "en",
    original_filename: null,
    ...fields,
  };
}

const local = (id: string, text: string, minute: number): QuickDictation => ({ id, userId, text, createdAt: iso(minute), durationSeconds: 3 });

beforeEach(async () => {
  localStorage.clear();
  clearUnsavedEditsForTests();
  fake.backend.clearFaults();
  fake.backend.store.table("transcriptions").length = 0;
  userId = await fake.signInNewUser();
  fake.backend.store.requests.length = 0;
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function view(overrides: Partial<LibraryViewProps> = {}) {
  const props: LibraryViewProps = {
    userId,
    snapshot: null,
    localList: [],
    loading: false,
    error: "",
    warning: null,
    quickRequest: 0,
    onRefresh: () => {},
    onDeleteLocal: async () => {},
    onEditLocal: async () => {},
    ...overrides,
  };
  const ui = (p: LibraryViewProps) => (
    <LocaleProvider>
      <LibraryView {...p} />
    </LocaleProvider>
  );
  const rendered = render(ui(props));
  return { ...rendered, props, update: (next: Partial<LibraryViewProps>) => rendered.rerender(ui(Object.assign(props, next))) };
}

const searches = () => fake.backend.requests({ method: "GET", path: "/rest/v1/transcriptions" }).filter((r) => "or" in r.query);
const tab = (v: ReturnType<typeof view>, name: string) => v.getAllByRole("tab").find((t) => t.textContent?.startsWith(name))!;

describe("library view", () => {
  it("counts both tabs, filters dictations locally and stores tab and format", async () => {
    const snapshot: LibrarySnapshot = {
      library: [row(1)],
      libraryTotal: 250,
      recoveredDictations: [{ id: "rec", created_at: iso(5), duration_seconds: 4, transcript: "Recovered WORDS here" }],
    };
    const v = view({ snapshot, localList: [local("a", "Buy milk <b>now</b>", 10), local("b", "Call Ana", 1)] });
    expect(tab(v, en.library.tabDictations).textContent).toBe(`${en.library.tabDictations}3`);
    expect(tab(v, en.library.tabMeetings).textContent).toBe(`${en.library.tabMeetings}250`);
    // newest first, the text as text, recovered ones without delete
    const rows = v.container.querySelectorAll(".quick-item");
    expect([...rows].map((r) => r.querySelector(".library-text")!.textContent)).toEqual(["Buy milk <b>now</b>", "Recovered WORDS here", "Call Ana"]);
    expect(v.container.querySelector(".library-text b")).toBeNull();
    expect(within(rows[1] as HTMLElement).queryByLabelText(en.library.deleteDictation)).toBeNull();
    fireEvent.input(v.getByLabelText(en.library.searchLabel), { target: { value: " words " } });
    expect(v.container.querySelectorAll(".quick-item")).toHaveLength(1);
    fireEvent.input(v.getByLabelText(en.library.searchLabel), { target: { value: "nothing like it" } });
    expect(v.getByText(`No matches for “nothing like it”.`)).toBeTruthy();

    fireEvent.input(v.getByLabelText(en.library.searchLabel), { target: { value: "" } });
    fireEvent.click(tab(v, en.library.tabMeetings));
    expect(localStorage.getItem(LIBRARY_MODE_KEY)).toBe("meetings");
    fireEvent.change(v.getByLabelText(en.library.quickCopy), { target: { value: "timestamps" } });
    expect(localStorage.getItem(LIBRARY_COPY_FORMAT_KEY)).toBe("timestamps");
  });

  it("searches meetings once, 450 ms after the last change, from two characters, ignoring an older answer", async () => {
    localStorage.setItem(LIBRARY_MODE_KEY, "meetings");
    fake.backend.seedRows("transcriptions", [
      { ...row(1, { title: "Budget review" }), user_id: userId },
      { ...row(2, { title: "Budget plan" }), user_id: userId },
    ]);
    const v = view({ snapshot: { library: [], libraryTotal: 0, recoveredDictations: [] } });
    const field = v.getByLabelText(en.library.searchLabel);
    fireEvent.input(field, { target: { value: "B" } });
    await new Promise((r) => setTimeout(r, 700));
    expect(searches()).toHaveLength(0);

    // the first search is held at the server; the user types on
    fake.backend.addFault({ method: "GET", path: "/rest/v1/transcriptions", hold: "first" });
    fireEvent.input(field, { target: { value: "Budget" } });
    await waitFor(() => expect(searches()).toHaveLength(1), LONG);
    for (const text of ["Budget p", "Budget pl", "Budget plan"]) {
      fireEvent.input(field, { target: { value: text } });
      await new Promise((r) => setTimeout(r, 100));
    }
    expect(searches()).toHaveLength(1);
    await waitFor(() => expect(searches()).toHaveLength(2), LONG);
    expect(searches()[1].query.or).toContain("Budget plan");
    await waitFor(() => expect(v.container.querySelectorAll(".meeting-item")).toHaveLength(1), LONG);
    fake.backend.release("first");
    await new Promise((r) => setTimeout(r, 300));
    expect([...v.container.querySelectorAll(".library-title")].map((e) => e.textContent)).toEqual(["Budget plan"]);
  });

  it("keeps the rows of a replaced first page once more were loaded", async () => {
    localStorage.setItem(LIBRARY_MODE_KEY, "meetings");
    fake.backend.seedRows("transcriptions", Array.from({ length: 6 }, (_, i) => ({ ...row(i), user_id: userId })));
    const first = [row(0), row(1), row(2)];
    const v = view({ snapshot: { library: first, libraryTotal: 6, recoveredDictations: [] } });
    expect(v.getByText("Showing 3 of 6 items.")).toBeTruthy();
    fireEvent.click(v.getByText(en.library.loadMore));
    await waitFor(() => expect(v.container.querySelectorAll(".meeting-item")).toHaveLength(6), LONG);
    expect(v.queryByText(en.library.loadMore)).toBeNull();
    // a refresh brings a new row first; the first page now ends one row earlier, and row 2 stays
    v.update({ snapshot: { library: [row(-1), row(0), row(1)], libraryTotal: 7, recoveredDictations: [] } });
    await waitFor(() => expect(v.container.querySelectorAll(".meeting-item")).toHaveLength(7), LONG);
    expect([...v.container.querySelectorAll(".library-title")].map((e) => e.textContent)).toEqual(
      [-1, 0, 1, 2, 3, 4, 5].map((i) => `Meeting ${i}`),
    );
  });

  it("deletes a local dictation after the question, and shows why a deletion failed", async () => {
    const confirm = vi.fn(() => true);
    vi.stubGlobal("confirm", confirm);
    const onDeleteLocal = vi.fn(async (id: string) => {
      if (id === "b") throw new Error("Could not read pending cloud deletions.");
    });
    const v = view({ localList: [local("a", "First", 10), local("b", "Second", 1)], onDeleteLocal });
    const deleteOf = (text: string) =>
      within(v.getByText(text).closest(".quick-item") as HTMLElement).getByLabelText(en.library.deleteDictation);
    confirm.mockReturnValueOnce(false);
    fireEvent.click(deleteOf("First"));
    expect(confirm).toHaveBeenCalledWith(en.library.deleteConfirm);
    expect(onDeleteLocal).not.toHaveBeenCalled();
    confirm.mockReturnValue(true);
    fireEvent.click(deleteOf("First"));
    await waitFor(() => expect(onDeleteLocal).toHaveBeenCalledWith("a"), LONG);
    fireEvent.click(deleteOf("Second"));
    await waitFor(() => expect(v.container.querySelector(".copy-toast.error")?.textContent).toBe("Could not read pending cloud deletions."), LONG);
    expect(v.getByText("Second")).toBeTruthy();
  });

  it("lists a retried dictation once, as its local entry, and an entry without a text as unreadable with delete only", async () => {
    vi.stubGlobal("confirm", vi.fn(() => true));
    const deleted: string[] = [];
    const retried = { ...local("backup-1", "Retried words", 8), recoveredFrom: "rec" };
    const damaged = { ...local("broken", "", 9), text: 42 } as unknown as QuickDictation;
    const v = view({
      localList: [damaged, retried, local("b", "Call Ana", 1)],
      snapshot: {
        library: [],
        libraryTotal: 0,
        recoveredDictations: [
          { id: "rec", created_at: iso(8), duration_seconds: 4, transcript: "Retried words" },
          { id: "elsewhere", created_at: iso(5), duration_seconds: 4, transcript: "From another computer" },
        ],
      },
      onDeleteLocal: async (id) => void deleted.push(id),
    });
    const rows = [...v.container.querySelectorAll(".quick-item")] as HTMLElement[];
    expect(rows.map((r) => r.querySelector(".library-text")!.textContent)).toEqual([en.library.unreadable, "Retried words", "From another computer", "Call Ana"]);
    expect(within(rows[1]!).getByLabelText(en.library.deleteDictation)).toBeTruthy();
    expect([...rows[0]!.querySelectorAll("button")].map((b) => b.getAttribute("aria-label"))).toEqual([en.library.deleteDictation]);
    fireEvent.click(rows[0]!);
    expect(v.queryByRole("dialog")).toBeNull();
    fireEvent.click(within(rows[0]!).getByLabelText(en.library.deleteDictation));
    await waitFor(() => expect(deleted).toEqual(["broken"]), LONG);
  });

  it("a recovered dictation's dialog has no edit; a tab request leaves a dialog with unsaved text open", async () => {
    const full = { ...row(1), transcript: "Hello there.", speaker_segments: null, ai_insights: null, word_timestamps: null, transcript_edited_at: null };
    fake.backend.seedRows("transcriptions", [{ ...full, user_id: userId }]);
    const v = view({
      localList: [local("a", "Mine", 10)],
      snapshot: { library: [row(1)], libraryTotal: 1, recoveredDictations: [{ id: "rec", created_at: iso(5), duration_seconds: 4, transcript: "Recovered" }] },
    });
    fireEvent.click(v.getByText("Recovered"));
    const dialog = v.getByRole("dialog", { name: en.quickDetail.label });
    expect(within(dialog).queryByText(en.transcriptEdit.editText)).toBeNull();
    fireEvent.click(within(dialog).getByLabelText(en.common.close));

    fireEvent.click(tab(v, en.library.tabMeetings));
    fireEvent.click(v.getByText("Meeting 1"));
    const details = await v.findByRole("dialog", { name: "Meeting 1" }, LONG);
    await act(async () => {
      fireEvent.click(within(details).getByText(en.transcriptEdit.editText));
    });
    fireEvent.input(within(details).getByLabelText(en.libraryDetail.transcript), { target: { value: "Hello again." } });
    expect(hasUnsavedEdits()).toBe(true);
    v.update({ quickRequest: 1 });
    await act(async () => {});
    expect(v.getByRole("dialog", { name: "Meeting 1" })).toBeTruthy();
    expect(tab(v, en.library.tabDictations).getAttribute("aria-selected")).toBe("true");
  });
});
