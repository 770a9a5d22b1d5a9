// The main window's meeting workflow: start and stop of the program's two-track capture, a stored
// entry for every finished recording before anything else happens to it, the upload, the job poll
// every 8 s, recovery of recordings an earlier run left behind (once per signed-in user, and again
// with a back-off after a stop that timed out), and the state the card, the top bar and the
// overlay show. Decisions inside asynchronous steps read `state`, which is always current.
import { formatDuration } from "../format/duration";
import type { UiMessage } from "../errors/translate";
import type { UiTextTable } from "../i18n/tables";
import { currentTexts, formatText } from "../i18n/locale";
import {
  isDesktopApp,
  recoverInterruptedMeetings,
  startMeetingCapture,
  stopMeetingCapture,
  type MeetingCaptureResult,
  type RecoveredMeeting,
  type StartedCapture,
} from "../platform/bridge";
import type { OverlayState } from "../overlay/state";
import { JOB_POLL_INTERVAL_MS, type JobCheck } from "../transcription/jobs";
import { checkMeetingJob, isMeetingUploadInFlight, uploadMeeting } from "../transcription/meetingUpload";
import {
  entryFromCapture,
  listMeetingEntries,
  mergeRecoveredCapture,
  patchMeetingEntry,
  readMeetingEntries,
  removeMeetingEntry,
  resetInterruptedUploads,
  saveMeetingEntry,
  type MeetingRecoveryEntry,
} from "./recoveryEntries";
import { errorText } from "../errors/errorText";

export type MeetingState = "idle" | "starting" | "recording" | "processing" | "queued" | "error";

export const ELAPSED_TICK_MS = 500;
export const QUEUED_OVERLAY_MS = 1_300;
/** After a stop that timed out, recovery is tried this often for this long. */
export const LATE_RECOVERY_INTERVAL_MS = 5_000;
export const LATE_RECOVERY_WINDOW_MS = 120_000;
const STOP_TIMEOUT_TEXT = /^audio is taking longer to finalize/i;

export interface MeetingSnapshot {
  state: MeetingState;
  message: UiMessage;
  started: StartedCapture | undefined;
  elapsed: number;
  entries: MeetingRecoveryEntry[];
}

export interface MeetingOverlay {
  /** Whether the overlay may show the meeting (signed in, onboarding finished). */
  allowed(): boolean;
  show(state: OverlayState, newRecording?: boolean): void;
  idle(): void;
  idleAfter(ms: number): void;
}

export interface MeetingControllerDeps {
  startCapture(userId: string, devices: { microphoneId: string | null; systemAudioId: string | null }): Promise<StartedCapture>;
  stopCapture(): Promise<MeetingCaptureResult>;
  recover(userId: string): Promise<RecoveredMeeting[]>;
  upload(entry: MeetingRecoveryEntry, onChange: () => void): Promise<string>;
  checkJob(entry: MeetingRecoveryEntry): Promise<JobCheck>;
  isUploading(id: string): boolean;
  devices(): { microphoneId: string | null; systemAudioId: string | null };
  signedInUserId(): string | undefined;
  systemAudioAvailable(): boolean;
  updateInstalling(): boolean;
  dictationBusy(): boolean;
  refreshLibrary(): void;
  isDesktop(): boolean;
  overlay?: MeetingOverlay;
  now(): number;
}


const lower = (text: string) => text.toLowerCase();
const silentText = (text: string) => text.includes("contained no audio frames") || text.includes("appears silent");

/** Which sides of a capture were silent, from its warnings. */
export function silentSides(warnings: readonly string[]): { microphone: boolean; computer: boolean } {
  return {
    microphone: warnings.some((w) => lower(w).includes("microphone") && silentText(w)),
    computer: warnings.some((w) => lower(w).includes("computer-audio") && silentText(w)),
  };
}

const ready: UiMessage = (t) => t.meeting.readyToCapture;

export class MeetingController {
  state: MeetingState = "idle";
  private message: UiMessage = ready;
  private owner: string | undefined;
  private started: StartedCapture | undefined;
  private startTime: number | undefined;
  private elapsed = 0;
  private entries: MeetingRecoveryEntry[] = [];
  private listeners = new Set<() => void>();
  private tick: ReturnType<typeof setInterval> | undefined;
  private pollTimer: ReturnType<typeof setInterval> | undefined;
  private checking = new Set<string>();
  private recoveredFor: string | undefined;
  private lateRecovery: ReturnType<typeof setTimeout> | undefined;
  private snapshotCache: MeetingSnapshot | undefined;

