// The meeting card of the capture view: what a meeting recording does, the two sources (live while
// recording, device pickers otherwise), the start/stop button and the controller's message line.
import { useEffect } from "preact/hooks";
import { audioDevices, useDeviceStore, type AudioDeviceStore } from "../audio/deviceStore";
import { resolveUiMessage } from "../errors/translate";
import { useLocale } from "../i18n/LocaleProvider";
import { formatText } from "../i18n/locale";
import { DeviceSelect } from "../shared/DeviceSelect";
import { LoaderIcon, MicIcon, SpeakerIcon, StopCircleIcon } from "../shared/icons";
import { formatDuration } from "../format/duration";
import { type MeetingController } from "./meetingController";
import { useMeetingSnapshot } from "./meetingServices";

export interface MeetingCardProps {
  controller: MeetingController;
  /** Whether the program can record the computer's audio (the runtime capability), read at each render. */
  systemAudio(): boolean;
  /** The main window's device lists and choices. */
  devices?: AudioDeviceStore;
}

export function MeetingCard(props: MeetingCardProps) {
  const { t } = useLocale();
  const controller = props.controller;
  const snapshot = useMeetingSnapshot(controller);
  const store = props.devices ?? audioDevices;
  const { devices, loading, selection } = useDeviceStore(store);
  const { microphone, output } = selection;
  // the same refresh as everywhere: a device that is gone is no longer chosen
  const refresh = () => void store.refresh().catch(() => {});
  useEffect(refresh, [store]);

  const { state, started, elapsed } = snapshot;
  const time = formatDuration(elapsed);
  const recording = state === "recording";
  const pending = state === "starting" || state === "processing";
  const pickersDisabled = loading || pending;
  const canStart = props.systemAudio() && !pending;
  const message = resolveUiMessage(snapshot.message, t);

  let button;
  if (recording) {
    button = (
      <button type="button" class="meeting-main-button stop" onClick={() => void controller.stopMeeting()}>
        <StopCircleIcon size={18} />
        {formatText(t.meeting.stopAndTranscribe, { time })}
      </button>
    );
  } else {
    const label =
      state === "starting" ? t.meeting.startingAudio
      : state === "processing" ? t.meeting.preparingAudio
      : state === "queued" ? t.meeting.startAnother
      : t.meeting.start;
    button = (
      <button type="button" class="meeting-main-button" disabled={!canStart} onClick={() => void controller.startMeeting()}>
        {pending ? <LoaderIcon size={18} class="spin" /> : <MicIcon size={18} />}
        {label}
      </button>
    );
  }

  return (
    <section class="capture-card meeting-card" data-state={state}>
      <div class="capture-copy">
        <span class="feature-chip">{t.meeting.chip}</span>
        <h2>
          {t.meeting.titleLine1}
          <br />
          {t.meeting.titleLine2}
        </h2>
        <p>{t.meeting.body}</p>
        <ul class="audio-source-list">
          <li class="audio-source"><MicIcon size={16} />{t.meeting.sourceMic}</li>
          <li class="audio-source"><SpeakerIcon size={16} />{t.meeting.sourceSystem}</li>
        </ul>
      </div>
      <div class={`native-preview ${state}`}>
        {recording && started ? (
          <div class="device-picker-stack live">
            <div class="audio-source live">
              <span>{t.meeting.roomMicrophone}</span>
              <strong>{started.microphoneName}</strong>
              <em>{t.meeting.live}</em>
            </div>
            <div class="audio-source live">
              <span>{t.meeting.computerAudio}</span>
              <strong>{started.systemAudioName}</strong>
              <em>{t.meeting.live}</em>
            </div>
          </div>
        ) : (
          <div class="device-picker-stack">
            <DeviceSelect
              label={t.meeting.roomMicrophone}
              selectedId={microphone}
              options={devices.microphones}
              disabled={pickersDisabled}
              onChange={(id) => store.choose("microphone", id)}
            />
            <DeviceSelect
              label={t.meeting.meetingSound}
              selectedId={output}
              options={devices.outputs}
              output
              disabled={pickersDisabled}
              onChange={(id) => store.choose("output", id)}
            />
            <button type="button" class="refresh-devices" disabled={pickersDisabled} onClick={refresh}>
              {loading ? <LoaderIcon size={14} class="spin" /> : null}
              {loading ? t.meeting.checkingDevices : t.meeting.refreshDevices}
            </button>
          </div>
        )}
        {button}
        <p class={state === "error" ? "meeting-message error" : "meeting-message"} role="status">
          {message}
        </p>
      </div>
    </section>
  );
}
