// Checking, typing, timing and splitting of imported files, as tables of cases.
import { describe, expect, it } from "vitest";
import {
  ANALYSIS_TEXTS,
  analyseImport,
  audioTypeFromBytes,
  checkImportFile,
  estimateCompressedBytes,
  formatMegabytes,
  importPartName,
  progressPercent,
  readAudioDuration,
  wavDurationFromHeader,
  type ImportFile,
  type MediaDurationReader,
} from "../src/audioImport/analysis";
import { loadTextTable, makeLocaleBundle } from "../src/i18n/locale";

const en = makeLocaleBundle("en", "en");
await loadTextTable("de");
const de = makeLocaleBundle("de", "de");

/** A file of `size` bytes whose first bytes are `head` (the rest zeros, never allocated whole). */
function fakeFile(name: string, size: number, head: Uint8Array = new Uint8Array(), type = ""): ImportFile {
  // Large sizes are stood for by a small body: only the first bytes and the size are ever read.
  const body = new Blob([head as Uint8Array<ArrayBuffer>, new Uint8Array(Math.max(0, Math.min(size, 64 * 1024) - head.length))], { type });
  return {
    name,
    size,
    type,
    lastModified: 1,
    slice: (start?: number, end?: number, contentType?: string) => body.slice(start, end, contentType),
  } as unknown as ImportFile;
}

const bytes = (...values: (number | string)[]) =>
  new Uint8Array(values.flatMap((v) => (typeof v === "string" ? [...v].map((c) => c.charCodeAt(0)) : [v])));

const u32 = (n: number) => [n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, (n >>> 24) & 0xff];

/** RIFF/WAVE with the given chunks ([id, declared size, body length]). */
function wav(chunks: [string, number, number, number?][]): Uint8Array {
  const parts: number[] = [...bytes("RIFF"), ...u32(0), ...bytes("WAVE")];
  for (const [id, size, body, byteRate] of chunks) {
    parts.push(...bytes(id), ...u32(size));
    const content = new Array<number>(body).fill(0);
    if (id === "fmt " && byteRate !== undefined) content.splice(8, 4, ...u32(byteRate));
    parts.push(...content);
  }
  return new Uint8Array(parts);
}

describe("which files are accepted", () => {
  // name, size, allowLarge, refusal (null = accepted)
  const cases: [string, number, boolean, string | null][] = [
    ["talk", 1000, false, ANALYSIS_TEXTS.unsupported], // no dot: no extension at all
    ["Interview.MP3", 1000, false, null], // extensions compare in lower case
    ["notes.mp3.txt", 1000, false, ANALYSIS_TEXTS.unsupported], // only the last extension counts
    ["archive.tar.flac", 1000, false, null],
    ["clip.mov", 1000, false, null],
    ["trailing.", 1000, false, ANALYSIS_TEXTS.unsupported],
    ["empty.wav", 0, false, ANALYSIS_TEXTS.empty],
    ["limit.m4a", 52_428_800, false, null],
    ["big.m4a", 52_428_801, false, ANALYSIS_TEXTS.tooLarge],
    ["big.m4a", 52_428_801, true, null],
  ];
  it.each(cases)("%s of %i bytes (large allowed: %s)", (name, size, allowLarge, refusal) => {
    expect(checkImportFile({ name, size }, allowLarge)).toBe(refusal);
  });
});