  constructor(private readonly deps: MeetingControllerDeps) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  snapshot(): MeetingSnapshot {
    this.snapshotCache ??= { state: this.state, message: this.message, started: this.started, elapsed: this.elapsed, entries: this.entries };
    return this.snapshotCache;
  }

  private notify(): void {
    this.snapshotCache = undefined;
    for (const listener of [...this.listeners]) listener();
  }

  private set(state: MeetingState, message?: UiMessage): void {
    const before = this.state;
    this.state = state;
    if (message !== undefined) this.message = message;
    if (state === "recording" && before !== "recording") this.startTicking();
    if (state !== "recording") this.stopTicking();
    this.notify();
    if (before !== state || state === "error") this.showOverlay();
  }

  private showOverlay(): void {
    const overlay = this.deps.overlay;
    if (!overlay || !overlay.allowed()) return;
    const o = currentTexts.overlayMessages;
    switch (this.state) {
      case "starting":
        return overlay.show({ state: "processing", message: o.startingRecording }, true);
      case "recording":
        return overlay.show({ state: "meeting", message: formatText(o.recordingStop, { time: formatDuration(this.elapsed) }) });
      case "processing":
        return overlay.show({ state: "processing", message: o.preparingMeeting });
      case "queued":
        overlay.show({ state: "done", message: o.meetingQueued });
        return overlay.idleAfter(QUEUED_OVERLAY_MS);
      case "error":
        return overlay.show({ state: "error", message: o.meetingReview });
      default:
        if (!this.deps.dictationBusy()) overlay.idle();
    }
  }

  private startTicking(): void {
    this.stopTicking();
    this.tick = setInterval(() => {
      if (this.state !== "recording" || this.startTime === undefined) return;
      const elapsed = Math.max(0, (this.deps.now() - this.startTime) / 1000);
      const changed = formatDuration(elapsed) !== formatDuration(this.elapsed);
      this.elapsed = elapsed;
      this.notify();
      if (changed) this.showOverlay();
    }, ELAPSED_TICK_MS);
  }

  private stopTicking(): void {
    if (this.tick !== undefined) clearInterval(this.tick);
    this.tick = undefined;
  }

  /** Re-reads the signed-in user's entries and rebuilds the job poll (checking at once unless a poll round asks). */
  refreshEntries(checkNow = true): void {
    const userId = this.deps.signedInUserId();
    this.entries = userId ? listMeetingEntries(userId) : [];
    this.notify();
    this.schedulePoll(checkNow);
  }

  get busy(): boolean {
    return this.state === "starting" || this.state === "recording" || this.state === "processing";
  }

  async startMeeting(): Promise<void> {
    const userId = this.deps.signedInUserId();
    if (this.deps.updateInstalling() || !userId || !this.deps.systemAudioAvailable()) return;
    if (this.state !== "idle" && this.state !== "queued" && this.state !== "error") return;
    if (this.deps.dictationBusy()) {
      this.deps.overlay?.show({ state: "error", message: currentTexts.overlayMessages.finishDictationFirst });
      this.message = (t) => t.meeting.finishDictationFirst;
      this.notify();
      return;
    }
    this.owner = userId;
    this.elapsed = 0;
    this.set("starting", (t) => t.meeting.connecting);
    try {
      const started = await this.deps.startCapture(userId, this.deps.devices());
      this.started = started;
      this.startTime = typeof started?.recordingStartedAtEpochMs === "number" ? started.recordingStartedAtEpochMs : this.deps.now();
      this.set("recording", (t) => t.meeting.recordingLocally);
    } catch (error) {
      this.owner = undefined;
      this.set("error", errorText(error) || ((t: UiTextTable) => t.meeting.couldNotFinish));
    }
  }

