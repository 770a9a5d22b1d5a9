// The "General" section: app language, start at login, usage statistics, the recordings kept on
// this computer, and replaying the guided setup.
import { useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { LanguageSelect } from "../i18n/LanguageSelect";
import { setUsageStatsEnabled, usageStatsEnabled } from "../analytics/analytics";
import { changeKeepingLocalAudio, deleteAllLocalAudio, readKeptMeetingAudio } from "../localAudio/retention";
import { useKeepingLocalAudio } from "../localAudio/useKeepingLocalAudio";
import { SettingsGroup, SettingsRow, SettingsSection, ToggleSwitch } from "./SettingsBlocks";

export interface GeneralSectionProps {
  startAtLogin: boolean;
  onStartAtLoginChange(on: boolean): void;
  onReplaySetup(): void;
}

type Deletion = { kind: "deleted"; count: number } | { kind: "none" } | { kind: "failed" } | null;

/** Deletes everything kept; failed when the delete threw or a kept meeting file is still listed. */
export async function deleteLocalRecordings(): Promise<Deletion> {
  try {
    const count = await deleteAllLocalAudio();
    if (readKeptMeetingAudio().length > 0) return { kind: "failed" };
    return count > 0 ? { kind: "deleted", count } : { kind: "none" };
  } catch {
    return { kind: "failed" };
  }
}

function UsageStatsRow() {
  const { t } = useLocale();
  // shown on until the stored choice has been read
  const [on, setOn] = useState(() => usageStatsEnabled());
  return (
    <SettingsRow
      label={t.settings.statsTitle}
      description={t.settings.statsBody}
      control={
        <ToggleSwitch
          checked={on}
          label={t.settings.statsTitle}
          onChange={(next) => {
            setUsageStatsEnabled(next);
            setOn(next);
          }}
        />
      }
    />
  );
}

function LocalRecordingRows() {
  const { t, p } = useLocale();
  const keeping = useKeepingLocalAudio();
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<Deletion>(null);

  const deleteNow = async () => {
    if (busy || !window.confirm(t.localAudio.deleteConfirm)) return;
    setBusy(true);
    setResult(await deleteLocalRecordings());
    setBusy(false);
  };
  const outcome =
    result?.kind === "deleted"
      ? p(t.localAudio.deleted, result.count)
      : result?.kind === "none"
        ? t.localAudio.deletedNone
        : result?.kind === "failed"
          ? t.localAudio.deleteFailed
          : "";
  return (
    <>
      <SettingsRow
        label={t.localAudio.title}
        description={keeping ? t.localAudio.body : t.localAudio.bodyOff}
        control={<ToggleSwitch checked={keeping} label={t.localAudio.title} onChange={(on) => void changeKeepingLocalAudio(on).catch(() => 0)} />}
      />
      <SettingsRow
        label={t.localAudio.deleteTitle}
        description={outcome ? <span role={result?.kind === "failed" ? "alert" : "status"}>{outcome}</span> : t.localAudio.deleteBody}
        control={
          <button type="button" class="secondary danger" disabled={busy} onClick={() => void deleteNow()}>
            {busy ? t.localAudio.deleting : t.localAudio.deleteNow}
          </button>
        }
      />
    </>
  );
}

export function GeneralSection(props: GeneralSectionProps) {
  const { t } = useLocale();
  return (
    <SettingsSection id="language-settings" title={t.settingsPage.general}>
      <SettingsGroup>
        <SettingsRow label={t.language.title} description={t.language.body} control={<LanguageSelect />} />
        <SettingsRow
          label={t.settings.startAtLoginTitle}
          description={t.settings.startAtLoginBody}
          control={<ToggleSwitch checked={props.startAtLogin} label={t.settings.startAtLoginTitle} onChange={props.onStartAtLoginChange} />}
        />
        <UsageStatsRow />
        <LocalRecordingRows />
        <SettingsRow
          label={t.settings.setupTitle}
          description={t.settings.setupBody}
          control={
            <button type="button" class="secondary" onClick={props.onReplaySetup}>
              {t.settings.replaySetup}
            </button>
          }
        />
      </SettingsGroup>
    </SettingsSection>
  );
}
