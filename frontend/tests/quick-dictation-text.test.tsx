// The quick dictation's text in its dialog: correcting a local entry with its keys, the empty and
// failed saves that keep the draft, the question before a changed draft is thrown away, and an
// entry recovered through the backend that cannot be corrected here.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { en } from "../src/i18n/tables/en";
import { QuickDictationText } from "../src/library/edit/QuickDictationText";
import { clearUnsavedEditsForTests, hasUnsavedEdits } from "../src/library/edit/unsavedEdits";

const LONG = { timeout: 60_000 };

function editor(props: { editable?: boolean; onSave?: (text: string) => Promise<void>; editedAt?: string } = {}) {
  const onSave = vi.fn(props.onSave ?? (async () => {}));
  const unsaved: boolean[] = [];
  render(
    <LocaleProvider>
      <QuickDictationText
        id="d1"
        text="book the room"
        editable={props.editable ?? true}
        editedAt={props.editedAt}
        onSave={onSave}
        onUnsavedChange={(value) => unsaved.push(value)}
      />
    </LocaleProvider>,
  );
  return { onSave, unsaved };
}

const area = () => screen.getByLabelText(en.quickDetail.label) as HTMLTextAreaElement;
const type = (text: string) => fireEvent.input(area(), { target: { value: text } });
const key = (init: KeyboardEventInit) => fireEvent.keyDown(area(), init);

beforeEach(() => clearUnsavedEditsForTests());
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("quick dictation text", () => {
  it.each([
    ["Ctrl+S", { key: "s", ctrlKey: true }],
    ["Meta+S", { key: "S", metaKey: true }],
    ["the Save button", null],
  ])("saves the corrected text with %s and leaves editing", async (_name, press) => {
    const { onSave, unsaved } = editor();
    fireEvent.click(screen.getByText(en.transcriptEdit.editText));
    expect(area().value).toBe("book the room");
    type("book the big room");
    await waitFor(() => expect(hasUnsavedEdits()).toBe(true), LONG);
    if (press) key(press);
    else fireEvent.click(screen.getByText(en.common.save));
    await waitFor(() => expect(onSave).toHaveBeenCalledWith("book the big room"), LONG);
    await waitFor(() => expect(screen.queryByLabelText(en.quickDetail.label)).toBeNull(), LONG);
    await waitFor(() => expect([hasUnsavedEdits(), unsaved.at(-1)]).toEqual([false, false]), LONG);
    expect(unsaved).toContain(true);
  });

  it.each([
    ["an empty draft", "   ", undefined, en.errors.transcriptRequired, 0],
    ["a refused save", "book it", async () => Promise.reject(new Error("disk full")), en.transcriptEdit.saveFailed, 1],
  ])("%s keeps editing with the draft and says why", async (_name, draft, save, message, calls) => {
    const { onSave } = editor({ onSave: save });
    fireEvent.click(screen.getByText(en.transcriptEdit.editText));
    type(draft);
    key({ key: "s", ctrlKey: true });
    await screen.findByText(message, undefined, LONG);
    expect(onSave).toHaveBeenCalledTimes(calls);
    expect(area().value).toBe(draft);
  });

  it("Escape leaves an unchanged draft at once and asks before a changed one is thrown away", async () => {
    const confirm = vi.fn(() => false);
    vi.stubGlobal("confirm", confirm);
    const { onSave } = editor();
    fireEvent.click(screen.getByText(en.transcriptEdit.editText));
    key({ key: "Escape" });
    await waitFor(() => expect(screen.queryByLabelText(en.quickDetail.label)).toBeNull(), LONG);
    expect(confirm).not.toHaveBeenCalled();

    fireEvent.click(screen.getByText(en.transcriptEdit.editText));
    type("another text");
    key({ key: "Escape" });
    expect(confirm).toHaveBeenCalledWith(en.transcriptEdit.discardConfirm);
    expect(area().value).toBe("another text");
    confirm.mockReturnValue(true);
    key({ key: "Escape" });
    await waitFor(() => expect(screen.queryByLabelText(en.quickDetail.label)).toBeNull(), LONG);
    expect(onSave).not.toHaveBeenCalled();
    expect(screen.getByText("book the room")).toBeTruthy();
  });

  it("an entry recovered through the backend shows its text with no edit button; an edited one shows the badge", () => {
    editor({ editable: false, editedAt: "2026-12-01T10:00:00.000Z" });
    expect(screen.getByText("book the room")).toBeTruthy();
    expect(screen.queryByText(en.transcriptEdit.editText)).toBeNull();
    expect(screen.getByText(en.transcriptEdit.edited)).toBeTruthy();
  });
});
