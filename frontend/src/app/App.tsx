// The main window's application: sidebar navigation, top bar and the page area.
import "./App.css";
import { useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { LanguageSelect } from "../i18n/LanguageSelect";
import { FeedbackIcon, LibraryIcon, MicIcon, SettingsIcon, ShieldIcon, SignOutIcon } from "../shared/icons";
import { useAuthSession } from "../auth/useAuthSession";
import { SignInScreen } from "../auth/SignInScreen";
import { useDictationServices } from "../dictation/services";
import { useDesktopShell } from "./desktopShell";
import { useAudioDevices } from "../audio/useAudioDevices";
import { CompanionAudioProvider } from "../companion/CompanionAudioProvider";

type Page = "capture" | "library" | "feedback" | "settings";

export default function App() {
  const { t } = useLocale();
  const auth = useAuthSession();
  const [page, setPage] = useState<Page>("capture");
  useDictationServices(auth.session?.user.id);
  const active = !auth.loading && auth.session !== null;
  useDesktopShell(active);
  const audio = useAudioDevices(active);
  if (auth.loading) return null;
  if (!auth.session) return <SignInScreen auth={auth} />;
  const nav: { page: Page; label: string; icon: typeof MicIcon }[] = [
    { page: "capture", label: t.shell.navCapture, icon: MicIcon },
    { page: "library", label: t.shell.navLibrary, icon: LibraryIcon },
    { page: "feedback", label: t.shell.navFeedback, icon: FeedbackIcon },
    { page: "settings", label: t.shell.navSettings, icon: SettingsIcon },
  ];
  const eyebrow = {
    capture: t.shell.eyebrowCapture,
    library: t.shell.eyebrowLibrary,
    feedback: t.shell.eyebrowFeedback,
    settings: t.shell.eyebrowSettings,
  }[page];
  const title = {
    capture: t.shell.titleCapture,
    library: t.shell.titleLibrary,
    feedback: t.shell.titleFeedback,
    settings: t.shell.titleSettings,
  }[page];
  return (
    <div class="app-shell">
      <CompanionAudioProvider
        ready={active}
        loading={audio.loading}
        devices={audio.devices}
        dictationMicrophones={audio.dictationMicrophones}
        selection={audio.selection}
        busy={false}
        refresh={audio.refresh}
        select={audio.select}
      />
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
              key={item.page}
              class={item.page === page ? "nav-item active" : "nav-item"}
              aria-current={item.page === page ? "page" : undefined}
              title={item.label}
              onClick={() => setPage(item.page)}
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
            <p>{t.shell.privacyBody}</p>
          </div>
        </div>
      </aside>
      <main class="main">
        <header class="topbar">
          <div>
            <div class="eyebrow">{eyebrow}</div>
            <h1>{title}</h1>
          </div>
          <div class="status-cluster">
            <span class="status-pill">
              <span class="status-dot" />
              {t.status.ready}
            </span>
            <button
              type="button"
              class="icon-button"
              aria-label={t.shell.signOut}
              title={t.shell.signOut}
              onClick={() => void auth.signOut().catch(() => {})}
            >
              <SignOutIcon size={17} />
            </button>
          </div>
        </header>
        {page === "capture" ? (
          <>
            <div class="mode-switch" role="tablist" aria-label={t.capture.modeLabel}>
              <button type="button" role="tab" aria-selected="true" class="selected">{t.capture.modeDictate}</button>
              <button type="button" role="tab" aria-selected="false">{t.capture.modeMeeting}</button>
              <button type="button" role="tab" aria-selected="false">{t.capture.modeUpload}</button>
            </div>
            <section class="capture-card">
              <div class="capture-copy">
                <span class="feature-chip">{t.capture.chip}</span>
                <h2>
                  {t.capture.titleLine1}
                  <br />
                  {t.capture.titleLine2}
                </h2>
                <p>{t.capture.body}</p>
              </div>
              <div class="orb-wrap">
                <button type="button" class="capture-orb" aria-label={t.capture.startDictation}>
                  <MicIcon size={38} />
                </button>
                <p class="orb-hint">{t.capture.holdHint}</p>
              </div>
            </section>
          </>
        ) : (
          <section class="surface-panel">
            <div class="empty-state">{title}</div>
          </section>
        )}
      </main>
    </div>
  );
}
