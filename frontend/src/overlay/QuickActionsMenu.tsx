// The quick-action menu of the pill: its header, then either the actions or the audio pickers.
import type { JSX } from "preact";
import { useLocale } from "../i18n/LocaleProvider";
import { CloseIcon, EyeOffIcon, HeadphonesIcon, MicIcon, MoveIcon, SpeakerIcon, WaveformIcon } from "../shared/icons";
import { localKeyLabels, readShortcut } from "../shortcuts/accelerator";
import { AudioPickers } from "./AudioPickers";
import type { OverlayPage } from "./useOverlayPage";

function MenuItem(props: { icon: JSX.Element; title: string; hint: string; onClick(): void; extra?: string }) {
  return (
    <button type="button" class={`overlay-menu-item${props.extra ?? ""}`} onClick={props.onClick}>
      <span class="overlay-brand">{props.icon}</span>
      <span>
        <strong>{props.title}</strong>
        <small>{props.hint}</small>
      </span>
    </button>
  );
}

function QuickActions(props: { page: OverlayPage }) {
  const { t, f } = useLocale();
  const { page } = props;
  const idle = page.state.state === "idle";
  const handsFreeKeys = localKeyLabels(readShortcut("handsFree"), t).join("+");
  return (
    <div class="overlay-actions">
      {idle ? (
        <MenuItem
          icon={<WaveformIcon size={16} />}
          title={t.overlay.handsFree}
          hint={f(t.overlay.handsFreeHint, { shortcut: handsFreeKeys })}
          onClick={() => page.sendAction("start-hands-free")}
        />
      ) : null}
      <MenuItem icon={<MicIcon size={16} />} title={t.overlay.openApp} hint={t.overlay.openAppHint} onClick={() => page.sendAction("open-app")} />
      <MenuItem icon={<SpeakerIcon size={16} />} title={t.overlay.audio} hint={t.overlay.audioHint} onClick={page.showAudio} />
      {idle ? (
        <MenuItem
          icon={<HeadphonesIcon size={16} />}
          title={t.overlay.meeting}
          hint={t.overlay.meetingHint}
          onClick={() => page.sendAction("start-meeting")}
          extra=" meeting-action overlay-meeting-action"
        />
      ) : null}
      <MenuItem icon={<MoveIcon size={16} />} title={t.overlay.move} hint={t.overlay.moveHint} onClick={page.startMoving} />
      <MenuItem icon={<EyeOffIcon size={16} />} title={t.overlay.hide} hint={t.overlay.hideHint} onClick={page.hideIcon} />
    </div>
  );
}

export function QuickActionsMenu(props: { page: OverlayPage }) {
  const { t } = useLocale();
  const { page } = props;
  return (
    <section class={page.audioOpen ? "overlay-menu overlay-audio-menu" : "overlay-menu"} aria-label={t.overlay.quickActions}>
      <header class="overlay-menu-header">
        <span class="overlay-brand">
          <MicIcon size={16} />
        </span>
        <span>
          <strong>Parlune</strong>
          <small>{t.overlay.readyWherever}</small>
        </span>
        <button type="button" aria-label={t.overlay.closeQuickActions} onClick={page.closeMenu}>
          <CloseIcon size={14} />
        </button>
      </header>
      {page.audioOpen ? <AudioPickers audio={page.audio} onBack={page.showActions} onPick={page.pick} /> : <QuickActions page={page} />}
    </section>
  );
}
