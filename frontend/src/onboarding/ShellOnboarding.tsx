// The main window's onboarding: the flow fed from the shell's dictation controller, shortcut
// registrar and device choices.
import { useLocale } from "../i18n/LocaleProvider";
import { resolveUiMessage } from "../errors/translate";
import { audioDevices, useDeviceStore } from "../audio/deviceStore";
import type { ControllerView, DictationController } from "../dictation/controller";
import type { RegistrarView, ShortcutRegistrar } from "../shortcuts/registrar";
import { OnboardingFlow } from "./OnboardingFlow";

export interface ShellOnboardingProps {
  userId: string | null;
  email: string;
  registrar: ShortcutRegistrar;
  shortcuts: RegistrarView;
  controller: DictationController;
  view: ControllerView;
  setRealAppTest(active: boolean): void;
  onComplete(): void;
}

export function ShellOnboarding(props: ShellOnboardingProps) {
  const { t } = useLocale();
  const devices = useDeviceStore(audioDevices);
  const pushToTalk = props.shortcuts.pushToTalk;
  return (
    <OnboardingFlow
      userId={props.userId}
      email={props.email}
      microphoneId={devices.selection.dictation}
      onMicrophoneChange={(id) => audioDevices.choose("dictation", id)}
      pushToTalk={{ accelerator: pushToTalk.accelerator, ready: pushToTalk.ready, error: resolveUiMessage(pushToTalk.error, t) }}
      onShortcutChange={(accelerator) => props.registrar.setAccelerator("pushToTalk", accelerator)}
      onShortcutRecording={(recording) => props.registrar.setRecording(recording)}
      dictation={{ state: props.view.state, message: resolveUiMessage(props.view.message, t), lastText: props.view.lastText }}
      prepareTest={() => props.controller.resetDictation()}
      onRealAppTest={props.setRealAppTest}
      onComplete={props.onComplete}
    />
  );
}
