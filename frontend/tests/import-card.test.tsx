// The import card over a scripted queue: the texts of its states, what a drag over it does, the
// buttons and their labels, and that a file dropped beside it never reaches the browser.
import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, waitFor } from "@testing-library/preact";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { ImportCard } from "../src/audioImport/ImportCard";
import type { ImportAnalysis } from "../src/audioImport/analysis";
import type { ImportQueueServices } from "../src/audioImport/queue";

afterEach(() => cleanup());

function audio(name: string, size = 1_572_864): File {
  const file = new File([new Uint8Array(8)], name, { lastModified: 7 });
  Object.defineProperty(file, "size", { value: size });
  return file;
}

function filesDrag(files: File[]) {
  return { dataTransfer: { types: ["Files"], files, dropEffect: "none" } };
}

function card(analyse: (name: string) => ImportAnalysis, uploadFile: ImportQueueServices["uploadFile"] = async () => ({ jobId: "j" })) {
  let n = 0;
  const services: ImportQueueServices = {
    analyse: async (f) => analyse(f.name),
    stage: async () => "w",
    compress: async () => [],
    discard: async () => {},
    uploadFile,
    uploadPart: async () => ({ jobId: "p" }),
    checkJob: async () => ({ state: "waiting" }),
    isJobEnded: () => false,
    registerPlayback: () => {},
    partName: (name) => name,
    uuid: () => `id-${++n}`,
  };
  return render(
    <LocaleProvider>
      <ImportCard services={services} />
    </LocaleProvider>,
  );
}

const ready: ImportAnalysis = { status: "ready", duration: 3725, compress: false, message: "Ready to upload" };
const invalid: ImportAnalysis = {
  status: "invalid", duration: 0, compress: false,
  message: "Choose an M4A, MP3, WAV, MP4, AAC, OGG, FLAC, WebM or MOV audio file.",
};

describe("import card", () => {
  it("starts empty with its copy, limits and hints", () => {
    const view = card(() => ready);
    const text = view.container.textContent!;
    for (const expected of [
      "AUDIO IMPORT", "Drop audio.", "Get the full picture.", "M4A, MP3, WAV, MP4, AAC, OGG, FLAC, WebM or MOV",
      "Up to 50 MB and 180 minutes per file", // outside the program
      "Audio is removed from our servers after transcription. Your file is left as it is",
      "Choose or drop audio files", "Select multiple files, or drag them anywhere onto this card.",
    ]) expect(text).toContain(expected);
    expect(view.getByRole("button", { name: "Browse files" })).toBeTruthy();
    expect(view.queryByRole("button", { name: /Upload/ })).toBeNull();
  });

  it("in German its limits row is German too, with the numbers in German format", async () => {
    localStorage.setItem("parlune.desktop.uiLanguage", "de");
    try {
      const view = card(() => ready);
      await waitFor(() => expect(view.container.querySelector(".import-limits")!.textContent).toBe("Bis zu 50 MB und 180 Minuten pro Datei"), { timeout: 20_000 });
    } finally {
      localStorage.removeItem("parlune.desktop.uiLanguage");
    }
  });

  it("a drag over the card changes its headline and a drop adds the files with their rows", async () => {
    const view = card((name) => (name === "talk" ? invalid : ready));
    const section = view.container.querySelector(".import-card")!;
    fireEvent.dragOver(section, filesDrag([]));
    expect(view.container.textContent).toContain("Drop files to add them");
    expect(view.container.querySelector(".import-dropzone.drag-active")).not.toBeNull();
    fireEvent.dragLeave(section, { relatedTarget: document.body });
    expect(view.container.querySelector(".drag-active")).toBeNull();

    fireEvent.drop(section, filesDrag([audio("Interview.MP3"), audio("talk"), audio("b.wav")]));
    await waitFor(() => expect(view.getByRole("status").textContent).toBe("2 ready · 0 transcribing · 0 complete"));
    expect(view.container.textContent).toContain("3 audio files");
    const rows = [...view.container.querySelectorAll(".import-file-row")];
    expect(rows.map((r) => r.getAttribute("data-status"))).toEqual(["ready", "invalid", "ready"]);
    expect(rows[0]!.textContent).toContain("1.5 MB · 1:02:05");
    expect(rows[1]!.textContent).toContain("Choose an M4A, MP3");
    expect(view.getByRole("button", { name: "Upload and transcribe (2)" })).toBeTruthy();
    expect(view.getByRole("button", { name: "Add files" })).toBeTruthy();
    expect(view.getByRole("list", { name: "Audio import queue" })).toBeTruthy();
    expect(view.container.querySelector(".import-dropzone.ready")).not.toBeNull();

    fireEvent.drop(section, filesDrag([audio("b.wav")]));
    await waitFor(() => expect(view.getByRole("status").textContent).toBe("These files are already in the queue."));
  });

  it("a failed upload offers a retry and queued rows cannot be removed", async () => {
    const view = card(() => ready, async (f) => {
      if (f.name === "bad.mp3") throw "Audio upload failed (500).";
      return { jobId: "j" };
    });
    const section = view.container.querySelector(".import-card")!;
    fireEvent.drop(section, filesDrag([audio("bad.mp3"), audio("good.mp3")]));
    const upload = await view.findByRole("button", { name: "Upload and transcribe (2)" });
    fireEvent.click(upload);
    await waitFor(() => expect(view.getByRole("button", { name: "Upload / retry" })).toBeTruthy());
    expect(view.getByRole("status").textContent).toBe(
      "Uploads finished. Queued files continue transcribing; you can add more files or retry failed uploads.",
    );
    expect(view.container.textContent).toContain("Audio upload failed (500).");
    expect((view.getByRole("button", { name: "Remove good.mp3" }) as HTMLButtonElement).disabled).toBe(true);
    const remove = view.getByRole("button", { name: "Remove bad.mp3" }) as HTMLButtonElement;
    expect(remove.disabled).toBe(false);
    fireEvent.click(remove);
    expect(view.container.querySelectorAll(".import-file-row")).toHaveLength(1);
  });

  it("the window refuses the browser's own handling of files dropped beside the card, and stops once it is gone", async () => {
    const view = card(() => ready);
    const drop = () => {
      const event = new Event("drop", { cancelable: true }) as DragEvent;
      Object.defineProperty(event, "dataTransfer", { value: { types: ["Files"] } });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(drop()).toBe(true);
    view.unmount();
    await waitFor(() => expect(drop()).toBe(false));
  });
});
