// The language picker: "System default (…)" and then every UI language by its native name.
import { useLocale } from "./LocaleProvider";
import { LANGUAGE_NATIVE_NAMES, SUPPORTED_LANGUAGES, isLanguageCode, resolveSystemLanguage } from "./locale";

export function LanguageSelect(props: { compact?: boolean }) {
  const { t, f, preference, setPreference } = useLocale();
  const label = t.language.label;
  const systemLabel = f(t.language.system, { language: LANGUAGE_NATIVE_NAMES[resolveSystemLanguage()] });
  const select = (
    <select
      aria-label={label}
      value={preference}
      onChange={(event) => {
        const value = (event.currentTarget as HTMLSelectElement).value;
        setPreference(isLanguageCode(value) ? value : "system");
      }}
    >
      <option value="system">{systemLabel}</option>
      {SUPPORTED_LANGUAGES.map((code) => (
        <option key={code} value={code} lang={code}>
          {LANGUAGE_NATIVE_NAMES[code]}
        </option>
      ))}
    </select>
  );
  if (!props.compact) {
    return (
      <label class="language-select">
        <span class="visually-hidden">{label}</span>
        {select}
      </label>
    );
  }
  // A narrow column: the chosen language is shown as text that wraps, with the real list over it
  // (transparent), so no label is ever cut.
  return (
    <label class="language-select compact">
      <GlobeIcon />
      <span class="visually-hidden">{label}</span>
      <span class="language-select-box">
        <span class="language-select-value" aria-hidden="true">
          {isLanguageCode(preference) ? LANGUAGE_NATIVE_NAMES[preference] : systemLabel}
        </span>
        <ChevronIcon />
        {select}
      </span>
    </label>
  );
}

function GlobeIcon() {
  return (
    <svg width="15" height="15" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" aria-hidden="true">
      <circle cx="12" cy="12" r="10" />
      <path d="M2 12h20" />
      <path d="M12 2a15 15 0 0 1 0 20a15 15 0 0 1 0-20" />
    </svg>
  );
}

function ChevronIcon() {
  return (
    <svg class="language-select-chevron" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" aria-hidden="true">
      <path d="m6 9 6 6 6-6" />
    </svg>
  );
}
