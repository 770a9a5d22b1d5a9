// The page's typed doorway to the program's own commands: one function per command, which names it,
// builds its arguments and passes on (or drops) its answer. Outside the program (browser preview)
// the queries answer empty values and the operations that need the program fail with a clear text.
import { invoke, isDesktopApp } from "../bridge/client";
import { emit, listen } from "../bridge/framework";
import { currentTexts, type LocaleBundle } from "../i18n/locale";
import { COMMANDS, type CommandName } from "./commands";
import { assetProtocolBase } from "../config/settings";
import { APP_EVENTS, parseImportProgress } from "../shared/events";
import { errorText } from "../errors/errorText";

export { isDesktopApp };

export const IMPORT_CHUNK_BYTES = 3_145_728;

export interface RuntimeCapabilities {
  platform: string;
  globalShortcut: boolean;
  textInjection: boolean;
  microphone: boolean;
  systemAudio: boolean;
  /** Only on a Wayland session: the shortcuts fire only while an X11 window is in front. */
  shortcutsOverX11Only?: boolean;
  /** Where the desktop's own key bindings are the road over every window: what they start. */
  desktopKeyBindings?: DesktopKeyBindings;
}

export interface DesktopKeyBindings {
  /** XDG_CURRENT_DESKTOP as the session names it ("sway", "ubuntu:GNOME"); may be empty. */
  desktop: string;
  /** The program the bindings run with `--shortcut ...`. */
  program: string;
}

export interface AudioDevice {
  id: string;
  name: string;
  isDefault: boolean;
  continuity: boolean;
}

export interface AudioDeviceLists {
  microphones: AudioDevice[];
  outputs: AudioDevice[];
}

export interface StartedCapture {
  microphoneName: string;
  systemAudioName: string;
  recordingStartedAtEpochMs: number;
}

export interface SourceActivity {
  version: 1;
  windowMs: number;
  bins: string;
}

export interface MeetingCaptureResult {
  id: string;
  path: string;
  durationSeconds: number;
  bytes: number;
  mimeType: string;
  warnings: string[];
  microphonePeak: number;
  systemAudioPeak: number;
  recordingStartedAtEpochMs: number;
  recordingEndedAtEpochMs: number;
  recordingTimeSource: "capture" | "recovery_manifest";
  sourceActivity: SourceActivity | null;
}

export interface PreparedUpload {
  path: string;
  bytes: number;
  mimeType: string;
  warnings: string[];
  extension: string;
  optimized: boolean;
}

export interface RecoveredMeeting {
  userId: string;
  createdAtEpochMs: number;
  microphoneName: string;
  systemAudioName: string;
  capture: MeetingCaptureResult;
}

export interface UploadMeetingAudioRequest {
  path: string;
  uploadUrl: string;
  completionUrl: string;
  completionToken: string;
  jobId: string;
  mimeType: string;
  uploadToken?: string;
  storagePath?: string;
}

export interface CompressedPart {
  path: string;
  bytes: number;
  durationSeconds: number;
  mimeType: "audio/ogg";
  extension: "ogg";
}


const BROWSER_PREVIEW_CAPABILITIES: RuntimeCapabilities = {
  platform: "browser-preview",
  globalShortcut: false,
  textInjection: false,
  microphone: true,
  systemAudio: false,
};

/** Calls one of the program's own commands; features that own a command without a wrapper use this. */
export function invokeCommand<T>(name: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  // The list of commands is the one place that names what the page may call.
  if (!(name in COMMANDS)) return Promise.reject(`Unknown command ${name}.`);
  return invoke<T>(name, args);
}

const drop = (): void => {};

function meetingNeedsApp(): Promise<never> {
  return Promise.reject(currentTexts.errors.installedAppMeeting);
}

function uploadNeedsApp(): Promise<never> {
  return Promise.reject(currentTexts.errors.installedAppUpload);
}

async function writeBrowserClipboard(text: string): Promise<void> {
  await navigator.clipboard.writeText(text);
}