  async stopMeeting(): Promise<void> {
    const owner = this.owner ?? this.deps.signedInUserId();
    if (!owner || !this.started || this.state !== "recording") return;
    const started = this.started;
    const startTime = this.startTime;
    this.set("processing", (t) => t.meeting.preparing);
    try {
      const result = await this.deps.stopCapture();
      const entry = entryFromCapture(
        owner,
        result,
        started.microphoneName,
        started.systemAudioName,
        startTime === undefined ? undefined : new Date(startTime).toISOString(),
      );
      saveMeetingEntry(entry);
      this.clearRecording();
      this.refreshEntries();
      const silent = silentSides(entry.warnings);
      if (silent.microphone && silent.computer) {
        patchMeetingEntry(entry.id, { status: "failed", error: currentTexts.meeting.noSoundError });
        this.refreshEntries();
        this.set("error", (t) => t.meeting.noUsableSound);
        return;
      }
      const prefix: ((t: UiTextTable) => string) | undefined = silent.computer
        ? (t) => t.meeting.micOnlyReady
        : silent.microphone
          ? (t) => t.meeting.computerOnly
          : undefined;
      const joined = (text: (t: UiTextTable) => string) => (t: UiTextTable) => (prefix ? `${prefix(t)} ${text(t)}` : text(t));
      this.message = joined((t) => t.meeting.uploading);
      this.notify();
      await this.deps.upload(entry, () => this.refreshEntries());
      this.refreshEntries();
      this.set("queued", joined((t) => t.meeting.uploaded));
      this.deps.refreshLibrary();
    } catch (error) {
      this.clearRecording();
      this.refreshEntries();
      const text = errorText(error);
      this.set("error", text || ((t: UiTextTable) => t.meeting.couldNotFinish));
      if (STOP_TIMEOUT_TEXT.test(text)) this.recoverLater(owner);
    }
  }

  private clearRecording(): void {
    this.owner = undefined;
    this.started = undefined;
    this.startTime = undefined;
  }

  /** Clicking the pill in "error" clears it. */
  clearError(): void {
    if (this.state === "error") this.set("idle", ready);
  }

  async retryMeeting(entry: MeetingRecoveryEntry): Promise<void> {
    const quiet = this.busy;
    if (!quiet) this.set("processing", (t) => t.meeting.retrying);
    try {
      await this.deps.upload(entry, () => this.refreshEntries());
      this.refreshEntries();
      if (!quiet) this.set("queued", (t) => t.meeting.retryUploaded);
    } catch (error) {
      this.refreshEntries();
      if (!quiet) this.set("error", errorText(error) || ((t: UiTextTable) => t.meeting.retryFailed));
      throw error;
    }
  }

  async deleteMeeting(entry: MeetingRecoveryEntry): Promise<void> {
    await removeMeetingEntry(entry, true);
    this.refreshEntries();
    if (this.entries.length === 0 && !this.busy) this.set("idle", ready);
  }

  /** Runs when the signed-in user changes; once per user and window run, again after a failure. */
  async userChanged(userId: string | undefined): Promise<void> {
    this.refreshEntries();
    if (!userId || !this.deps.isDesktop() || userId === this.recoveredFor) return;
    this.recoveredFor = userId;
    try {
      await this.recoverFor(userId);
    } catch {
      if (this.recoveredFor === userId) this.recoveredFor = undefined;
    }
  }

  /** Brings back what the program recovered; answers how many meetings it answered. */
  private async recoverFor(userId: string): Promise<number> {
    const recovered = await this.deps.recover(userId);
    resetInterruptedUploads(userId, (id) => this.deps.isUploading(id));
    let unknown = 0;
    for (const meeting of recovered) {
      const capture = meeting?.capture;
      if (!capture || typeof capture.id !== "string" || typeof capture.path !== "string") continue;
      const existing = readMeetingEntries().find((entry) => entry.id === capture.id);
      if (existing) {
        saveMeetingEntry(mergeRecoveredCapture(existing, capture));
      } else {
        unknown++;
        const created = Number.isFinite(meeting.createdAtEpochMs) ? new Date(meeting.createdAtEpochMs).toISOString() : undefined;
        saveMeetingEntry(entryFromCapture(userId, capture, meeting.microphoneName, meeting.systemAudioName, undefined, created));
      }
    }
    this.refreshEntries();
    if (unknown > 0) this.set("error", (t) => t.meeting.interrupted);
    return recovered.length;
  }

