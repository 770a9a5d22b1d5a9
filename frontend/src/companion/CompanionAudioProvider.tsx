// Main window: feeds the overlay's audio pickers, stores what is picked there, offers audio
// devices that appeared since the last look (never during a recording) and suggests recording a
// call whose window is in front.
import { useEffect, useRef } from "preact/hooks";
import { isDesktopApp } from "../bridge/client";
import { emitTo, listen } from "../bridge/framework";
import { currentTexts } from "../i18n/locale";
import { invokeCommand, type AudioDeviceLists } from "../platform/bridge";
import type { AudioSelection, WebMicrophone } from "../audio/devices";
import {
  COMPANION_EVENTS,
  companionNotices,
  readCompanionPreferences,
  type CompanionNoticeContent,
} from "../shared/companionNotices";
import { registerAll } from "../shared/listeners";
import {
  DevicePromptTracker,
  addDeclinedDevices,
  isAcceptableSelection,
  readDeclinedDevices,
  selectionStillPresent,
  type DeviceProposal,
} from "./devicePrompts";
import { startMeetingDetection } from "./meetingDetection";

export interface CompanionAudioState {
  devices: AudioDeviceLists;
  dictationMicrophones: WebMicrophone[];
  selection: AudioSelection;
  busy: boolean;
}

export interface CompanionAudioProviderProps {
  /** A user is signed in and onboarding is finished. */
  ready: boolean;
  /** The device lists are being read again. */
  loading: boolean;
  devices: AudioDeviceLists;
  dictationMicrophones: WebMicrophone[];
  selection: AudioSelection;
  /** A dictation or meeting is starting, running or processing, or an update installs. */
  busy: boolean;
  refresh: () => Promise<void>;
  select: (selection: AudioSelection) => void;
  /** "Start recording" on a detected call: switches to meeting mode and starts the recording. */
  startMeeting?: () => void;
}

/** The device notice in the current language. */
export function deviceNoticeContent(proposal: DeviceProposal): CompanionNoticeContent {
  const t = currentTexts.companion;
  const names = proposal.names.join(" · ");
  return proposal.mode === "ask"
    ? { kind: "device", title: t.deviceNew, detail: `${names}. ${t.deviceAsk}`, action: t.switch, secondary: t.keepCurrent }
    : { kind: "device", title: t.deviceUpdated, detail: `${names}. ${t.deviceReady}`, action: t.undo, secondary: t.keep };
}

export function CompanionAudioProvider(props: CompanionAudioProviderProps) {
  const latest = useRef(props);
  latest.current = props;
  const tracker = useRef(new DevicePromptTracker());
  const refreshTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const audioState = (): CompanionAudioState => {
    const p = latest.current;
    return { devices: p.devices, dictationMicrophones: p.dictationMicrophones, selection: p.selection, busy: p.busy };
  };

  const applySelection = (selection: AudioSelection) => {
    const p = latest.current;
    if (!p.ready) return;
    p.select(
      selectionStillPresent(selection, {
        microphones: p.devices.microphones,
        outputs: p.devices.outputs,
        dictationMicrophones: p.dictationMicrophones,
      }),
    );
  };

  useEffect(() => {
    const unlistenNotices = companionNotices.listen();
    const unlistenAudio = isDesktopApp()
      ? registerAll([
          listen(COMPANION_EVENTS.audioRequest, () => {
            void emitTo("overlay", COMPANION_EVENTS.audio, audioState()).catch(() => {});
            void latest.current.refresh().catch(() => {});
          }),
          listen(COMPANION_EVENTS.audioSelect, (message) => {
            const p = latest.current;
            const lists = { microphones: p.devices.microphones, outputs: p.devices.outputs, dictationMicrophones: p.dictationMicrophones };
            if (p.ready && isAcceptableSelection(message.payload, lists)) {
              const { dictation, microphone, output } = message.payload;
              p.select({ dictation, microphone, output });
            }
          }),
        ])
      : () => {};
    return () => {
      unlistenNotices();
      unlistenAudio();
      clearTimeout(refreshTimer.current);
      companionNotices.dismiss();
    };
  }, []);

  useEffect(() => {
    if (props.ready) return;
    tracker.current.reset();
    clearTimeout(refreshTimer.current);
    companionNotices.dismiss();
  }, [props.ready]);

  // the meeting detection runs while a user is in, inside the program
  useEffect(() => {
    if (!props.ready || !isDesktopApp()) return;
    return startMeetingDetection({
      check: () => invokeCommand<unknown>("get_meeting_context"),
      ready: () => latest.current.ready,
      busy: () => latest.current.busy,
      enabled: () => readCompanionPreferences().meetingDetection,
      now: () => Date.now(),
      texts: () => currentTexts,
      show: (content, callback) => void companionNotices.show(content, callback),
      startMeeting: () => latest.current.startMeeting?.(),
    });
  }, [props.ready]);

  const { ready, loading, devices, dictationMicrophones, selection, busy } = props;
  useEffect(() => {
    if (!ready || loading) return;
    if (isDesktopApp()) void emitTo("overlay", COMPANION_EVENTS.audio, audioState()).catch(() => {});
    const step = tracker.current.step(
      { microphones: devices.microphones, outputs: devices.outputs, dictationMicrophones, selection, busy },
      Date.now(),
      readCompanionPreferences().deviceSwitch,
      readDeclinedDevices(),
    );
    if (step.kind === "schedule-refresh") {
      clearTimeout(refreshTimer.current);
      refreshTimer.current = setTimeout(() => void latest.current.refresh().catch(() => {}), Math.max(0, step.at - Date.now()));
    }
    if (step.kind !== "propose") return;
    const { proposal } = step;
    if (proposal.mode === "automatic") applySelection(proposal.proposed);
    companionNotices.show(
      deviceNoticeContent(proposal),
      (response) => {
        if (response === "primary") applySelection(proposal.mode === "ask" ? proposal.proposed : proposal.previous);
        else if (proposal.mode === "ask") addDeclinedDevices(proposal.names);
      },
      () => deviceNoticeContent(proposal),
    );
  }, [ready, loading, devices.microphones, devices.outputs, dictationMicrophones, selection.dictation, selection.microphone, selection.output, busy]);

  return null;
}