export function getRuntimeCapabilities(): Promise<RuntimeCapabilities> {
  if (!isDesktopApp()) return Promise.resolve({ ...BROWSER_PREVIEW_CAPABILITIES });
  return invokeCommand<RuntimeCapabilities>("get_runtime_capabilities");
}

export async function insertText(text: string): Promise<void> {
  if (text.trim() === "") return;
  if (!isDesktopApp()) return writeBrowserClipboard(text);
  await invokeCommand<null>("inject_text", { text });
}

export function rememberInsertionTarget(): Promise<boolean> {
  if (!isDesktopApp()) return Promise.resolve(false);
  return invokeCommand<boolean>("remember_insertion_target");
}

export function followInsertionTarget(reset = false): Promise<boolean> {
  if (!isDesktopApp()) return Promise.resolve(false);
  return invokeCommand<boolean>("follow_insertion_target", { reset });
}

export function waitForShortcutRelease(shortcut: string): Promise<boolean> {
  if (!isDesktopApp()) return Promise.resolve(false);
  return invokeCommand<boolean>("wait_for_shortcut_release", { shortcut });
}

export async function copyText(text: string): Promise<void> {
  if (text === "") return;
  if (!isDesktopApp()) return writeBrowserClipboard(text);
  await invokeCommand<null>("copy_text", { text });
}

export async function listAudioDevices(): Promise<AudioDeviceLists> {
  if (!isDesktopApp()) return { microphones: [], outputs: [] };
  const answer = await invokeCommand<Partial<AudioDeviceLists> | null>("list_audio_devices");
  return {
    microphones: Array.isArray(answer?.microphones) ? answer.microphones : [],
    outputs: Array.isArray(answer?.outputs) ? answer.outputs : [],
  };
}

export function startMeetingCapture(
  userId: string,
  options: { microphoneId?: string | null; systemAudioId?: string | null } = {},
): Promise<StartedCapture> {
  if (!isDesktopApp()) return meetingNeedsApp();
  return invokeCommand<StartedCapture>("start_meeting_capture", {
    userId,
    microphoneId: options.microphoneId || null,
    systemAudioId: options.systemAudioId || null,
  });
}

export function stopMeetingCapture(): Promise<MeetingCaptureResult> {
  if (!isDesktopApp()) return meetingNeedsApp();
  return invokeCommand<MeetingCaptureResult>("stop_meeting_capture");
}

export function prepareMeetingUpload(path: string): Promise<PreparedUpload> {
  if (!isDesktopApp()) return uploadNeedsApp();
  return invokeCommand<PreparedUpload>("prepare_meeting_upload", { path });
}

export async function recoverInterruptedMeetings(userId: string): Promise<RecoveredMeeting[]> {
  if (!isDesktopApp()) return [];
  const answer = await invokeCommand<RecoveredMeeting[] | null>("recover_interrupted_meetings", { userId });
  return Array.isArray(answer) ? answer : [];
}

export async function uploadMeetingAudio(request: UploadMeetingAudioRequest): Promise<void> {
  if (!isDesktopApp()) return uploadNeedsApp();
  await invokeCommand<null>("upload_meeting_audio", { ...request });
}

export async function deleteMeetingAudio(path: string): Promise<void> {
  if (!isDesktopApp()) return;
  await invokeCommand<null>("delete_meeting_audio", { path });
}

export function retainMeetingAudio(path: string, transcriptionId: string): Promise<string> {
  if (!isDesktopApp()) return meetingNeedsApp();
  return invokeCommand<string>("retain_meeting_audio", { path, transcriptionId });
}

export async function deletePlaybackAudio(path: string): Promise<void> {
  if (!isDesktopApp()) return;
  await invokeCommand<null>("delete_playback_audio", { path });
}

export async function prunePlaybackAudio(keep: string[]): Promise<number> {
  if (!isDesktopApp()) return 0;
  const removed = await invokeCommand<number>("prune_playback_audio", { keep: [...keep] });
  return typeof removed === "number" ? removed : 0;
}

export async function playbackAudioExists(path: string): Promise<boolean> {
  if (!isDesktopApp()) return false;
  return (await invokeCommand<boolean>("playback_audio_exists", { path })) === true;
}

