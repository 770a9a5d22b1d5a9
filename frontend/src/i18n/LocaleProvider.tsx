// Owns the UI language of one window: publishes the current bundle to the interface, keeps the
// module-level copy, follows stored changes made in the other window and tells the caller (the
// main window's tray) about every new bundle.
import { createContext, type ComponentChildren } from "preact";
import { useCallback, useContext, useEffect, useState } from "preact/hooks";
import {
  LANGUAGE_PREFERENCE_KEY,
  LOCALE_CHANGED_EVENT,
  currentBundle,
  effectiveLanguage,
  makeLocaleBundle,
  readLanguagePreference,
  setCurrentBundle,
  storeLanguagePreference,
  type LanguagePreference,
  type LocaleBundle,
} from "./locale";

export interface LocaleContextValue extends LocaleBundle {
  preference: LanguagePreference;
  setPreference: (preference: LanguagePreference) => void;
}

const LocaleContext = createContext<LocaleContextValue | null>(null);

interface State {
  preference: LanguagePreference;
  bundle: LocaleBundle;
}

function stateFor(preference: LanguagePreference): State {
  return { preference, bundle: makeLocaleBundle(effectiveLanguage(preference)) };
}

export function LocaleProvider(props: { onLocaleChange?: (bundle: LocaleBundle) => void; children?: ComponentChildren }) {
  const [state, setState] = useState<State>(() => stateFor(readLanguagePreference()));
  // Code that runs during this render (and after it) already sees the bundle being rendered.
  setCurrentBundle(state.bundle);

  const { onLocaleChange } = props;
  useEffect(() => {
    document.documentElement.lang = state.bundle.locale;
    try {
      onLocaleChange?.(state.bundle);
    } catch (error) {
      console.error("[Parlune] locale change callback failed:", error);
    }
    window.dispatchEvent(new Event(LOCALE_CHANGED_EVENT));
    // Only a new bundle counts as a change; a new callback identity does not.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state.bundle]);

  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key !== null && event.key !== LANGUAGE_PREFERENCE_KEY) return;
      const preference = readLanguagePreference();
      setState((previous) =>
        previous.preference === preference && previous.bundle.locale === effectiveLanguage(preference)
          ? previous
          : stateFor(preference),
      );
    };
    const onLanguageChange = () => setState((previous) => stateFor(previous.preference));
    window.addEventListener("storage", onStorage);
    window.addEventListener("languagechange", onLanguageChange);
    return () => {
      window.removeEventListener("storage", onStorage);
      window.removeEventListener("languagechange", onLanguageChange);
    };
  }, []);

  const setPreference = useCallback((preference: LanguagePreference) => {
    storeLanguagePreference(preference);
    const next = stateFor(preference);
    setCurrentBundle(next.bundle);
    setState(next);
  }, []);

  const value: LocaleContextValue = { ...state.bundle, preference: state.preference, setPreference };
  return <LocaleContext.Provider value={value}>{props.children}</LocaleContext.Provider>;
}

/** The current bundle with the preference; outside a provider the module's bundle and "system". */
export function useLocale(): LocaleContextValue {
  const value = useContext(LocaleContext);
  return value ?? { ...currentBundle, preference: "system", setPreference: () => {} };
}
