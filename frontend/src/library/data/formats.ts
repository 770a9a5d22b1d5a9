// The texts a transcript leaves the program as: five plain copy layouts (English whatever the
// interface language), one Markdown document (headings in the current language) and its file name.
import { currentTexts, formatText, type UiTextTable } from "../../i18n/locale";
import { formatDuration } from "../../format/duration";
import type { SmartNotes, SpeakerSegment, TranscriptRow } from "./rows";
import { speakerSegmentsOf } from "./segments";
import { saveDownload, type DownloadOutcome } from "../../shared/download";

export const COPY_FORMATS = ["full", "notes", "text", "speakers", "timestamps"] as const;
export type CopyFormat = (typeof COPY_FORMATS)[number];
export const DEFAULT_COPY_FORMAT: CopyFormat = "full";

export function isCopyFormat(value: unknown): value is CopyFormat {
  return typeof value === "string" && (COPY_FORMATS as readonly string[]).includes(value);
}

/** The label of a stored format; anything outside the five is labelled as "full". */
export function copyFormatLabel(format: string, texts: UiTextTable = currentTexts): string {
  const l = texts.library;
  switch (format) {
    case "notes": return l.formatNotes;
    case "text": return l.formatText;
    case "speakers": return l.formatSpeakers;
    case "timestamps": return l.formatTimestamps;
    default: return l.formatFull;
  }
}

const UNTITLED = "Untitled transcript";

/** A segment's start in the copy layout: whole minutes (never split into hours), colon, two-digit seconds. */
export function copyStartTime(startMs: number): string {
  const total = Number.isFinite(startMs) ? Math.max(0, Math.floor(startMs / 1000)) : 0;
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}

const oneLine = (text: string) => text.replace(/[\r\n]+/g, " ");

function notesOf(row: TranscriptRow): { summary: string; decisions: string[]; items: { task: string; owner: string }[] } | null {
  const notes = row.ai_insights as Partial<SmartNotes> | null | undefined;
  if (typeof notes !== "object" || notes === null) return null;
  const strings = (list: unknown) => (Array.isArray(list) ? list.filter((v): v is string => typeof v === "string") : []);
  const items = Array.isArray(notes.action_items)
    ? notes.action_items
        .filter((item) => typeof item === "object" && item !== null && typeof item.task === "string")
        .map((item) => ({ task: item.task, owner: typeof item.owner === "string" ? item.owner : "" }))
    : [];
  return { summary: typeof notes.summary === "string" ? notes.summary : "", decisions: strings(notes.decisions), items };
}

function labelOf(row: TranscriptRow, segment: SpeakerSegment): string | undefined {
  const label = row.speaker_labels?.[String(segment.speaker)];
  return typeof label === "string" && label.trim() !== "" ? label : undefined;
}

function copyNotes(row: TranscriptRow): string {
  const notes = notesOf(row);
  if (!notes) return "";
  const parts: string[] = [];
  if (notes.summary !== "") parts.push(`Summary\n${notes.summary}`);
  if (notes.decisions.length > 0) parts.push(`Decisions\n${notes.decisions.map((d) => `• ${d}`).join("\n")}`);
  if (notes.items.length > 0) {
    const lines = notes.items.map((item) => `• ${item.task}${item.owner !== "" ? ` (Owner: ${item.owner})` : ""}`);
    parts.push(`Action items\n${lines.join("\n")}`);
  }
  return parts.join("\n\n");
}

function copyTurns(row: TranscriptRow, withTimes: boolean): string {
  const segments = speakerSegmentsOf(row);
  if (segments.length === 0) return row.transcript ?? "";
  return segments
    .map((segment) => {
      // a header is one line, whatever the label holds
      const name = oneLine(labelOf(row, segment) ?? `Speaker ${segment.speaker}`);
      return `${withTimes ? `${name} · ${copyStartTime(segment.startMs)}` : name}\n${segment.text}`;
    })
    .join("\n\n");
}

