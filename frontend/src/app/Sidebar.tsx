// The main window's sidebar: the brand, the navigation between the four views, the language choice
// and the privacy note, which follows the keep-local-audio choice.
import { useLocale } from "../i18n/LocaleProvider";
import { LanguageSelect } from "../i18n/LanguageSelect";
import { useKeepingLocalAudio } from "../localAudio/useKeepingLocalAudio";
import { FeedbackIcon, LibraryIcon, MicIcon, SettingsIcon, ShieldIcon } from "../shared/icons";
import type { View } from "./useNavigation";

export interface SidebarProps {
  view: View;
  onNavigate(view: View): void;
}

export function Sidebar(props: SidebarProps) {
  const { t } = useLocale();
  const keepingLocalAudio = useKeepingLocalAudio();
  const nav: { view: View; label: string; icon: typeof MicIcon }[] = [
    { view: "capture", label: t.shell.navCapture, icon: MicIcon },
    { view: "library", label: t.shell.navLibrary, icon: LibraryIcon },
    { view: "feedback", label: t.shell.navFeedback, icon: FeedbackIcon },
    { view: "settings", label: t.shell.navSettings, icon: SettingsIcon },
  ];
  return (
    <aside class="sidebar">
      <div class="brand-lockup">
        <span class="brand-mark">
          <MicIcon size={17} />
        </span>
        <span class="brand-name">Parlune</span>
      </div>
      <nav class="nav" aria-label={t.shell.mainNavigation}>
        {nav.map((item) => (
          <button
            type="button"
            key={item.view}
            class={item.view === props.view ? "nav-item active" : "nav-item"}
            aria-current={item.view === props.view ? "page" : undefined}
            title={item.label}
            onClick={() => props.onNavigate(item.view)}
          >
            <item.icon size={18} />
            <span class="nav-label">{item.label}</span>
          </button>
        ))}
      </nav>
      <LanguageSelect compact />
      <div class="privacy-note">
        <ShieldIcon size={16} />
        <div>
          <strong>{t.shell.privacyTitle}</strong>
          <p>{keepingLocalAudio ? t.shell.privacyBody : t.shell.privacyBodyNoLocal}</p>
        </div>
      </div>
    </aside>
  );
}
