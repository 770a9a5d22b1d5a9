// The details dialog's drafts of the title and the speaker names follow the row, except while the
// user edits them: a refresh of the row that lands during an edit (the one that follows a save of
// suggested names, say) must not put back what the user just typed over.
import { describe, expect, it } from "vitest";
import { act, renderHook } from "@testing-library/preact";
import { useDetailEdits } from "../src/library/detail/useDetailEdits";
import { en } from "../src/i18n/tables/en";
import type { TranscriptRow } from "../src/library/data/rows";

const speakers = ["0", "1"];
const rowWith = (id: string, title: string, labels: Record<string, string>) =>
  ({ id, title, speaker_labels: labels, transcript: "", segments: [] }) as unknown as TranscriptRow;

function mount(first: TranscriptRow) {
  return renderHook(({ row }: { row: TranscriptRow }) => useDetailEdits(row, speakers, () => {}, en), {
    initialProps: { row: first },
  });
}

describe("detail drafts", () => {
  it.each([
    {
      what: "speaker names",
      begin: (e: ReturnType<typeof useDetailEdits>) => {
        e.setEditingNames(true);
        e.setDrafts((d) => ({ ...d, "1": "" }));
      },
      end: (e: ReturnType<typeof useDetailEdits>) => e.setEditingNames(false),
      typed: (e: ReturnType<typeof useDetailEdits>) => e.drafts,
      expectTyped: { "0": "Ann", "1": "" },
      expectRow: { "0": "Ann", "1": "Bo Ek" },
    },
    {
      what: "title",
      begin: (e: ReturnType<typeof useDetailEdits>) => {
        e.setEditingTitle(true);
        e.setTitleDraft("Typed title");
      },
      end: (e: ReturnType<typeof useDetailEdits>) => e.setEditingTitle(false),
      typed: (e: ReturnType<typeof useDetailEdits>) => e.titleDraft,
      expectTyped: "Typed title",
      expectRow: "Renamed elsewhere",
    },
  ])("a refresh of the row during an edit of the $what keeps the edit; after it the row's values show", ({ begin, end, typed, expectTyped, expectRow }) => {
    const view = mount(rowWith("t-1", "Weekly", { "0": "Ann" }));
    act(() => begin(view.result.current));
    view.rerender({ row: rowWith("t-1", "Renamed elsewhere", { "0": "Ann", "1": "Bo Ek" }) });
    expect(typed(view.result.current)).toEqual(expectTyped);
    act(() => end(view.result.current));
    expect(typed(view.result.current)).toEqual(expectRow);
  });

  it("another row replaces the drafts even during an edit", () => {
    const view = mount(rowWith("t-1", "Weekly", { "0": "Ann" }));
    act(() => {
      view.result.current.setEditingNames(true);
      view.result.current.setDrafts({ "0": "typed", "1": "" });
    });
    view.rerender({ row: rowWith("t-2", "Other", { "0": "Cy", "1": "Di" }) });
    expect(view.result.current.drafts).toEqual({ "0": "Cy", "1": "Di" });
    expect(view.result.current.titleDraft).toBe("Other");
  });
});
