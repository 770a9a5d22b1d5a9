// Saves a file the page made through the web view's download, and answers how it ended: inside the
// program, which saves it into the user's download folder and says where (or why not); in a plain
// browser the browser's own download takes over and the answer is only that it started.
import { listen } from "../bridge/framework";
import { isDesktopApp } from "../bridge/client";
import { APP_EVENTS, parseDownloadFinished, type DownloadFinished } from "./events";

export type DownloadOutcome = { kind: "saved"; file: string; folder: string } | { kind: "failed"; error: string } | { kind: "started" };

/** Beyond this the page stops waiting for the program's answer (only a lost answer takes so long). */
export const DOWNLOAD_ANSWER_CEILING_MS = 120_000;

/** Starts the web view's download of `url` under `name`, as a click on a hidden link. */
export function clickDownloadLink(url: string, name: string, doc: Document = document): void {
  const link = doc.createElement("a");
  link.href = url;
  link.download = name;
  link.rel = "noopener";
  link.style.display = "none";
  doc.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
  }
}

export async function saveDownload(file: Blob, name: string): Promise<DownloadOutcome> {
  const url = URL.createObjectURL(file);
  let settle: (outcome: DownloadOutcome) => void = () => {};
  const answered = new Promise<DownloadOutcome>((resolve) => (settle = resolve));
  let stop: (() => void) | undefined;
  if (isDesktopApp()) {
    try {
      stop = await listen<unknown>(APP_EVENTS.downloadFinished, (message) => {
        const finished: DownloadFinished | undefined = parseDownloadFinished(message.payload);
        if (!finished || finished.url !== url) return;
        settle("error" in finished ? { kind: "failed", error: finished.error } : { kind: "saved", file: finished.file, folder: finished.folder });
      });
    } catch {
      // without the answer the download still runs
    }
  }
  const ceiling = setTimeout(() => settle({ kind: "started" }), stop ? DOWNLOAD_ANSWER_CEILING_MS : 0);
  try {
    clickDownloadLink(url, name);
    return await answered;
  } finally {
    clearTimeout(ceiling);
    stop?.();
    // the web view reads the file from the address only once it has started; a moment later is safe
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }
}
