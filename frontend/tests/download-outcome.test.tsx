// An export saved through the program's download: the page hears how it ended for its own file
// (saved where, or the program's sentence why not), and the detail dialog's line shows that in the
// UI language; outside the program the browser's download only starts.
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, waitFor } from "@testing-library/preact";
import { saveDownload, type DownloadOutcome } from "../src/shared/download";
import { DownloadOutcomeLine } from "../src/library/detail/DetailParts";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { installNative, type NativeStub } from "./support/native";

let native: NativeStub | undefined;
afterEach(() => {
  cleanup();
  native?.uninstall();
  native = undefined;
  vi.restoreAllMocks();
  localStorage.clear();
});

/** The addresses of the links the page clicked, in order. */
function clickedLinks(): string[] {
  const links: string[] = [];
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    links.push(this.href);
  });
  return links;
}

describe("saveDownload", () => {
  it.each<[string, (url: string) => unknown, DownloadOutcome]>([
    ["saved", (url) => ({ url, file: "Budget review (1).md", folder: "/home/ana/Downloads" }), { kind: "saved", file: "Budget review (1).md", folder: "/home/ana/Downloads" }],
    [
      "refused",
      (url) => ({ url, error: "The download folder /home/ana/Downloads could not be made, so the file was not saved." }),
      { kind: "failed", error: "The download folder /home/ana/Downloads could not be made, so the file was not saved." },
    ],
    ["failed on the way", (url) => ({ url, error: "The file could not be saved: No space left on device" }), { kind: "failed", error: "The file could not be saved: No space left on device" }],
  ])("inside the program, %s: the answer for its own file", async (_case, answer, expected) => {
    native = installNative();
    const links = clickedLinks();
    const outcome = saveDownload(new Blob(["# Notes"]), "Budget review.md");
    await waitFor(() => expect(links).toHaveLength(1));
    // another page's file first: not this one's answer
    native.emit("download-finished", { url: "blob:app://localhost/other", file: "x.md", folder: "/tmp" });
    native.emit("download-finished", answer(links[0]!));
    await expect(outcome).resolves.toEqual(expected);
    await waitFor(() => expect(native!.calls.some((call) => call.cmd === "plugin:event|unlisten")).toBe(true));
  });

  it("outside the program the browser's download starts, and nothing is waited for", async () => {
    const links = clickedLinks();
    await expect(saveDownload(new Blob(["# Notes"]), "Notes.md")).resolves.toEqual({ kind: "started" });
    expect(links).toHaveLength(1);
  });
});

describe("the detail dialog's download line", () => {
  it.each<[string, DownloadOutcome, string]>([
    ["saved", { kind: "saved", file: "Budget review.md", folder: "/home/ana/Downloads" }, "Gespeichert in /home/ana/Downloads/Budget review.md"],
    [
      "not saved",
      { kind: "failed", error: "The download folder /home/ana/Downloads could not be made, so the file was not saved." },
      "Der Download-Ordner /home/ana/Downloads konnte nicht angelegt werden, deshalb wurde die Datei nicht gespeichert.",
    ],
    ["failed on the way", { kind: "failed", error: "The file could not be saved: No space left on device" }, "Die Datei konnte nicht gespeichert werden: No space left on device"],
  ])("%s, in German", async (_case, outcome, text) => {
    localStorage.setItem("parlune.desktop.uiLanguage", "de");
    const view = render(
      <LocaleProvider>
        <DownloadOutcomeLine outcome={outcome} />
      </LocaleProvider>,
    );
    await waitFor(() => expect(view.container.textContent).toBe(text), { timeout: 20_000 });
    expect(view.container.querySelector(outcome.kind === "saved" ? "[role=status]" : "[role=alert]")).not.toBeNull();
  });
});