  /** After a stop that timed out: recovery every 5 s for up to 2 minutes until the recording is back. */
  private recoverLater(userId: string): void {
    if (this.lateRecovery !== undefined) clearTimeout(this.lateRecovery);
    const until = this.deps.now() + LATE_RECOVERY_WINDOW_MS;
    const attempt = () => {
      this.lateRecovery = undefined;
      if (this.deps.signedInUserId() !== userId) return;
      this.recoverFor(userId).then(
        (count) => {
          if (count === 0) again();
        },
        () => again(),
      );
    };
    const again = () => {
      if (this.deps.now() + LATE_RECOVERY_INTERVAL_MS <= until) this.lateRecovery = setTimeout(attempt, LATE_RECOVERY_INTERVAL_MS);
    };
    again();
  }

  private schedulePoll(checkNow: boolean): void {
    if (this.pollTimer !== undefined) clearInterval(this.pollTimer);
    this.pollTimer = undefined;
    if (!this.entries.some((entry) => entry.status === "queued" || entry.status === "failed")) return;
    if (checkNow) void this.pollMeetingJobs();
    this.pollTimer = setInterval(() => void this.pollMeetingJobs(), JOB_POLL_INTERVAL_MS);
  }

  /** One round of job checks over the listed queued and failed entries. */
  async pollMeetingJobs(): Promise<void> {
    const due = this.entries.filter((entry) => (entry.status === "queued" || entry.status === "failed") && !this.checking.has(entry.id));
    if (due.length === 0) return;
    let settled = false;
    await Promise.all(
      due.map(async (entry) => {
        this.checking.add(entry.id);
        try {
          const check = await this.deps.checkJob(entry);
          if (check.state === "completed") {
            settled = true;
            if (this.state === "queued" || this.state === "error") this.set("idle", (t) => t.meeting.readyInLibrary);
          } else if (check.state === "failed") {
            settled = true;
            if (!this.busy) this.set("error", check.error || ((t: UiTextTable) => t.meeting.transcriptionFailed));
          }
        } catch {
          // tried again in the next round
        } finally {
          this.checking.delete(entry.id);
        }
      }),
    );
    if (settled) {
      // the round's own outcome rebuilds the timer without checking the same entries again at once
      this.refreshEntries(false);
      this.deps.refreshLibrary();
    }
  }

  /** Stops the timers (the window's application component goes away, or tests end). */
  dispose(): void {
    this.stopTicking();
    if (this.pollTimer !== undefined) clearInterval(this.pollTimer);
    if (this.lateRecovery !== undefined) clearTimeout(this.lateRecovery);
    this.pollTimer = undefined;
    this.lateRecovery = undefined;
    this.listeners.clear();
  }
}

/** Status pill text in meeting mode. */
export function meetingStatusText(state: MeetingState, elapsed: number, t: UiTextTable): string {
  switch (state) {
    case "starting":
      return t.status.startingMeeting;
    case "recording":
      return formatText(t.status.recording, { time: formatDuration(elapsed) });
    case "processing":
      return t.status.preparingTranscription;
    case "queued":
      return t.status.transcribingMeeting;
    case "error":
      return t.status.meetingNeedsAttention;
    default:
      return t.status.ready;
  }
}

/** The page's default parts: the program's commands, the job protocol, the stored device choice. */
export function pageMeetingDeps(host: {
  signedInUserId(): string | undefined;
  devices(): { microphoneId: string | null; systemAudioId: string | null };
  systemAudioAvailable(): boolean;
  updateInstalling?(): boolean;
  dictationBusy?(): boolean;
  refreshLibrary?(): void;
  overlay?: MeetingOverlay;
}): MeetingControllerDeps {
  return {
    startCapture: (userId, devices) => startMeetingCapture(userId, devices),
    stopCapture: () => stopMeetingCapture(),
    recover: (userId) => recoverInterruptedMeetings(userId),
    upload: (entry, onChange) => uploadMeeting(entry, onChange),
    checkJob: (entry) => checkMeetingJob(entry),
    isUploading: (id) => isMeetingUploadInFlight(id),
    devices: () => host.devices(),
    signedInUserId: () => host.signedInUserId(),
    systemAudioAvailable: () => host.systemAudioAvailable(),
    updateInstalling: () => host.updateInstalling?.() ?? false,
    dictationBusy: () => host.dictationBusy?.() ?? false,
    refreshLibrary: () => host.refreshLibrary?.(),
    isDesktop: () => isDesktopApp(),
    ...(host.overlay ? { overlay: host.overlay } : {}),
    now: () => Date.now(),
  };
}
