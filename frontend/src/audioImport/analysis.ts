// What the import card decides about one file before anything is sent: whether it is accepted, its
// type from its first bytes, its duration (media element, or the WAV header when the element cannot
// read it), and whether it goes up whole or through the program's compression into parts.
import type { LocaleBundle } from "../i18n/locale";
import { MAX_IMPORT_FILE_BYTES } from "../transcription/jobs";
import { errorText } from "../errors/errorText";

export const IMPORT_EXTENSIONS = ["m4a", "mp3", "wav", "mp4", "aac", "ogg", "flac", "webm", "mov"] as const;

export const IMPORT_MIME_BY_EXTENSION: Readonly<Record<string, string>> = {
  m4a: "audio/m4a",
  mp3: "audio/mpeg",
  wav: "audio/wav",
  mp4: "audio/mp4",
  aac: "audio/aac",
  ogg: "audio/ogg",
  flac: "audio/flac",
  webm: "audio/webm",
  mov: "video/quicktime",
};

export const IMPORT_DIRECT_MAX_BYTES = MAX_IMPORT_FILE_BYTES;
export const IMPORT_LONGEST_JOB_SECONDS = 10_800;
export const IMPORT_PART_SECONDS = 10_797;
export const IMPORT_PART_BUDGET_BYTES = 45_000_000;
export const IMPORT_MIN_BIT_RATE = 8_000;
export const IMPORT_MAX_BIT_RATE = 24_000;
export const IMPORT_PICKER_ACCEPT =
  ".m4a,.mp3,.wav,.mp4,.aac,.ogg,.flac,.webm,.mov,audio/*,video/mp4,video/quicktime";
export const IMPORT_LIMIT_MINUTES = IMPORT_LONGEST_JOB_SECONDS / 60;
export const IMPORT_LIMIT_MEGABYTES = IMPORT_DIRECT_MAX_BYTES / 1_048_576;

const SNIFF_BYTES = 64;
const WAV_HEADER_READ_BYTES = 4_194_304;
export const DURATION_TIMEOUT_MS = 15_000;

/** The program's own texts of this feature (English; the card shows them translated). */
export const ANALYSIS_TEXTS = {
  unsupported: "Choose an M4A, MP3, WAV, MP4, AAC, OGG, FLAC, WebM or MOV audio file.",
  empty: "This audio file is empty.",
  tooLarge: "The current upload limit is 50 MB. Split or compress the file, then try again.",
  noReadableAudio: "This file does not contain readable audio.",
  unreadable: "Parlune could not read this audio file. Try exporting it as MP3, M4A or WAV.",
  durationTimeout: "Parlune could not read the duration of this file.",
} as const;

export interface ImportFile extends Blob {
  readonly name: string;
  readonly lastModified: number;
}

/** The text after the last "." of a file name, lower-cased; "" when the name has no dot. */
export function fileNameExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

/** The refusal text for a file, or null when it may be imported. */
export function checkImportFile(file: Pick<ImportFile, "name" | "size">, allowLarge: boolean): string | null {
  if (!(IMPORT_EXTENSIONS as readonly string[]).includes(fileNameExtension(file.name))) return ANALYSIS_TEXTS.unsupported;
  if (file.size === 0) return ANALYSIS_TEXTS.empty;
  if (file.size > IMPORT_DIRECT_MAX_BYTES && !allowLarge) return ANALYSIS_TEXTS.tooLarge;
  return null;
}

function ascii(bytes: Uint8Array, from: number, to: number): string {
  return String.fromCharCode(...bytes.subarray(from, to));
}

