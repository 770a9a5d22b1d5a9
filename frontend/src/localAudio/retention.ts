// Recent recordings kept on this computer for playback, while the user allows it: meeting files
// moved by the program into its playback folder (indexed in local storage), dictation audio as
// blobs in a local object database, and references to imported files for the life of the window.
// Owns the switch, its start date, the 30-day expiry, pruning, deleting everything, and the
// playback sources handed to the player. Every operation is best effort.
import {
  deletePlaybackAudio,
  playbackAudioExists,
  playbackAudioUrl,
  prunePlaybackAudio,
  retainMeetingAudio,
} from "../platform/bridge";
import { createLocalObjectStore, type LocalObjectStore } from "../history/localObjectStore";
import { PAGE_EVENTS } from "../shared/events";
import { pageStorage, readStored, writeStored } from "../shared/storage";

export const KEEP_LOCAL_AUDIO_KEY = "parlune.desktop.keepLocalAudio";
export const LOCAL_AUDIO_SINCE_KEY = "parlune.desktop.localAudioSince";
export const KEPT_MEETING_AUDIO_KEY = "parlune.desktop.localAudio.v1";
export const RETENTION_MS = 2_592_000_000;
export const PRUNE_INTERVAL_MS = 21_600_000;
/** The earliest date from which recordings were kept. */
export const LOCAL_AUDIO_EPOCH_MS = Date.UTC(2026, 10, 19);

export const DICTATION_AUDIO_STORE = {
  databaseName: "parlune-desktop-audio",
  storeName: "dictation-audio",
  version: 1,
  openError: "Could not open local audio storage.",
  requestError: "Local audio storage failed.",
  abortError: "Local audio storage was interrupted.",
} as const;

export interface KeptMeetingAudio {
  transcriptionId: string;
  userId: string;
  path: string;
  retainedAt: string;
}

export interface KeptDictationAudio {
  id: string;
  userId: string;
  audio: Blob;
  mimeType: string;
  retainedAt: string;
}

export interface PlaybackSource {
  key: string;
  src: string;
  offsetSeconds: number;
  /** For one part of a split file: the part's own length, where its playback ends. */
  partSeconds?: number;
  release(): void;
}

interface ImportReference {
  file: Blob;
  offsetSeconds: number;
  partSeconds?: number;
}

const importReferences = new Map<string, ImportReference>();
let dictationStore: LocalObjectStore | undefined;

function audioStore(): LocalObjectStore {
  dictationStore ??= createLocalObjectStore(DICTATION_AUDIO_STORE);
  return dictationStore;
}

function changed(): void {
  if (typeof window !== "undefined") window.dispatchEvent(new Event(PAGE_EVENTS.localAudioChanged));
}

/** Whether the user keeps recordings: on unless the stored text is exactly "false". */
export function isKeepingLocalAudio(): boolean {
  return readStored(KEEP_LOCAL_AUDIO_KEY) !== "false";
}

/** Stores the choice (where storage refuses, it applies to this window only) and tells the page. */
export function setKeepingLocalAudio(on: boolean): void {
  writeStored(KEEP_LOCAL_AUDIO_KEY, on ? "true" : "false");
  changed();
}

/** The date from which this computer keeps recordings, fixed at the first start that asks. */
export function localAudioSince(now: number = Date.now()): number {
  const store = pageStorage();
  try {
    const stored = Number(store?.getItem(LOCAL_AUDIO_SINCE_KEY) ?? NaN);
    if (Number.isFinite(stored) && stored > 0) return stored;
  } catch {
    // unreadable: a fresh value, stored when possible
  }
  const since = Math.max(LOCAL_AUDIO_EPOCH_MS, now);
  try {
    store?.setItem(LOCAL_AUDIO_SINCE_KEY, String(since));
  } catch {
    // answered unstored
  }
  return since;
}

export function isExpired(retainedAt: string, now: number = Date.now()): boolean {
  const at = Date.parse(retainedAt);
  return !Number.isFinite(at) || now - at >= RETENTION_MS;
}

