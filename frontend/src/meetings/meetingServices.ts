// The main window's meeting controller and the duties it runs while a user is signed in: recovery
// at sign-in, the job poll and the 6-hourly prune of kept local audio. The shell creates one and
// hands it to the views; a test builds its own.
import { useEffect, useState } from "preact/hooks";
import { audioDevices } from "../audio/deviceStore";
import { getRuntimeCapabilities, isDesktopApp } from "../platform/bridge";
import type { OverlayController } from "../overlay/mainWindowSide";
import { startLocalAudioPruning } from "../localAudio/retention";
import { librarySnapshot } from "../library/data/snapshot";
import { MeetingController, pageMeetingDeps, type MeetingSnapshot } from "./meetingController";

export interface MeetingServicesOptions {
  /** The main window's overlay, which shows the recording; none in pages without one. */
  overlay?: OverlayController;
  /** Whether a dictation runs (a meeting does not start then). */
  dictationBusy?(): boolean;
  /** Whether an update is being installed (a meeting does not start then). */
  updateInstalling?(): boolean;
}

export class MeetingServices {
  readonly controller: MeetingController;
  private signedIn: string | undefined;
  private systemAudio = false;

  constructor(options: MeetingServicesOptions = {}) {
    const overlay = options.overlay;
    this.controller = new MeetingController(
      pageMeetingDeps({
        signedInUserId: () => this.signedIn,
        devices: () => ({
          microphoneId: audioDevices.state().selection.microphone || null,
          systemAudioId: audioDevices.state().selection.output || null,
        }),
        systemAudioAvailable: () => this.systemAudio,
        dictationBusy: () => options.dictationBusy?.() ?? false,
        updateInstalling: () => options.updateInstalling?.() ?? false,
        // an uploaded meeting has its row now
        refreshLibrary: () => void librarySnapshot.reload(),
        ...(overlay
          ? {
              overlay: {
                allowed: () => this.signedIn !== undefined && isDesktopApp(),
                show: (state, newRecording) => void overlay.setOverlayState(state, { newRecording: newRecording === true }),
                idle: () => void overlay.setOverlayIdle(),
                idleAfter: (ms) => void overlay.returnOverlayToIdleAfter(ms),
              },
            }
          : {}),
      }),
    );
  }

  /** Whether the program can record the computer's audio (the runtime capability, false until known). */
  get systemAudioCapable(): boolean {
    return this.systemAudio;
  }

  userChanged(userId: string | undefined): void {
    this.signedIn = userId;
    void this.controller.userChanged(userId);
  }

  /** Learns the capabilities, reloads the meeting entries and prunes kept audio every 6 hours; returns the stop. */
  start(): () => void {
    let live = true;
    void getRuntimeCapabilities()
      .then((caps) => {
        if (live) this.systemAudio = caps.systemAudio === true;
        this.controller.refreshEntries();
      })
      .catch(() => {});
    const stopPruning = isDesktopApp() ? startLocalAudioPruning() : () => {};
    return () => {
      live = false;
      stopPruning();
    };
  }
}

/** Runs the meeting duties of the signed-in user (`userId`; none while signed out). */
export function useMeetingServices(services: MeetingServices, userId: string | undefined): void {
  useEffect(() => services.userChanged(userId), [services, userId]);
  useEffect(() => services.start(), [services]);
}

/** The controller's current snapshot, re-rendered on every change. */
export function useMeetingSnapshot(controller: MeetingController): MeetingSnapshot {
  const [snapshot, setSnapshot] = useState(() => controller.snapshot());
  useEffect(() => {
    setSnapshot(controller.snapshot());
    return controller.subscribe(() => setSnapshot(controller.snapshot()));
  }, [controller]);
  return snapshot;
}