/** The media type told by a file's first bytes; the declared type or the extension's otherwise. */
export function audioTypeFromBytes(head: Uint8Array, declaredType: string, name: string): string {
  if (head.length >= 12) {
    if (ascii(head, 4, 8) === "ftyp") return "audio/mp4";
    if (ascii(head, 0, 4) === "RIFF" && ascii(head, 8, 12) === "WAVE") return "audio/wav";
  }
  if (head.length >= 4) {
    const magic = ascii(head, 0, 4);
    if (magic === "OggS") return "audio/ogg";
    if (magic === "fLaC") return "audio/flac";
    if (head[0] === 0x1a && head[1] === 0x45 && head[2] === 0xdf && head[3] === 0xa3) return "audio/webm";
  }
  if (head.length >= 3 && ascii(head, 0, 3) === "ID3") return "audio/mpeg";
  if (head.length >= 2 && head[0] === 0xff) {
    const b = head[1]!;
    if ((b & 0xf6) === 0xf0) return "audio/aac";
    if ((b & 0xe0) === 0xe0 && (b & 0x06) !== 0 && (b & 0x18) !== 0x08) return "audio/mpeg";
  }
  if (declaredType !== "") return declaredType;
  return IMPORT_MIME_BY_EXTENSION[fileNameExtension(name)] ?? "audio/m4a";
}

async function readBytes(blob: Blob, count: number): Promise<Uint8Array> {
  return new Uint8Array(await blob.slice(0, count).arrayBuffer());
}

export async function sniffAudioType(file: ImportFile): Promise<string> {
  return audioTypeFromBytes(await readBytes(file, SNIFF_BYTES), file.type, file.name);
}

function uint32(bytes: Uint8Array, at: number): number {
  return (bytes[at]! | (bytes[at + 1]! << 8) | (bytes[at + 2]! << 16) | (bytes[at + 3]! << 24)) >>> 0;
}

/** Seconds of a WAV from its header (byte rate and data length), or null when it tells none. */
export function wavDurationFromHeader(bytes: Uint8Array, totalSize: number): number | null {
  if (bytes.length < 44 || ascii(bytes, 0, 4) !== "RIFF" || ascii(bytes, 8, 12) !== "WAVE") return null;
  let byteRate: number | null = null;
  let dataLength: number | null = null;
  let offset = 12;
  while (offset + 8 <= bytes.length && (byteRate === null || dataLength === null)) {
    const id = ascii(bytes, offset, offset + 4);
    const size = uint32(bytes, offset + 4);
    const dataStart = offset + 8;
    const available = Math.max(0, Math.max(bytes.length, totalSize) - dataStart);
    const length = size === 0xffffffff ? available : Math.min(size, available);
    if (id === "fmt " && length >= 12 && dataStart + 12 <= bytes.length) byteRate = uint32(bytes, dataStart + 8);
    else if (id === "data") dataLength = length;
    const step = 8 + size + (size % 2);
    if (!Number.isSafeInteger(step) || step <= 8) break;
    offset += step;
  }
  if (byteRate === null || dataLength === null) return null;
  const seconds = dataLength / byteRate;
  return Number.isFinite(seconds) && seconds > 0 ? seconds : null;
}

/** Reads a duration through an audio element; rejects with the text for the user. */
export type MediaDurationReader = (blob: Blob, timeoutMs: number) => Promise<number>;

export const mediaElementDuration: MediaDurationReader = (blob, timeoutMs) =>
  new Promise<number>((resolve, reject) => {
    const url = URL.createObjectURL(blob);
    const audio = document.createElement("audio");
    let timer: ReturnType<typeof setTimeout> | undefined;
    const finish = (outcome: () => void) => {
      if (timer !== undefined) clearTimeout(timer);
      audio.onloadedmetadata = null;
      audio.onerror = null;
      audio.removeAttribute("src");
      audio.load();
      URL.revokeObjectURL(url);
      outcome();
    };
    audio.preload = "metadata";
    audio.onloadedmetadata = () => {
      const seconds = audio.duration;
      finish(() =>
        Number.isFinite(seconds) && seconds > 0 ? resolve(seconds) : reject(ANALYSIS_TEXTS.noReadableAudio),
      );
    };
    audio.onerror = () => finish(() => reject(ANALYSIS_TEXTS.unreadable));
    timer = setTimeout(() => finish(() => reject(ANALYSIS_TEXTS.durationTimeout)), timeoutMs);
    audio.src = url;
  });

