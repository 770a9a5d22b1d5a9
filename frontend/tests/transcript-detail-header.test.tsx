// The details dialog's title editor: it takes the focus when it opens and leaves it where the user
// put it on later renders (the player renders the dialog many times a second while it plays).
import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@testing-library/preact";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { DetailHeader } from "../src/library/detail/DetailParts";
import type { DetailEdits } from "../src/library/detail/useDetailEdits";
import type { TranscriptRow } from "../src/library/data/rows";

afterEach(cleanup);

const row = {
  id: "t-1", title: "Weekly sync", language: "en", duration_seconds: 60, source: "upload", status: "completed",
  created_at: "2026-03-04T09:00:00Z", transcript_edited_at: null,
} as unknown as TranscriptRow;

const edits = (editingTitle: boolean) =>
  ({ editingTitle, titleDraft: "Weekly sync", setTitleDraft() {}, setEditingTitle() {}, busy: false, saveTitle: async () => {} }) as unknown as DetailEdits;

function header(editingTitle: boolean, tick: number) {
  return (
    <LocaleProvider>
      <DetailHeader row={row} title={`Weekly sync`} edits={edits(editingTitle)} onClose={() => void tick} />
      <button type="button" data-tick={tick}>elsewhere</button>
    </LocaleProvider>
  );
}

describe("title editor", () => {
  it("is focused when it opens, and a later render leaves the focus where the user moved it", async () => {
    const view = render(header(false, 0));
    view.rerender(header(true, 1));
    const editor = await view.findByLabelText("Edit title");
    expect(document.activeElement).toBe(editor);

    const other = view.getByText("elsewhere");
    other.focus();
    for (let tick = 2; tick < 6; tick++) view.rerender(header(true, tick));
    expect(document.activeElement).toBe(other);
  });
});
