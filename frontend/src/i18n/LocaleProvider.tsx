// Owns the UI language of one window: publishes the current bundle to the interface, keeps the
// module-level copy, follows stored changes made in the other window and tells the caller (the
// main window's tray) about every new bundle. A language whose table is not loaded yet is fetched
// first: the window keeps showing the previous language until it arrives, and on the first render
// shows nothing until the table of its language is there.
import { createContext, type ComponentChildren } from "preact";
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from "preact/hooks";
import {
  LANGUAGE_PREFERENCE_KEY,
  currentBundle,
  effectiveLanguage,
  loadTextTable,
  loadedTextTable,
  makeLocaleBundle,
  readLanguagePreference,
  setCurrentBundle,
  storeLanguagePreference,
  type LanguagePreference,
  type LocaleBundle,
} from "./locale";
import { onTextTableLoaded } from "./tables";
import { PAGE_EVENTS } from "../shared/events";

export interface LocaleContextValue extends LocaleBundle {
  preference: LanguagePreference;
  setPreference: (preference: LanguagePreference) => void;
}

const LocaleContext = createContext<LocaleContextValue | null>(null);

interface State {
  preference: LanguagePreference;
  /** Null only before the first table arrived. */
  bundle: LocaleBundle | null;
  /** Counts arrivals of other tables, so that stored texts of those languages are shown again. */
  tables: number;
}

/** The bundle of the preference's language when its table is loaded. */
function loadedBundle(preference: LanguagePreference): LocaleBundle | null {
  const code = effectiveLanguage(preference);
  return loadedTextTable(code) ? makeLocaleBundle(code) : null;
}

/** Starts fetching the table of the stored preference's language, before the interface renders. */
export function preloadLanguage(): void {
  loadTextTable(effectiveLanguage(readLanguagePreference())).catch(() => {
    // The provider asks again and reports it.
  });
}

export function LocaleProvider(props: { onLocaleChange?: (bundle: LocaleBundle) => void; children?: ComponentChildren }) {
  const [state, setState] = useState<State>(() => {
    const preference = readLanguagePreference();
    return { preference, bundle: loadedBundle(preference), tables: 0 };
  });
  // Code that runs during this render (and after it) already sees the bundle being rendered.
  if (state.bundle) setCurrentBundle(state.bundle);

  // Each request gets a number; a table that arrives after a newer request is not applied.
  const latest = useRef(0);
  const current = useRef(state);
  current.current = state;
  const show = (bundle: LocaleBundle, preference?: LanguagePreference) => {
    // The same language with the same tag keeps its bundle: nothing changed to report.
    const shown = current.current.bundle;
    const next = shown && shown.locale === bundle.locale && shown.tag === bundle.tag ? shown : bundle;
    setCurrentBundle(next);
    setState((previous) => ({ ...previous, preference: preference ?? previous.preference, bundle: next }));
  };
  const apply = useCallback((preference: LanguagePreference) => {
    const ticket = ++latest.current;
    const ready = loadedBundle(preference);
    if (ready) {
      show(ready, preference);
      return;
    }
    setState((previous) => (previous.preference === preference ? previous : { ...previous, preference }));
    const code = effectiveLanguage(preference);
    loadTextTable(code).then(
      () => {
        if (ticket === latest.current) show(makeLocaleBundle(code));
      },
      (error: unknown) => {
        console.error(`[Parlune] the ${code} texts could not be loaded:`, error);
        if (ticket !== latest.current) return;
        // A window that has shown nothing yet shows English rather than stay empty.
        setState((previous) => (previous.bundle ? previous : { ...previous, bundle: makeLocaleBundle("en", "en") }));
      },
    );
  }, []);

  useEffect(() => {
    if (!state.bundle) apply(state.preference);
    // Only the first render can lack a bundle.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const { onLocaleChange } = props;
  useEffect(() => {
    if (!state.bundle) return;
    document.documentElement.lang = state.bundle.locale;
    try {
      onLocaleChange?.(state.bundle);
    } catch (error) {
      console.error("[Parlune] locale change callback failed:", error);
    }
    window.dispatchEvent(new Event(PAGE_EVENTS.localeChanged));
    // Only a new bundle counts as a change; a new callback identity does not.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state.bundle]);

  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key !== null && event.key !== LANGUAGE_PREFERENCE_KEY) return;
      const preference = readLanguagePreference();
      const { preference: shown, bundle } = current.current;
      if (shown === preference && bundle?.locale === effectiveLanguage(preference)) return;
      apply(preference);
    };
    const onLanguageChange = () => apply(current.current.preference);
    const stopTables = onTextTableLoaded(() => setState((previous) => ({ ...previous, tables: previous.tables + 1 })));
    window.addEventListener("storage", onStorage);
    window.addEventListener("languagechange", onLanguageChange);
    return () => {
      stopTables();
      window.removeEventListener("storage", onStorage);
      window.removeEventListener("languagechange", onLanguageChange);
    };
  }, [apply]);

  const setPreference = useCallback(
    (preference: LanguagePreference) => {
      storeLanguagePreference(preference);
      apply(preference);
    },
    [apply],
  );

  // one value per bundle, preference and arrival of a table: a render of the provider alone does
  // not make every text of the window render again
  const value = useMemo<LocaleContextValue | null>(
    () => (state.bundle ? { ...state.bundle, preference: state.preference, setPreference } : null),
    [state.bundle, state.preference, state.tables, setPreference],
  );
  if (!value) return null;
  return <LocaleContext.Provider value={value}>{props.children}</LocaleContext.Provider>;
}

/** The current bundle with the preference; outside a provider the module's bundle and "system". */
export function useLocale(): LocaleContextValue {
  const value = useContext(LocaleContext);
  return value ?? { ...currentBundle, preference: "system", setPreference: () => {} };
}