/** Seconds of audio in a file: from the media element, else (for WAV) from the header. */
export async function readAudioDuration(file: ImportFile, readMedia: MediaDurationReader = mediaElementDuration): Promise<number> {
  const refused = checkImportFile(file, true);
  if (refused) throw refused;
  const type = await sniffAudioType(file);
  try {
    return await readMedia(file.slice(0, file.size, type), DURATION_TIMEOUT_MS);
  } catch (failure) {
    if (type !== "audio/wav") throw failure;
    const head = await readBytes(file, Math.min(file.size, WAV_HEADER_READ_BYTES));
    const seconds = wavDurationFromHeader(head, file.size);
    if (seconds === null) throw failure;
    return seconds;
  }
}

/** Expected bytes of one compressed part of this many seconds, by the program's bit-rate rule. */
export function estimateCompressedBytes(seconds: number): number {
  const t = Math.max(1, seconds);
  const rate = Math.min(
    IMPORT_MAX_BIT_RATE,
    Math.max(IMPORT_MIN_BIT_RATE, Math.floor((IMPORT_PART_BUDGET_BYTES * 8 * 0.9) / t)),
  );
  return Math.ceil((t * rate) / 8 / 0.98) + 4_096;
}

/** Megabytes in the UI language: one decimal at most below 10, none from 10 up. */
export function formatMegabytes(bytes: number, bundle: Pick<LocaleBundle, "number">): string {
  const megabytes = bytes / 1_048_576;
  return bundle.number(megabytes, { maximumFractionDigits: megabytes < 10 ? 1 : 0 });
}

/** A text of the card: a text as received (translated when shown) or one built in the UI language. */
export type ImportMessage = string | ((bundle: LocaleBundle) => string);

export interface ImportAnalysis {
  status: "ready" | "invalid";
  duration: number;
  message: ImportMessage;
  compress: boolean;
  partCount?: number;
  estimatedBytes?: number;
}

/** Checks one file and decides how it is sent. */
export async function analyseImport(
  file: ImportFile,
  options: { desktop: boolean; readMedia?: MediaDurationReader },
): Promise<ImportAnalysis> {
  try {
    // Only the program can compress: elsewhere a file over the limit is refused at once.
    const refused = options.desktop ? null : checkImportFile(file, false);
    if (refused) throw refused;
    const duration = await readAudioDuration(file, options.readMedia);
    if (duration > IMPORT_LONGEST_JOB_SECONDS) {
      const parts = Math.max(1, Math.ceil((duration - 2) / IMPORT_PART_SECONDS));
      const estimatedBytes = estimateCompressedBytes(Math.min(duration, IMPORT_PART_SECONDS));
      return {
        status: "ready",
        duration,
        compress: true,
        partCount: parts,
        estimatedBytes,
        message: (b) => b.f(b.t.audioImport.splitReady, { parts: b.number(parts), estimate: formatMegabytes(estimatedBytes, b) }),
      };
    }
    if (file.size > IMPORT_DIRECT_MAX_BYTES) {
      const estimatedBytes = estimateCompressedBytes(duration);
      return {
        status: "ready",
        duration,
        compress: true,
        partCount: 1,
        estimatedBytes,
        message: (b) =>
          b.f(b.t.audioImport.compressNotice, { size: formatMegabytes(file.size, b), estimate: formatMegabytes(estimatedBytes, b) }),
      };
    }
    return { status: "ready", duration, compress: false, message: (b) => b.t.audioImport.readyToUpload };
  } catch (failure) {
    return { status: "invalid", duration: 0, compress: false, message: errorText(failure, ANALYSIS_TEXTS.unreadable) };
  }
}

/** Name of a compressed part: the file's name without its last extension, numbered when split. */
export function importPartName(fileName: string, index: number, count: number, bundle: Pick<LocaleBundle, "f" | "t">): string {
  const dot = fileName.lastIndexOf(".");
  const stem = dot > 0 ? fileName.slice(0, dot) : fileName;
  const name = count > 1 ? bundle.f(bundle.t.audioImport.partName, { name: stem, index: index + 1, count }) : stem;
  return `${name}.ogg`;
}

/** A share as a whole percentage for progress texts: never 100 before the step has ended. */
export function progressPercent(value: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(99, Math.floor((value / total) * 100));
}
