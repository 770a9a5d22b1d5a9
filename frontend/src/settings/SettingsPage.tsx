// The settings view: every preference of the program in eight sections, with a navigation column
// that follows the scroll position. Panels owned by other screens are placed through ./panels.
import "./SettingsPage.css";
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { ChevronDownIcon } from "../shared/icons";
import { OverlaySettingsPanel } from "../overlay/OverlaySettingsPanel";
import type { OverlayController } from "../overlay/mainWindowSide";
import { SETTINGS_SECTIONS, trackActiveSection, type ActiveSectionTracker, type SettingsSectionId } from "./activeSection";
import { scrollBehavior } from "./openAt";
import { SettingsGroup, SettingsRow, SettingsSection } from "./SettingsBlocks";
import { DictationSection, type DictationSectionProps } from "./DictationSection";
import { GeneralSection, type GeneralSectionProps } from "./GeneralSection";
import { MeetingPreferences } from "./MeetingPreferences";
import { InvitePanel } from "./InvitePanel";
import { HistorySyncSettings } from "./HistorySyncSettings";
import { AiConnectionsSlot, CalendarPanelSlot, UpdatePanelSlot, type UpdatePanelInputs } from "./panels";

export interface SettingsPageProps extends DictationSectionProps, GeneralSectionProps {
  userId: string | null;
  email: string;
  overlay: Pick<OverlayController, "hideOverlay" | "reshowOverlay">;
  update: UpdatePanelInputs;
}

const ADVANCED: SettingsSectionId = "advanced-settings";

function useActiveSection(): [string, (id: string) => void] {
  const [active, setActive] = useState<string>(SETTINGS_SECTIONS[0].id);
  const tracker = useRef<ActiveSectionTracker | null>(null);
  useEffect(() => {
    const ids = SETTINGS_SECTIONS.map((section) => section.id);
    const created = trackActiveSection({
      ids,
      top: (id) => document.getElementById(id)?.getBoundingClientRect().top,
      onChange: setActive,
    });
    tracker.current = created;
    return () => created.dispose();
  }, []);
  return [active, (id) => tracker.current?.pin(id)];
}

function SettingsNav(props: { active: string; onChoose(id: SettingsSectionId): void }) {
  const { t } = useLocale();
  return (
    <nav class="settings-nav" aria-label={t.settingsPage.navLabel}>
      {SETTINGS_SECTIONS.map((section) => (
        <button
          key={section.id}
          type="button"
          aria-current={props.active === section.id ? "true" : undefined}
          onClick={() => props.onChoose(section.id)}
        >
          {t.settingsPage[section.label]}
        </button>
      ))}
    </nav>
  );
}

function AdvancedSection(props: { children?: ComponentChildren }) {
  const { t } = useLocale();
  return (
    <section id={ADVANCED} class="settings-section settings-advanced" tabIndex={-1} aria-label={t.settingsPage.advanced}>
      <details class="settings-advanced-details">
        <summary>
          <span class="settings-advanced-heading">
            <h2 class="settings-section-title">{t.settingsPage.advanced}</h2>
            <span class="settings-row-description">{t.settingsPage.advancedSummary}</span>
          </span>
          <ChevronDownIcon size={16} class="chevron" />
        </summary>
        <div class="settings-advanced-body">{props.children}</div>
      </details>
    </section>
  );
}

export function SettingsPage(props: SettingsPageProps) {
  const { t } = useLocale();
  const [active, pin] = useActiveSection();
  const { userId, email } = props;

  const choose = (id: SettingsSectionId) => {
    pin(id);
    const element = document.getElementById(id);
    if (!element) return;
    const details = element.querySelector<HTMLDetailsElement>(":scope > details");
    if (id === ADVANCED && details && !details.open) details.open = true;
    element.scrollIntoView({ block: "start", behavior: scrollBehavior() });
    element.focus({ preventScroll: true });
  };

  return (
    <div class="settings-page settings-scope">
      <div class="settings-sections">
        <SettingsSection id="account-settings" title={t.settingsPage.account}>
          <SettingsGroup>
            <SettingsRow label={email} />
          </SettingsGroup>
        </SettingsSection>
        <DictationSection shortcuts={props.shortcuts} shortcutControl={props.shortcutControl} devices={props.devices} />
        <SettingsSection id="overlay-settings" title={t.settingsPage.overlay}>
          <OverlaySettingsPanel controller={props.overlay} />
        </SettingsSection>
        <SettingsSection id="meeting-settings" title={t.settingsPage.meetings}>
          <MeetingPreferences />
          <div id="calendar-connections" class="settings-calendar-connections" tabIndex={-1}>
            {userId ? <CalendarPanelSlot key={email} userId={userId} email={email} /> : null}
          </div>
        </SettingsSection>
        <GeneralSection startAtLogin={props.startAtLogin} onStartAtLoginChange={props.onStartAtLoginChange} onReplaySetup={props.onReplaySetup} />
        <SettingsSection id="invite-settings" title={t.settingsPage.invite}>
          {userId ? <InvitePanel key={email} /> : null}
        </SettingsSection>
        <SettingsSection id="app-updates" title={t.settingsPage.updates}>
          <UpdatePanelSlot {...props.update} />
        </SettingsSection>
        <AdvancedSection>{userId ? <AiConnectionsSlot key={userId} userId={userId} email={email} historySync={<HistorySyncSettings userId={userId} />} /> : null}</AdvancedSection>
      </div>
      <SettingsNav active={active} onChoose={choose} />
    </div>
  );
}
