// What to add to the desktop's own key bindings where they are the road for the shortcuts over
// every window: the configuration lines of sway, Hyprland or river with the user's keys, ready to
// copy, or (GNOME and other desktops, bound in their settings) each command with its keys.
import { useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { formatText } from "../i18n/locale";
import type { UiTextTable } from "../i18n/tables";
import { CheckIcon, CopyIcon } from "../shared/icons";
import { copyText, type DesktopKeyBindings as Bindings } from "../platform/bridge";
import { localKeyLabels, type ShortcutSlot } from "../shortcuts/accelerator";
import { bindingDesktop, configurationLines, keyBindings, type BindingDesktop, type KeyBinding } from "../shortcuts/desktopBindings";

export interface DesktopKeyBindingsProps {
  bindings: Bindings;
  accelerators: Readonly<Record<ShortcutSlot, string>>;
}

function intro(desktop: BindingDesktop, t: UiTextTable): string {
  const s = t.settings;
  return { sway: s.keyBindingsSway, hyprland: s.keyBindingsHyprland, river: s.keyBindingsRiver, gnome: s.keyBindingsGnome, other: s.keyBindingsOther }[
    desktop
  ];
}

function rowLabel(binding: KeyBinding, accelerator: string, desktop: BindingDesktop, t: UiTextTable): string {
  const name = { pushToTalk: t.settingsPage.shortcutLabel, handsFree: t.settings.handsFreeLabel, pasteLast: t.settings.reinsertLabel }[binding.slot];
  const keys = localKeyLabels(accelerator, t).join("+");
  const text = binding.slot !== "pushToTalk" || desktop === "gnome" ? t.settings.keyBindingKeys : binding.onRelease ? t.settings.keyBindingRelease : t.settings.keyBindingPress;
  return formatText(text, { name, keys });
}

function CopyButton(props: { text: string; label: string }) {
  const { t } = useLocale();
  const [copied, setCopied] = useState(false);
  const copy = () => {
    copyText(props.text).then(
      () => setCopied(true),
      () => setCopied(false),
    );
  };
  return (
    <button type="button" class="secondary" aria-label={props.label} onClick={copy}>
      {copied ? <CheckIcon size={14} /> : <CopyIcon size={14} />} {copied ? t.common.copied : t.common.copy}
    </button>
  );
}

export function DesktopKeyBindings(props: DesktopKeyBindingsProps) {
  const { t } = useLocale();
  const desktop = bindingDesktop(props.bindings.desktop);
  const lines = configurationLines(desktop, props.bindings.program, props.accelerators);
  return (
    <div class="settings-key-bindings" data-desktop={desktop}>
      <strong>{t.settings.keyBindingsTitle}</strong>
      <span>{intro(desktop, t)}</span>
      {lines.length > 0 ? (
        <div class="settings-key-binding">
          <pre class="settings-key-binding-lines">{lines.join("\n")}</pre>
          <CopyButton text={`${lines.join("\n")}\n`} label={t.settings.keyBindingsTitle} />
        </div>
      ) : (
        keyBindings(desktop, props.bindings.program).map((binding) => {
          const label = rowLabel(binding, props.accelerators[binding.slot], desktop, t);
          return (
            <div class="settings-key-binding" key={binding.action}>
              <span>{label}</span>
              <code class="settings-key-binding-lines">{binding.command}</code>
              <CopyButton text={binding.command} label={label} />
            </div>
          );
        })
      )}
    </div>
  );
}