/** The clipboard text of a full row in one of the layouts ("speakers" for an unknown one). */
export function transcriptCopyText(row: TranscriptRow, format: string): string {
  const title = row.title?.trim() || UNTITLED;
  let text: string;
  switch (format) {
    case "notes":
      text = `${title}\n\n${copyNotes(row)}`;
      break;
    case "text":
      text = `${title}\n\n${row.transcript ?? ""}`;
      break;
    case "timestamps":
      text = `${title}\n\n${copyTurns(row, true)}`;
      break;
    case "full": {
      const notes = copyNotes(row);
      text = `${title}\n\n${notes}${notes !== "" ? "\n\n" : ""}${copyTurns(row, false)}`;
      break;
    }
    default:
      text = `${title}\n\n${copyTurns(row, false)}`;
  }
  return text.trim();
}

/** Title and labels in the Markdown: one line, with Markdown's own characters taken literally. */
export function escapeMarkdown(text: string): string {
  return text.replace(/[\r\n]+/g, " ").replace(/[\\`*_[\]<>#]/g, (c) => `\\${c}`);
}

/** The Markdown document of a full row; throws on a creation time that does not parse. */
export function transcriptMarkdown(row: TranscriptRow, texts: UiTextTable = currentTexts): string {
  const d = texts.libraryDetail;
  const l = texts.library;
  const title = row.title?.trim() ?? "";
  const blocks: string[] = [`# ${title !== "" ? escapeMarkdown(title) : l.untitled}`];
  const created = new Date(row.created_at).toISOString();
  blocks.push(
    `${l.exportDate}: ${created}  \n${l.exportDuration}: ${formatDuration(row.duration_seconds)}  \n${l.exportLanguage}: ${row.language}`,
  );
  const notes = notesOf(row);
  if (notes) {
    blocks.push("## Smart Notes");
    if (notes.summary !== "") blocks.push(`### ${d.summary}`, notes.summary);
    if (notes.decisions.length > 0) blocks.push(`### ${d.decisions}`, notes.decisions.map((x) => `- ${x}`).join("\n"));
    if (notes.items.length > 0) {
      blocks.push(
        `### ${d.actionItems}`,
        notes.items.map((item) => `- [ ] ${item.task}${item.owner !== "" ? ` — ${item.owner}` : ""}`).join("\n"),
      );
    }
  }
  blocks.push(`## ${d.transcript}`);
  const segments = speakerSegmentsOf(row);
  if (segments.length === 0) {
    if (row.transcript) blocks.push(row.transcript);
  } else {
    for (const segment of segments) {
      const label = labelOf(row, segment) ?? formatText(d.speaker, { number: String(segment.speaker) });
      blocks.push(`### ${escapeMarkdown(label)} · ${formatDuration(segment.startMs / 1000)}`, segment.text);
    }
  }
  return `${blocks.join("\n\n")}\n`;
}

const RESERVED_NAME = /^(?:CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(?:\.|$)/i;
const FALLBACK_NAME = "Parlune transcript";
const MAX_NAME = 100;

/** A file name that every common file system takes: the title without forbidden characters, at most 100 characters, ".md". */
export function exportFileName(title: string | null | undefined): string {
  const stripEnd = (s: string) => s.replace(/[. ]+$/, "").trim();
  // eslint-disable-next-line no-control-regex
  let name = stripEnd((title ?? "").replace(/[<>:"/\\|?*\u0000-\u001f]/g, "-"));
  // whole characters, and no trailing dot or space left by the cut either
  name = stripEnd(Array.from(name).slice(0, MAX_NAME).join(""));
  if (name === "") name = FALLBACK_NAME;
  if (RESERVED_NAME.test(name)) name = `Parlune ${name}`;
  return `${name}.md`;
}

/** Starts the download of the row's Markdown file, saved where downloads go; answers its name and how the save ends. */
export function downloadTranscriptMarkdown(row: TranscriptRow, texts: UiTextTable = currentTexts): { name: string; outcome: Promise<DownloadOutcome> } {
  const name = exportFileName(row.title);
  const file = new Blob([transcriptMarkdown(row, texts)], { type: "text/markdown;charset=utf-8" });
  return { name, outcome: saveDownload(file, name) };
}
