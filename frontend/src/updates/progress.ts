// The install's download progress: what each channel message does to it, and the bar and text the
// panel shows for it.
import type { DownloadEvent } from "../bridge/framework";
import { formatText } from "../i18n/locale";
import type { UiTextTable } from "../i18n/tables";

export interface DownloadProgress {
  downloaded: number;
  /** 0 until the download reports its size (and when it never does). */
  total: number;
}

export const NO_PROGRESS: DownloadProgress = { downloaded: 0, total: 0 };

/** Width of the bar while the size is unknown, in percent. */
export const UNKNOWN_SIZE_WIDTH = 35;

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
}

export function applyDownloadEvent(progress: DownloadProgress, event: DownloadEvent): DownloadProgress {
  switch (event?.event) {
    case "Started":
      return { ...progress, total: count(event.data?.contentLength) };
    case "Progress":
      return { ...progress, downloaded: progress.downloaded + count(event.data?.chunkLength) };
    case "Finished":
      return progress.total > 0 ? { ...progress, downloaded: progress.total } : progress;
    default:
      return progress;
  }
}

export interface ProgressBar {
  /** Width of the filled bar in percent. */
  width: number;
  text(texts: UiTextTable): string;
}

export function progressBar(progress: DownloadProgress): ProgressBar {
  if (progress.total <= 0) return { width: UNKNOWN_SIZE_WIDTH, text: (t) => t.updates.downloading };
  const percent = Math.min(100, (progress.downloaded / progress.total) * 100);
  if (percent >= 100) return { width: percent, text: (t) => t.updates.installingQuietly };
  return { width: percent, text: (t) => formatText(t.updates.downloaded, { percent: Math.round(percent) }) };
}
