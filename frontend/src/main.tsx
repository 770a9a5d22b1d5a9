// Entry module of both windows: picks the interface by the window's label, prepares the document for
// it and renders it inside the locale provider. Each window loads exactly one interface module.
import "./styles/base.css";
import { render, type ComponentType } from "preact";
import { StrictMode, Suspense, lazy } from "preact/compat";
import { client } from "./bridge/client";
import { applyRootClasses, followWindowFocus, windowRole } from "./bootstrap/role";
import { LocaleProvider, preloadLanguage } from "./i18n/LocaleProvider";
import { setProgramTexts } from "./platform/bridge";
import { startShortcutsEarly } from "./app/startupShortcuts";

client();
const role = windowRole();
// The main window releases what an earlier page left registered and reserves its shortcuts from
// what is stored first; its interface module is loaded once those answers are in.
const shortcutsFirst = role === "main" ? startShortcutsEarly() : Promise.resolve();
// The language's texts and the interface module are fetched side by side.
preloadLanguage();

const Empty: ComponentType = () => null;

function loadInterface(load: () => Promise<{ default: ComponentType }>): ComponentType {
  const loading = load().catch((error: unknown) => {
    // A module that cannot load leaves the window empty; nothing retries.
    console.error("[Parlune] the interface module could not be loaded:", error);
    return { default: Empty };
  });
  return lazy(() => loading);
}

applyRootClasses(role);
if (role === "main") followWindowFocus();

const Interface =
  role === "overlay"
    ? loadInterface(() => import("./overlay/DictationOverlay"))
    : loadInterface(() => shortcutsFirst.then(() => import("./app/MainShell")).then((module) => ({ default: module.MainShell })));

// Test builds let whole-program tests hold a dictation without the keyboard.
if (import.meta.env.VITE_PARLUNE_TEST_HOOKS === "1" && role === "main") void import("./testing/dictationHook");
// ... and read the library's data and the dictation backups while no view shows them.
if ((import.meta.env.VITE_PARLUNE_TEST_HOOKS === "1" || import.meta.env.VITE_PARLUNE_TEST_CONFIG === "1") && role === "main") {
  void import("./testing/libraryHook");
  void import("./testing/backupsHook");
}

const root = document.getElementById("root");
if (root) {
  render(
    <StrictMode>
      <LocaleProvider onLocaleChange={role === "main" ? setProgramTexts : undefined}>
        <Suspense fallback={null}>
          <Interface />
        </Suspense>
      </LocaleProvider>
    </StrictMode>,
    root,
  );
}
