// The "Dictation" section: the dictation microphone, the three shortcuts with their registration
// state, and filler-word removal.
import { useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { resolveUiMessage } from "../errors/translate";
import { DeviceSelect } from "../shared/DeviceSelect";
import { CheckIcon, RotateCcwIcon } from "../shared/icons";
import { useDesktopKeyBindings, useShortcutsOverX11Only } from "../platform/runtimePlatform";
import { ShortcutRecorder } from "../shortcuts/ShortcutRecorder";
import type { RegistrarView, ShortcutRegistrar, SlotView } from "../shortcuts/registrar";
import type { ShortcutSlot } from "../shortcuts/accelerator";
import { audioDevices, useDeviceStore, type AudioDeviceStore } from "../audio/deviceStore";
import { readFillerWordSetting, writeFillerWordSetting } from "../dictation/transcript";
import { SettingsGroup, SettingsRow, SettingsSection, ToggleSwitch } from "./SettingsBlocks";
import { DesktopKeyBindings } from "./DesktopKeyBindings";

export type ShortcutControl = Pick<ShortcutRegistrar, "setAccelerator" | "setRecording">;

export interface DictationSectionProps {
  shortcuts: RegistrarView;
  shortcutControl: ShortcutControl;
  devices?: AudioDeviceStore;
}

/** The slot's registration error as an alert, else "Shortcut is ready." when registered. */
function ShortcutState(props: { slot: SlotView }) {
  const { t } = useLocale();
  const error = resolveUiMessage(props.slot.error, t);
  if (error) return <p role="alert" class="settings-alert">{error}</p>;
  if (props.slot.ready) {
    return (
      <p class="settings-ready">
        <CheckIcon size={14} />
        {t.settings.shortcutReady}
      </p>
    );
  }
  return null;
}

function MicrophoneRow(props: { devices: AudioDeviceStore }) {
  const { t } = useLocale();
  const state = useDeviceStore(props.devices);
  return (
    <SettingsRow
      label={t.settings.dictationMicrophone}
      description={t.settingsPage.microphoneBody}
      control={
        <>
          <DeviceSelect
            label={t.settings.dictationMicrophone}
            selectedId={state.selection.dictation}
            options={state.dictationMicrophones}
            disabled={state.loading}
            onChange={(id) => props.devices.choose("dictation", id)}
          />
          <button
            type="button"
            class="secondary icon"
            aria-label={t.settingsPage.refreshDevices}
            title={t.settingsPage.refreshDevices}
            disabled={state.loading}
            onClick={() => void props.devices.refresh({ requestLabels: true }).catch(() => {})}
          >
            <RotateCcwIcon size={15} class={state.loading ? "spin" : undefined} />
          </button>
        </>
      }
    />
  );
}

function FillerWordsRow() {
  const { t } = useLocale();
  const [on, setOn] = useState(readFillerWordSetting);
  const [failed, setFailed] = useState(false);
  const change = (next: boolean) => {
    try {
      writeFillerWordSetting(next);
      setOn(next);
      setFailed(false);
    } catch {
      setFailed(true);
    }
  };
  return (
    <SettingsRow
      label={t.fillerWords.title}
      description={
        <>
          {t.fillerWords.body}
          {failed ? <span role="alert"> {t.common.couldNotSavePreference}</span> : null}
        </>
      }
      control={<ToggleSwitch checked={on} label={t.fillerWords.title} onChange={change} />}
    />
  );
}

/** One shortcut's recorder (it shows the label and description itself) and its registration state. */
function ShortcutRow(props: DictationSectionProps & { slot: ShortcutSlot; label: string; description?: string }) {
  const { slot, shortcutControl } = props;
  const view = props.shortcuts[slot];
  return (
    <div class="settings-row stack settings-shortcut">
      <ShortcutRecorder
        label={props.label}
        description={props.description}
        value={view.accelerator}
        onChange={(accelerator) => shortcutControl.setAccelerator(slot, accelerator)}
        onRecordingChange={(recording) => shortcutControl.setRecording(recording)}
        registration={{ ready: view.ready, refused: !!view.error }}
      />
      <ShortcutState slot={view} />
    </div>
  );
}

export function DictationSection(props: DictationSectionProps) {
  const { t } = useLocale();
  const x11Only = useShortcutsOverX11Only();
  const keyBindings = useDesktopKeyBindings();
  const accelerators = {
    pushToTalk: props.shortcuts.pushToTalk.accelerator,
    pasteLast: props.shortcuts.pasteLast.accelerator,
    handsFree: props.shortcuts.handsFree.accelerator,
  };
  return (
    <SettingsSection id="audio-settings" title={t.settingsPage.dictation}>
      <SettingsGroup
        footer={
          <>
            <span>{t.settings.shortcutBody}</span>
            {x11Only && <span class="settings-shortcut-session">{t.settings.shortcutX11Only}</span>}
            {keyBindings && <DesktopKeyBindings bindings={keyBindings} accelerators={accelerators} />}
            <span>{t.shortcut.help}</span>
          </>
        }
      >
        <MicrophoneRow devices={props.devices ?? audioDevices} />
        <ShortcutRow slot="pushToTalk" label={t.settingsPage.shortcutLabel} {...props} />
        <ShortcutRow slot="handsFree" label={t.settings.handsFreeLabel} description={t.settings.handsFreeBody} {...props} />
        <ShortcutRow slot="pasteLast" label={t.settings.reinsertLabel} description={t.settings.reinsertBody} {...props} />
        <FillerWordsRow />
      </SettingsGroup>
    </SettingsSection>
  );
}