describe("the type told by the first bytes", () => {
  // label, first bytes, declared type, name, type
  const cases: [string, Uint8Array, string, string, string][] = [
    ["MP4 family", bytes(0, 0, 0, 0x20, "ftypM4A "), "", "a.m4a", "audio/mp4"],
    ["WAV", bytes("RIFF", 0, 0, 0, 0, "WAVE"), "", "a.mp3", "audio/wav"],
    ["RIFF that is not WAVE", bytes("RIFF", 0, 0, 0, 0, "AVI "), "", "a.wav", "audio/wav"], // falls to the extension
    ["short RIFF", bytes("RIFF"), "audio/x-thing", "a.wav", "audio/x-thing"],
    ["Ogg", bytes("OggS", 0), "", "a.mp3", "audio/ogg"],
    ["FLAC", bytes("fLaC"), "", "a.ogg", "audio/flac"],
    ["EBML", bytes(0x1a, 0x45, 0xdf, 0xa3), "", "a.mov", "audio/webm"],
    ["ID3 tag", bytes("ID3", 4), "", "a.wav", "audio/mpeg"],
    ["ADTS", bytes(0xff, 0xf1), "", "a.mp3", "audio/aac"],
    ["MPEG layer 3 frame", bytes(0xff, 0xfb), "", "a.wav", "audio/mpeg"],
    ["MPEG 2.5 frame", bytes(0xff, 0xe2), "", "a.wav", "audio/mpeg"],
    ["frame sync with reserved layer", bytes(0xff, 0xe8), "", "a.flac", "audio/flac"],
    ["frame sync with reserved version", bytes(0xff, 0xea), "", "a.flac", "audio/flac"],
    ["nothing known, declared type", bytes(1, 2, 3, 4), "video/mp4", "a.mov", "video/mp4"],
    ["nothing known, by extension", bytes(1, 2, 3, 4), "", "a.MOV", "video/quicktime"],
    ["nothing known at all", bytes(), "", "a.xyz", "audio/m4a"],
  ];
  it.each(cases)("%s", (_label, head, declared, name, type) => {
    expect(audioTypeFromBytes(head, declared, name)).toBe(type);
  });
});

describe("WAV duration from the header", () => {
  // label, header bytes, total file size, seconds (null = none)
  const plain = wav([["fmt ", 16, 16, 32_000], ["data", 320_000, 0]]);
  const cases: [string, Uint8Array, number, number | null][] = [
    ["plain header", plain, 320_044, 10],
    ["data longer than the file: only what is there counts", plain, 160_044, 5],
    ["streaming size 0xFFFFFFFF: to the end of the file", wav([["fmt ", 16, 16, 16_000], ["data", 0xffffffff, 0]]), 44 + 64_000, 4],
    ["a LIST chunk of odd size before fmt", wav([["LIST", 5, 6], ["fmt ", 16, 16, 1000], ["data", 2000, 0]]), 2058, 2],
    ["no fmt chunk", wav([["data", 2000, 0], ["junk", 4, 4]]), 4000, null],
    ["a chunk of size 0 ends the walk", wav([["fmt ", 16, 16, 1000], ["fake", 0, 0], ["data", 2000, 0]]), 5000, null],
    ["byte rate 0", wav([["fmt ", 16, 16, 0], ["data", 2000, 0]]), 5000, null],
    ["fewer than 44 bytes", plain.subarray(0, 40), 320_044, null],
    ["not RIFF", bytes("RIFX", ...new Array(40).fill(0)), 1000, null],
    ["tiny byte rate: hours from few bytes", wav([["fmt ", 16, 16, 2], ["data", 28_800, 0]]), 28_844, 14_400],
  ];
  it.each(cases)("%s", (_label, header, total, seconds) => {
    expect(wavDurationFromHeader(header, total)).toBe(seconds);
  });
});

describe("compressed size estimate and its megabytes", () => {
  // seconds, estimated bytes, shown (en), shown (de)
  const cases: [number, number, string, string][] = [
    [1200, 3_677_566, "3.5", "3,5"],
    [10_797, 33_056_137, "32", "32"],
    [0, 7_158, "0", "0"], // counted as one second
    [40_000, 41_330_627, "39", "39"], // bit rate 8,100: inside the bounds
    [100_000, 102_044_913, "97", "97"], // bit rate held at the 8,000 floor
  ];
  it.each(cases)("%i s", (seconds, estimate, shownEn, shownDe) => {
    expect(estimateCompressedBytes(seconds)).toBe(estimate);
    expect(formatMegabytes(estimate, en)).toBe(shownEn);
    expect(formatMegabytes(estimate, de)).toBe(shownDe);
  });
  it("sizes from 10 MB up lose their decimal", () => {
    expect(formatMegabytes(62_914_560, en)).toBe("60");
    expect(formatMegabytes(9.94 * 1_048_576, en)).toBe("9.9");
  });
});

