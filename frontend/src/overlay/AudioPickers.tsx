// The quick-action menu's device pickers: the dictation microphone, the meeting microphone and the
// output whose sound a meeting captures. The overlay has no device access; the main window sends
// the lists and takes the choices.
import { useLocale } from "../i18n/LocaleProvider";
import { DeviceSelect } from "../shared/DeviceSelect";
import type { AudioChoice, AudioState } from "./audioState";

export function AudioPickers(props: { audio: AudioState; onBack(): void; onPick(choice: AudioChoice, id: string): void }) {
  const { t } = useLocale();
  const { audio, onPick } = props;
  return (
    <div class="overlay-audio-pickers">
      <button type="button" onClick={props.onBack}>
        {t.overlay.backToActions}
      </button>
      <DeviceSelect
        label={t.settings.dictationMicrophone}
        selectedId={audio.selection.dictation}
        options={audio.dictationMicrophones}
        onChange={(id) => onPick("dictation", id)}
      />
      <DeviceSelect
        label={t.overlay.meetingMicrophone}
        selectedId={audio.selection.microphone}
        options={audio.devices.microphones}
        onChange={(id) => onPick("microphone", id)}
      />
      <DeviceSelect
        label={t.meeting.meetingSound}
        selectedId={audio.selection.output}
        options={audio.devices.outputs}
        onChange={(id) => onPick("output", id)}
        output
      />
      <p>
        {audio.busy ? t.overlay.nextRecording : t.overlay.chooseDevice} {t.overlay.playbackHint}
      </p>
    </div>
  );
}
