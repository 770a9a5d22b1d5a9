// The sign-in screen: Apple, Google or an e-mail link; failures as plain text in the current
// language. A build without an account service says so instead of failing on a click.
import { useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { LanguageSelect } from "../i18n/LanguageSelect";
import { MicIcon } from "../shared/icons";
import { backendConfigured } from "../backend/client";
import { failureText, shownFailure } from "./callback";
import type { AuthSession } from "./useAuthSession";

export function SignInScreen({ auth, configured = backendConfigured() }: { auth: AuthSession; configured?: boolean }) {
  const { t } = useLocale();
  const [email, setEmail] = useState("");
  const [linkSent, setLinkSent] = useState(false);
  const run = (operation: () => Promise<void>, onDone?: () => void) => {
    operation().then(onDone, (error: unknown) => auth.setError(failureText(error)));
  };
  return (
    <div class="auth-shell">
      <section class="auth-card">
        <div class="brand-lockup">
          <span class="brand-mark">
            <MicIcon size={17} />
          </span>
          <span class="brand-name">Parlune</span>
          <LanguageSelect compact />
        </div>
        <span class="feature-chip">{t.auth.chip}</span>
        <h1>{t.auth.title}</h1>
        <p>{t.auth.body}</p>
        {configured ? null : (
          <p class="auth-notice" role="note">
            {t.auth.notConfigured}
          </p>
        )}
        <button type="button" class="apple" disabled={!configured} onClick={() => run(auth.signInWithApple)}>
          <AppleLogo /> {t.auth.apple}
        </button>
        <button type="button" class="google" disabled={!configured} onClick={() => run(auth.signInWithGoogle)}>
          <GoogleLogo /> {t.auth.google}
        </button>
        <div class="auth-divider">{t.auth.divider}</div>
        <form
          class="auth-email"
          onSubmit={(event) => {
            event.preventDefault();
            if (!configured) return;
            run(
              () => auth.sendMagicLink(email),
              () => setLinkSent(true),
            );
          }}
        >
          <input
            type="email"
            required
            disabled={!configured}
            autocomplete="email"
            value={email}
            placeholder={t.auth.emailPlaceholder}
            onInput={(event) => setEmail((event.currentTarget as HTMLInputElement).value)}
          />
          <button type="submit" disabled={!configured}>
            {t.auth.sendLink}
          </button>
        </form>
        {linkSent ? <p class="auth-success">{t.auth.linkSent}</p> : null}
        {auth.error !== "" ? (
          <p class="auth-error" role="alert">
            {shownFailure(auth.error, t)}
          </p>
        ) : null}
        <p class="auth-footnote">{t.auth.footnote}</p>
      </section>
    </div>
  );
}

function AppleLogo() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">
      <path d="M16.4 12.6c0-2.4 2-3.6 2.1-3.7-1.1-1.7-2.9-1.9-3.5-1.9-1.5-.2-2.9.9-3.7.9-.8 0-1.9-.9-3.2-.8-1.6 0-3.1 1-4 2.4-1.7 3-.4 7.4 1.2 9.8.8 1.2 1.8 2.5 3 2.4 1.2 0 1.7-.8 3.1-.8 1.5 0 1.9.8 3.2.8 1.3 0 2.1-1.2 2.9-2.4.9-1.4 1.3-2.7 1.3-2.8-.1 0-2.5-1-2.4-3.9ZM14 5.5c.7-.8 1.1-1.9 1-3-1 0-2.1.7-2.8 1.5-.6.7-1.2 1.8-1 2.9 1 .1 2.1-.6 2.8-1.4Z" />
    </svg>
  );
}

function GoogleLogo() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" aria-hidden="true">
      <path fill="#4285F4" d="M22.5 12.3c0-.8-.1-1.5-.2-2.3H12v4.3h5.9a5 5 0 0 1-2.2 3.3v2.7h3.5c2.1-1.9 3.3-4.7 3.3-8Z" />
      <path fill="#34A853" d="M12 23c3 0 5.5-1 7.3-2.7l-3.5-2.7c-1 .7-2.3 1.1-3.8 1.1-2.9 0-5.4-2-6.3-4.7H2.1v2.8A11 11 0 0 0 12 23Z" />
      <path fill="#FBBC05" d="M5.7 14a6.6 6.6 0 0 1 0-4.2V7H2.1a11 11 0 0 0 0 9.9L5.7 14Z" />
      <path fill="#EA4335" d="M12 5.4c1.6 0 3.1.6 4.2 1.7l3.2-3.2A11 11 0 0 0 2.1 7l3.6 2.8c.9-2.6 3.4-4.4 6.3-4.4Z" />
    </svg>
  );
}