describe("how a file is sent", () => {
  const media = (seconds: number | string): MediaDurationReader => () =>
    typeof seconds === "number" ? Promise.resolve(seconds) : Promise.reject(seconds);

  // label, file, desktop, media answer, status, compress, parts, estimate, message (en)
  const cases: [string, ImportFile, boolean, number | string, string, boolean, number | undefined, number | undefined, string][] = [
    ["small file", fakeFile("a.mp3", 5_000_000), true, 600, "ready", false, undefined, undefined, "Ready to upload"],
    ["60 MB of 20 minutes: one compressed part", fakeFile("a.m4a", 62_914_560), true, 1200, "ready", true, 1, 3_677_566,
      "The file is 60 MB – we’ll compress it to about 3.5 MB before uploading."],
    ["30 MB of 4 hours: two parts", fakeFile("a.mp3", 31_457_280), true, 14_400, "ready", true, 2, 33_056_137,
      "Will be split into 2 parts of about 32 MB each"],
    ["exactly the longest job", fakeFile("a.mp3", 10_000_000), true, 10_800, "ready", false, undefined, undefined, "Ready to upload"],
    ["one second over the longest job", fakeFile("a.mp3", 10_000_000), true, 10_801, "ready", true, 2, 33_056_137,
      "Will be split into 2 parts of about 32 MB each"],
    ["large file outside the program", fakeFile("a.m4a", 62_914_560), false, 1200, "invalid", false, undefined, undefined,
      ANALYSIS_TEXTS.tooLarge],
    ["no extension", fakeFile("talk", 1000), true, 10, "invalid", false, undefined, undefined, ANALYSIS_TEXTS.unsupported],
    ["unreadable non-WAV", fakeFile("a.mp3", 1000, bytes("ID3")), true, ANALYSIS_TEXTS.unreadable, "invalid", false, undefined,
      undefined, ANALYSIS_TEXTS.unreadable],
  ];
  it.each(cases)("%s", async (_label, file, desktop, answer, status, compress, parts, estimate, message) => {
    const analysis = await analyseImport(file, { desktop, readMedia: media(answer) });
    expect(analysis.status).toBe(status);
    expect(analysis.compress).toBe(compress);
    expect(analysis.partCount).toBe(parts);
    expect(analysis.estimatedBytes).toBe(estimate);
    expect(typeof analysis.message === "function" ? analysis.message(en) : analysis.message).toBe(message);
  });

  it("a WAV the element cannot read takes its duration from the header; a broken header keeps the first failure", async () => {
    const header = wav([["fmt ", 16, 16, 2], ["data", 28_800, 0]]);
    const good = fakeFile("long.wav", 28_844, header);
    expect(await readAudioDuration(good, media(ANALYSIS_TEXTS.durationTimeout))).toBe(14_400);
    const broken = fakeFile("long.wav", 28_844, wav([["data", 28_800, 0]]));
    await expect(readAudioDuration(broken, media(ANALYSIS_TEXTS.durationTimeout))).rejects.toBe(ANALYSIS_TEXTS.durationTimeout);
  });

  it("the element is given the bytes typed with the sniffed type", async () => {
    let seenType = "";
    const read: MediaDurationReader = (blob) => {
      seenType = blob.type;
      return Promise.resolve(3);
    };
    await readAudioDuration(fakeFile("voice.m4a", 1000, bytes("OggS"), "audio/x-m4a"), read);
    expect(seenType).toBe("audio/ogg");
  });
});

describe("part names and progress", () => {
  // file name, index, count, part name
  const names: [string, number, number, string][] = [
    ["Interview.mp3", 0, 1, "Interview.ogg"],
    ["Interview.mp3", 1, 2, "Interview (part 2 of 2).ogg"],
    ["board.meeting.wav", 0, 3, "board.meeting (part 1 of 3).ogg"],
    [".wav", 0, 1, ".wav.ogg"], // nothing would remain: the whole name
  ];
  it.each(names)("%s part %i of %i", (fileName, index, count, name) => {
    expect(importPartName(fileName, index, count, en)).toBe(name);
  });

  it.each([
    [0, 100, 0],
    [50, 100, 50],
    [99.9, 100, 99],
    [100, 100, 99], // never 100 before the step has ended
    [5, 0, 0],
  ])("%d of %d is %d %%", (value, total, percent) => {
    expect(progressPercent(value, total)).toBe(percent);
  });
});