export function readKeptMeetingAudio(): KeptMeetingAudio[] {
  let parsed: unknown;
  try {
    const raw = pageStorage()?.getItem(KEPT_MEETING_AUDIO_KEY);
    if (!raw) return [];
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(
    (item): item is KeptMeetingAudio =>
      typeof item === "object" &&
      item !== null &&
      ["transcriptionId", "userId", "path", "retainedAt"].every((key) => typeof (item as Record<string, unknown>)[key] === "string"),
  );
}

function writeKeptMeetingAudio(list: readonly KeptMeetingAudio[]): void {
  try {
    const store = pageStorage();
    if (list.length === 0) store?.removeItem(KEPT_MEETING_AUDIO_KEY);
    else store?.setItem(KEPT_MEETING_AUDIO_KEY, JSON.stringify(list));
  } catch {
    // the next prune tries again
  }
}

/** Moves a finished meeting's audio into the playback folder and indexes it; false when not kept. */
export async function retainMeetingForPlayback(request: {
  path: string;
  transcriptionId: string;
  userId: string;
  now?: number;
}): Promise<boolean> {
  if (!isKeepingLocalAudio()) return false;
  try {
    const kept = await retainMeetingAudio(request.path, request.transcriptionId);
    if (typeof kept !== "string" || kept === "") return false;
    const entry: KeptMeetingAudio = {
      transcriptionId: request.transcriptionId,
      userId: request.userId,
      path: kept,
      retainedAt: new Date(request.now ?? Date.now()).toISOString(),
    };
    writeKeptMeetingAudio([entry, ...readKeptMeetingAudio().filter((other) => other.transcriptionId !== request.transcriptionId)]);
    changed();
    return true;
  } catch {
    return false;
  }
}

export async function keepDictationAudio(record: {
  id: string;
  userId: string;
  audio: Blob;
  mimeType: string;
  retainedAt?: string;
}): Promise<boolean> {
  if (!isKeepingLocalAudio() || record.audio.size === 0) return false;
  const kept: KeptDictationAudio = {
    id: record.id,
    userId: record.userId,
    audio: record.audio,
    mimeType: record.mimeType,
    retainedAt: record.retainedAt ?? new Date().toISOString(),
  };
  try {
    await audioStore().runRequest("readwrite", (store) => store.put(kept));
  } catch {
    return false;
  }
  changed();
  return true;
}

export async function deleteDictationAudio(id: string): Promise<void> {
  try {
    await audioStore().runRequest("readwrite", (store) => store.delete(id));
  } catch {
    // removed by a later prune
  }
}

/**
 * Remembers an imported file for one transcript. A part of a split file plays the whole file from
 * its offset and stops after `partSeconds`, the part's own length.
 */
export function registerImportPlayback(transcriptionId: string, file: Blob, offsetSeconds: number, partSeconds?: number): void {
  if (!isKeepingLocalAudio()) return;
  const reference: ImportReference = { file, offsetSeconds: Math.max(0, Number.isFinite(offsetSeconds) ? offsetSeconds : 0) };
  if (partSeconds !== undefined && Number.isFinite(partSeconds) && partSeconds > 0) reference.partSeconds = partSeconds;
  importReferences.set(transcriptionId, reference);
  changed();
}

function objectUrlSource(key: string, blob: Blob, offsetSeconds: number): PlaybackSource | undefined {
  if (typeof URL === "undefined" || typeof URL.createObjectURL !== "function") return undefined;
  let src: string;
  try {
    src = URL.createObjectURL(blob);
  } catch {
    return undefined;
  }
  return { key, src, offsetSeconds, release: () => URL.revokeObjectURL(src) };
}

/**
 * A playable address for a kept file. Media elements load http(s) addresses themselves (with Range
 * requests for seeking); an engine whose media player cannot load the program's own scheme gets a
 * blob of the file fetched through it.
 */
async function keptFileSource(path: string): Promise<PlaybackSource | undefined> {
  const address = playbackAudioUrl(path);
  const key = `file:${path}`;
  if (/^https?:/i.test(address)) return { key, src: address, offsetSeconds: 0, release: () => {} };
  try {
    const response = await fetch(address);
    if (!response.ok) return undefined;
    return objectUrlSource(key, await response.blob(), 0);
  } catch {
    return undefined;
  }
}

export async function meetingPlaybackSource(
  transcriptionId: string,
  userId?: string,
  now: number = Date.now(),
): Promise<PlaybackSource | undefined> {
  const reference = importReferences.get(transcriptionId);
  if (reference) {
    const source = objectUrlSource(`import:${transcriptionId}:${reference.offsetSeconds}`, reference.file, reference.offsetSeconds);
    if (source && reference.partSeconds !== undefined) source.partSeconds = reference.partSeconds;
    return source;
  }
  const entry = readKeptMeetingAudio().find(
    (item) => item.transcriptionId === transcriptionId && (userId === undefined || item.userId === userId),
  );
  if (!entry || isExpired(entry.retainedAt, now)) return undefined;
  try {
    if (!(await playbackAudioExists(entry.path))) return undefined;
  } catch {
    return undefined;
  }
  return keptFileSource(entry.path);
}

export async function dictationPlaybackSource(id: string, userId?: string, now: number = Date.now()): Promise<PlaybackSource | undefined> {
  let record: KeptDictationAudio | undefined;
  try {
    record = await audioStore().runRequest<KeptDictationAudio | undefined>("readonly", (store) => store.get(id));
  } catch {
    return undefined;
  }
  if (!record || (userId !== undefined && record.userId !== userId) || isExpired(record.retainedAt, now)) return undefined;
  return objectUrlSource(`dictation:${id}:${record.retainedAt}`, record.audio, 0);
}

/** Deletes expired kept audio (all of it with `all`) and answers how many items went. */
export async function pruneLocalAudio(options: { all?: boolean; now?: number } = {}): Promise<number> {
  const all = options.all === true;
  const now = options.now ?? Date.now();
  let count = 0;
  const targets = readKeptMeetingAudio().filter((item) => all || isExpired(item.retainedAt, now));
  const deleted: KeptMeetingAudio[] = [];
  for (const target of targets) {
    try {
      await deletePlaybackAudio(target.path);
      deleted.push(target);
      count++;
    } catch {
      // kept in the index until a later prune succeeds
    }
  }
  const remaining = readKeptMeetingAudio().filter(
    (item) => !deleted.some((gone) => gone.transcriptionId === item.transcriptionId && gone.path === item.path),
  );
  writeKeptMeetingAudio(remaining);
  await prunePlaybackAudio(remaining.map((item) => item.path)).catch(() => 0);
  try {
    const records = await audioStore().runRequest<KeptDictationAudio[]>("readonly", (store) => store.getAll());
    for (const record of records) {
      if (!all && !isExpired(record.retainedAt, now)) continue;
      try {
        await audioStore().runRequest("readwrite", (store) => store.delete(record.id));
        count++;
      } catch {
        // tried again by the next prune
      }
    }
  } catch {
    // the database could not be listed
  }
  if (all) importReferences.clear();
  if (count > 0 || all) changed();
  return count;
}

export function deleteAllLocalAudio(): Promise<number> {
  return pruneLocalAudio({ all: true });
}

/** Turning the switch off stores it and deletes everything kept; turning it on only stores it. */
export async function changeKeepingLocalAudio(on: boolean): Promise<number> {
  setKeepingLocalAudio(on);
  return on ? 0 : deleteAllLocalAudio();
}

/** Prunes once now and then every 6 hours; answers the stop function. */
export function startLocalAudioPruning(): () => void {
  void pruneLocalAudio().catch(() => 0);
  const timer = setInterval(() => void pruneLocalAudio().catch(() => 0), PRUNE_INTERVAL_MS);
  return () => clearInterval(timer);
}

export function resetLocalAudioForTests(): void {
  importReferences.clear();
  dictationStore = undefined;
}
