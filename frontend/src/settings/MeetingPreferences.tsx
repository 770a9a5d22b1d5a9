// The "Meetings & calendars" preferences: what happens when a new audio device connects, and
// whether an open call in another window suggests a recording. Saved at once; stored changes made
// by the other window are read again.
import { useEffect, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { readCompanionPreferences, saveCompanionPreferences, type CompanionPreferences, type DeviceSwitch } from "../shared/companionNotices";
import { SettingsGroup, SettingsRow, ToggleSwitch } from "./SettingsBlocks";

const SWITCH_CHOICES: readonly DeviceSwitch[] = ["ask", "automatic", "off"];

export function MeetingPreferences() {
  const { t } = useLocale();
  const [prefs, setPrefs] = useState<CompanionPreferences>(() => readCompanionPreferences());
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    const reread = () => setPrefs(readCompanionPreferences());
    window.addEventListener("storage", reread);
    return () => window.removeEventListener("storage", reread);
  }, []);

  const save = (next: CompanionPreferences) => {
    try {
      saveCompanionPreferences(next);
      setPrefs(next);
      setFailed(false);
    } catch {
      setFailed(true);
    }
  };

  return (
    <SettingsGroup>
      <SettingsRow
        stack
        label={t.companion.behaviourLabel}
        description={t.companion.body}
        control={
          <div class="choice-segments" role="group" aria-label={t.companion.behaviourLabel}>
            {SWITCH_CHOICES.map((choice) => (
              <button key={choice} type="button" aria-pressed={prefs.deviceSwitch === choice} onClick={() => save({ ...prefs, deviceSwitch: choice })}>
                {t.companion[choice]}
              </button>
            ))}
          </div>
        }
        body={<p class="settings-footnote">{t.companion.footnote}</p>}
      />
      <SettingsRow
        label={t.companion.detectTitle}
        description={
          <>
            {t.companion.detectBody}
            {failed ? <span role="alert"> {t.common.couldNotSavePreference}</span> : null}
          </>
        }
        control={<ToggleSwitch checked={prefs.meetingDetection} label={t.companion.detectLabel} onChange={(on) => save({ ...prefs, meetingDetection: on })} />}
      />
    </SettingsGroup>
  );
}
