// The settings section for the floating microphone icon. It re-reads the stored preferences on
// every change (also those made in the overlay window: moving or hiding it there shows up here).
import { useEffect, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { MicIcon } from "../shared/icons";
import type { OverlayController } from "./mainWindowSide";
import {
  DEFAULT_OVERLAY_PREFERENCES,
  OVERLAY_PREFERENCES_KEY,
  readOverlayPreferences,
  saveOverlayPreferences,
  type OverlayPreferences,
} from "./preferences";
import { PAGE_EVENTS } from "../shared/events";

/** The stored preferences, read again whenever this window or the overlay window saved them. */
function useStoredPreferences(): [OverlayPreferences, (next: OverlayPreferences) => void] {
  const [prefs, setPrefs] = useState<OverlayPreferences>(() => readOverlayPreferences());
  useEffect(() => {
    const reread = (event: Event) => {
      if (event.type === "storage" && (event as StorageEvent).key !== null && (event as StorageEvent).key !== OVERLAY_PREFERENCES_KEY) return;
      setPrefs(readOverlayPreferences());
    };
    window.addEventListener("storage", reread);
    window.addEventListener(PAGE_EVENTS.overlayPreferencesChanged, reread);
    return () => {
      window.removeEventListener("storage", reread);
      window.removeEventListener(PAGE_EVENTS.overlayPreferencesChanged, reread);
    };
  }, []);
  return [prefs, setPrefs];
}

interface SliderProps {
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  shown: string;
  onChange(value: number): void;
}

function SliderRow(props: SliderProps) {
  return (
    <label class="settings-row">
      <strong>{props.label}</strong>
      <input
        type="range"
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        onInput={(event) => props.onChange(Number((event.currentTarget as HTMLInputElement).value))}
      />
      <span>{props.shown}</span>
    </label>
  );
}

function AppearanceRow(props: { prefs: OverlayPreferences; save(next: OverlayPreferences): boolean }) {
  const { t } = useLocale();
  const { prefs, save } = props;
  const previewSize = Math.min(prefs.size, 40);
  return (
    <div class="settings-row">
      <div>
        <strong>{t.settingsPage.overlayAppearance}</strong>
        {prefs.appearance === "dot" ? <p>{t.overlaySettings.dotHint}</p> : null}
      </div>
      <span class="overlay-preview" aria-hidden="true" style={{ opacity: prefs.opacity }}>
        {prefs.appearance === "dot" ? (
          <span class="overlay-preview-dot" style={{ width: "12px", height: "12px" }} />
        ) : (
          <span class="overlay-preview-circle" style={{ width: `${previewSize}px`, height: `${previewSize}px` }}>
            <MicIcon size={Math.round(previewSize * 0.44)} />
          </span>
        )}
      </span>
      <div class="choice-segments">
        <button type="button" aria-pressed={prefs.appearance === "microphone"} onClick={() => save({ ...prefs, appearance: "microphone" })}>
          {t.overlaySettings.microphone}
        </button>
        <button type="button" aria-pressed={prefs.appearance === "dot"} onClick={() => save({ ...prefs, appearance: "dot" })}>
          {t.overlaySettings.dot}
        </button>
      </div>
    </div>
  );
}

export function OverlaySettingsPanel(props: { controller: Pick<OverlayController, "hideOverlay" | "reshowOverlay"> }) {
  const controller = props.controller;
  const { t, f } = useLocale();
  const [prefs, setPrefs] = useStoredPreferences();
  const [error, setError] = useState("");

  const save = (next: OverlayPreferences): boolean => {
    try {
      setPrefs(saveOverlayPreferences(next));
      setError("");
      return true;
    } catch {
      setError(t.common.couldNotSavePreferences);
      return false;
    }
  };
  const setVisible = async (visible: boolean) => {
    if (!save({ ...prefs, hidden: !visible })) return;
    const ok = visible ? await controller.reshowOverlay() : await controller.hideOverlay(0);
    if (!ok) setError(t.overlaySettings.showFailed);
  };
  const transparency = Math.round((1 - prefs.opacity) * 100);
  const sliders: SliderProps[] = [
    ...(prefs.appearance === "microphone"
      ? [{ label: t.settingsPage.overlaySize, min: 28, max: 72, step: 2, value: prefs.size, shown: f(t.overlaySettings.size, { size: prefs.size }), onChange: (size: number) => save({ ...prefs, size }) }]
      : []),
    { label: t.overlaySettings.transparency, min: 0, max: 80, step: 5, value: transparency, shown: `${transparency}%`, onChange: (value) => save({ ...prefs, opacity: 1 - value / 100 }) },
    { label: t.overlaySettings.horizontal, min: 0, max: 100, step: 1, value: prefs.x, shown: f(t.overlaySettings.horizontalValue, { value: Math.round(prefs.x) }), onChange: (x) => save({ ...prefs, x }) },
    { label: t.overlaySettings.vertical, min: 0, max: 100, step: 1, value: prefs.y, shown: f(t.overlaySettings.verticalValue, { value: Math.round(prefs.y) }), onChange: (y) => save({ ...prefs, y }) },
  ];

  return (
    <div class="settings-panel overlay-settings">
      <div class="settings-row">
        <div>
          <strong>{t.settingsPage.overlayShow}</strong>
          {prefs.hidden ? (
            <p>
              {t.overlaySettings.hiddenTitle} {t.overlaySettings.hiddenBody}
            </p>
          ) : null}
        </div>
        <button
          type="button"
          role="switch"
          class="switch"
          aria-checked={!prefs.hidden}
          aria-label={t.settingsPage.overlayShow}
          onClick={() => void setVisible(prefs.hidden)}
        >
          <span />
        </button>
      </div>
      <AppearanceRow prefs={prefs} save={save} />
      {sliders.map((slider) => (
        <SliderRow key={slider.label} {...slider} />
      ))}
      <div class="settings-row">
        <button
          type="button"
          class="secondary-button"
          onClick={() => {
            if (save({ ...DEFAULT_OVERLAY_PREFERENCES })) void controller.reshowOverlay();
          }}
        >
          {t.overlaySettings.reset}
        </button>
      </div>
      {error ? <p role="alert">{error}</p> : null}
      <p class="settings-footnote">
        {t.overlaySettings.body} {t.overlaySettings.rightClick}
      </p>
    </div>
  );
}
