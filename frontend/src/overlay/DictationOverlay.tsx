// Interface of the overlay window: the floating microphone pill (idle until the main window sends
// a state).
import { useLocale } from "../i18n/LocaleProvider";
import { MicIcon } from "../shared/icons";

export default function DictationOverlay() {
  const { t } = useLocale();
  const style = { "--idle-size": "38px", "--idle-opacity": "1" } as Record<string, string>;
  return (
    <div class="overlay-pill-shell" style={style}>
      <div class="desktop-overlay idle" role="status" aria-label={t.overlay.idle} title={t.overlay.openQuickActions}>
        <span class="overlay-icon">
          <MicIcon size={16} />
        </span>
        <span class="overlay-text">{t.overlay.idle}</span>
        <span class="overlay-wave" aria-hidden="true">
          <i />
          <i />
          <i />
          <i />
          <i />
        </span>
      </div>
    </div>
  );
}
