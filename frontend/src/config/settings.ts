// Settings fixed when the page is built: the backend's base address, its public client key and the
// speech-to-text service's address, and the program's version. They come from the build's environment (VITE_PARLUNE_*). A page
// built for tests (VITE_PARLUNE_TEST_CONFIG=1) takes them from window.__PARLUNE_TEST_CONFIG__ instead,
// which the test harness installs before the page's scripts run. The page of a test build of the
// program (VITE_PARLUNE_TEST_HOOKS=1) reads the backend and speech addresses from there too: the
// program installs them when a test gives it addresses at run time.

export interface BuildSettings {
  /** Base address of the backend platform, without a trailing "/". */
  backendUrl: string;
  /** The backend project's public client key; empty when the build has none. */
  anonKey: string;
  /** Scheme and host of the speech-to-text WebSocket service ("wss://host"). */
  speechUrl: string;
}

declare global {
  interface Window {
    __PARLUNE_TEST_CONFIG__?: {
      backendUrl?: unknown;
      anonKey?: unknown;
      sttUrl?: unknown;
      assetBase?: unknown;
      webAppUrl?: unknown;
      phoneStoreUrl?: unknown;
      googleConsentHost?: unknown;
      microsoftLoginHost?: unknown;
      inviteUrl?: unknown;
    };
  }
}

const env = import.meta.env;

const BUILT: BuildSettings = {
  backendUrl: trimSlash(text(env.VITE_PARLUNE_BACKEND_URL) || "https://api.parlune.app"),
  anonKey: text(env.VITE_PARLUNE_ANON_KEY),
  speechUrl: trimSlash(text(env.VITE_PARLUNE_SPEECH_URL) || `wss://${text(env.VITE_PARLUNE_SPEECH_HOST) || "stt.parlune.app"}`),
};

export const SPEECH_PATH = "/transcribe-websocket";

/** The program's version as the build knows it (the framework's own answer replaces it at start). */
export const APP_VERSION: string = text(env.VITE_PARLUNE_APP_VERSION);

const TEST_SETTINGS = env.VITE_PARLUNE_TEST_CONFIG === "1" || env.VITE_PARLUNE_TEST_HOOKS === "1";

export function buildSettings(): BuildSettings {
  if (!TEST_SETTINGS || typeof window === "undefined") return BUILT;
  const test = window.__PARLUNE_TEST_CONFIG__ ?? {};
  return {
    backendUrl: trimSlash(text(test.backendUrl) || BUILT.backendUrl),
    anonKey: text(test.anonKey) || BUILT.anonKey,
    speechUrl: trimSlash(text(test.sttUrl) || BUILT.speechUrl),
  };
}

const BUILT_WEB_APP = trimSlash(text(env.VITE_PARLUNE_WEB_APP_URL) || "https://app.parlune.app");

/** The web app's address (its pages are opened in the user's browser); a test build may point it elsewhere. */
export function webAppUrl(): string {
  if (!TEST_SETTINGS || typeof window === "undefined") return BUILT_WEB_APP;
  return trimSlash(text(window.__PARLUNE_TEST_CONFIG__?.webAppUrl) || BUILT_WEB_APP);
}

const BUILT_PHONE_STORE = text(env.VITE_PARLUNE_PHONE_STORE_URL) || "https://apps.apple.com/app/parlune";

/** The phone app's store page; a test build may point it elsewhere. */
export function phoneStoreUrl(): string {
  if (!TEST_SETTINGS || typeof window === "undefined") return BUILT_PHONE_STORE;
  return text(window.__PARLUNE_TEST_CONFIG__?.phoneStoreUrl) || BUILT_PHONE_STORE;
}

/** The history service's MCP server, which AI tools connect to with browser sign-in. */
export const CONNECTOR_ADDRESS: string = trimSlash(text(env.VITE_PARLUNE_CONNECTOR_URL) || "https://parlune.app/mcp");

/** The public guide to connecting AI tools, with the downloadable local bridge. */
export const GUIDE_ADDRESS: string = trimSlash(text(env.VITE_PARLUNE_GUIDE_URL) || "https://parlune.app/connectors");

/** The chat client's web application, named in its setup message. */
export const CLAUDE_WEB_ADDRESS: string = trimSlash(text(env.VITE_PARLUNE_CLAUDE_WEB_URL) || "https://claude.ai");

/** The hosts of the calendar providers' own sign-in pages, the only hosts a consent address may name. */
export interface CalendarSignInHosts {
  google: string;
  microsoft: string;
}

const BUILT_CALENDAR_HOSTS: CalendarSignInHosts = {
  google: text(env.VITE_PARLUNE_GOOGLE_CONSENT_HOST) || "accounts.google.com",
  microsoft: text(env.VITE_PARLUNE_MICROSOFT_LOGIN_HOST) || "login.microsoftonline.com",
};

export function calendarSignInHosts(): CalendarSignInHosts {
  if (!TEST_SETTINGS || typeof window === "undefined") return BUILT_CALENDAR_HOSTS;
  const test = window.__PARLUNE_TEST_CONFIG__ ?? {};
  return {
    google: text(test.googleConsentHost) || BUILT_CALENDAR_HOSTS.google,
    microsoft: text(test.microsoftLoginHost) || BUILT_CALENDAR_HOSTS.microsoft,
  };
}

const BUILT_INVITE_BASE = trimSlash(text(env.VITE_PARLUNE_INVITE_URL) || "https://parlune.app");

/** The web site whose "/invite/{code}" pages invitation links point to; a test build may point it elsewhere. */
export function inviteBaseUrl(): string {
  if (!TEST_SETTINGS || typeof window === "undefined") return BUILT_INVITE_BASE;
  return trimSlash(text(window.__PARLUNE_TEST_CONFIG__?.inviteUrl) || BUILT_INVITE_BASE);
}

export const ASSET_PROTOCOL_BASE = "asset://localhost/";

/** Where the program serves local files to the page; a page built for tests may point it at a test server. */
export function assetProtocolBase(): string {
  if (env.VITE_PARLUNE_TEST_CONFIG !== "1" || typeof window === "undefined") return ASSET_PROTOCOL_BASE;
  return text(window.__PARLUNE_TEST_CONFIG__?.assetBase) || ASSET_PROTOCOL_BASE;
}

/** The address of the backend's server functions. */
export function functionsUrl(settings: BuildSettings = buildSettings()): string {
  return `${settings.backendUrl}/functions/v1`;
}

/** The speech-to-text WebSocket endpoint: the service's address, its fixed path, no query. */
export function speechEndpoint(settings: BuildSettings = buildSettings()): string {
  return `${settings.speechUrl}${SPEECH_PATH}`;
}

function text(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

function trimSlash(value: string): string {
  return value.replace(/\/+$/, "");
}