/** The address of a local file under the program's asset protocol, for audio elements. */
export function playbackAudioUrl(path: string): string {
  return `${assetProtocolBase()}${encodeURIComponent(path)}`;
}

export async function revealMeetingAudio(path: string): Promise<void> {
  if (!isDesktopApp()) return;
  await invokeCommand<null>("reveal_meeting_audio", { path });
}

/** The extension sent for a file name: the text after the last ".", lower-cased; "audio" when empty. */
export function importExtension(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  const extension = (dot >= 0 ? fileName.slice(dot + 1) : fileName).toLowerCase();
  return extension === "" ? "audio" : extension;
}

export const SLICE_UNREADABLE = "Could not read the audio file.";

function readSliceAsBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = typeof reader.result === "string" ? reader.result : "";
      const comma = url.indexOf(",");
      if (comma < 0) reject(SLICE_UNREADABLE);
      else resolve(url.slice(comma + 1));
    };
    reader.onerror = () => {
      const message = reader.error?.message;
      reject(message ? message : SLICE_UNREADABLE);
    };
    reader.readAsDataURL(blob);
  });
}

/**
 * Copies a file into a new import of the program, one 3 MiB slice after the other. On any failure the
 * half-copied import is discarded first and the error that stopped the copy is passed on.
 */
export async function stageAudioImport(
  file: Blob & { name: string },
  onProgress?: (bytesCopied: number) => void,
): Promise<string> {
  if (!isDesktopApp()) return uploadNeedsApp();
  const id = await invokeCommand<string>("begin_audio_import", { extension: importExtension(file.name) });
  try {
    for (let offset = 0; offset < file.size; offset += IMPORT_CHUNK_BYTES) {
      const end = Math.min(file.size, offset + IMPORT_CHUNK_BYTES);
      const data = await readSliceAsBase64(file.slice(offset, end));
      await invokeCommand<number>("append_audio_import_chunk", { id, offset, data });
      onProgress?.(end);
    }
  } catch (error) {
    await discardAudioImport(id).catch(drop);
    throw errorText(error, SLICE_UNREADABLE);
  }
  return id;
}

export async function compressAudioImport(request: {
  id: string;
  expectedDurationSeconds: number;
  partSeconds?: number | null;
  onProgress?: (seconds: number) => void;
}): Promise<CompressedPart[]> {
  if (!isDesktopApp()) return uploadNeedsApp();
  const { id, onProgress } = request;
  const unlisten = await listen<unknown>(APP_EVENTS.audioImportProgress, (event) => {
    const progress = parseImportProgress(event.payload);
    if (progress?.id === id) onProgress?.(progress.seconds);
  });
  try {
    return await invokeCommand<CompressedPart[]>("compress_audio_import", {
      id,
      expectedDurationSeconds: request.expectedDurationSeconds,
      partSeconds: request.partSeconds ?? null,
      maxPartBytes: null,
    });
  } finally {
    unlisten();
  }
}

export async function discardAudioImport(id: string): Promise<void> {
  if (!isDesktopApp()) return;
  await invokeCommand<null>("discard_audio_import", { id });
}

/** Hands the buttons of the program's own dialogs, which show the page's confirm and alert, to
 *  the program. Never awaited; every failure is ignored. */
export function setDialogLabels(bundle: LocaleBundle): void {
  if (!isDesktopApp()) return;
  const { ok, cancel } = bundle.t.common;
  emit(APP_EVENTS.dialogLabels, { ok, cancel }).catch(drop);
}

/** The texts of a bundle that the program shows itself: the tray's and the dialogs' buttons. */
export function setProgramTexts(bundle: LocaleBundle): void {
  setTrayLabels(bundle);
  setDialogLabels(bundle);
}

/** Hands the tray texts of a bundle to the program. Never awaited; every failure is ignored. */
export function setTrayLabels(bundle: LocaleBundle): void {
  if (!isDesktopApp()) return;
  const { open, showOverlay, quit, tooltip } = bundle.t.tray;
  invokeCommand<null>("set_tray_labels", { labels: { open, showOverlay, quit, tooltip } }).catch(drop);
}
