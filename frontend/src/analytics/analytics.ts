// Usage analytics: a small queue of product events in local storage, sent in batches to the
// backend's `track_events` procedure while a user is signed in. Recording never fails and never
// waits; every failure inside is swallowed.
import { appVersion } from "../bridge/framework";
import { currentWindowLabel, isDesktopApp } from "../bridge/client";
import { backendClient, currentSession } from "../backend/client";
import { pageStorage } from "../shared/storage";
import { runtimePlatform } from "../platform/runtimePlatform";

export const ANALYTICS_MAX_BUFFER = 200;
export const ANALYTICS_BATCH_SIZE = 50;
export const ANALYTICS_MAX_ATTEMPTS = 3;
export const ANALYTICS_FLUSH_INTERVAL_MS = 30_000;
export const ANALYTICS_FLUSH_DELAY_MS = 4_000;
export const ANALYTICS_PROPS_MAX_BYTES = 3_500;
export const ANALYTICS_SIGNOUT_FLUSH_MS = 1_500;
export const ANALYTICS_SIGNIN_FLUSH_MS = 1_000;

export const USAGE_STATS_KEY = "parlune_usage_stats_enabled";
export const ANALYTICS_BUFFER_KEY = "parlune.analytics.buffer.v1";

export interface AnalyticsEvent {
  event: string;
  occurred_at: string;
  /** The program's platform (its capabilities' answer); filled in at sending time when it was not
   *  yet known at recording time. */
  platform?: string;
  app_version?: string;
  locale?: string;
  session_id?: string;
  props: Record<string, unknown>;
}

/** What the queue needs from the page; tests give their own. */
export interface AnalyticsEnvironment {
  enabled(): boolean;
  storage(): Storage | undefined;
  isSignedIn(): Promise<boolean>;
  /** Sends one batch; true when the backend took it. */
  send(events: AnalyticsEvent[]): Promise<boolean>;
  appVersion(): Promise<string>;
  /** The program's platform (the page's: its capabilities' answer). */
  platform(): Promise<string>;
  /** Calls back with true on sign-in and false on sign-out. */
  onAuthChange(listener: (signedIn: boolean) => void): void;
  locale(): string;
  sessionId: string | undefined;
  /** Where page-hidden and unload are observed; none in tests that do not need them. */
  window?: Window;
}

const NAME_RULE = /^[a-z][a-z0-9]*(?:_[a-z0-9]+)*$/;

export function isValidEventName(name: unknown): name is string {
  return typeof name === "string" && name.length <= 64 && NAME_RULE.test(name);
}

/** The props as they read back from their JSON; {} when they are not a small JSON object. */
export function cleanProps(props: unknown): Record<string, unknown> {
  if (props === undefined || props === null) return {};
  try {
    const json = JSON.stringify(props);
    if (json === undefined || new TextEncoder().encode(json).length > ANALYTICS_PROPS_MAX_BYTES) return {};
    const back: unknown = JSON.parse(json);
    return typeof back === "object" && back !== null && !Array.isArray(back) ? (back as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function loadQueue(storage: Storage | undefined): AnalyticsEvent[] {
  try {
    const raw = storage?.getItem(ANALYTICS_BUFFER_KEY);
    if (!raw) return [];
    const list: unknown = JSON.parse(raw);
    if (!Array.isArray(list)) return [];
    const kept = list.filter(
      (entry): entry is AnalyticsEvent =>
        typeof entry === "object" && entry !== null && typeof (entry as { event?: unknown }).event === "string",
    );
    return kept.slice(-ANALYTICS_MAX_BUFFER);
  } catch {
    return [];
  }
}

export class AnalyticsQueue {
  private events: AnalyticsEvent[];
  private failures = 0;
  private flushing: Promise<void> | undefined;
  private delayTimer: ReturnType<typeof setTimeout> | undefined;
  private started = false;
  private version: string | undefined;

  constructor(private readonly env: AnalyticsEnvironment) {
    this.events = loadQueue(env.storage());
  }

  /** The queued events, oldest first (a copy). */
  get pending(): AnalyticsEvent[] {
    return [...this.events];
  }

  track(name: string, props?: unknown): void {
    try {
      if (!this.env.enabled() || !isValidEventName(name)) return;
      this.startDuties();
      const event: AnalyticsEvent = { event: name, occurred_at: new Date().toISOString() } as AnalyticsEvent;
      if (this.platform !== undefined) event.platform = this.platform;
      if (this.version !== undefined) event.app_version = this.version;
      const locale = this.env.locale().slice(0, 20);
      if (locale !== "") event.locale = locale;
      if (this.env.sessionId) event.session_id = this.env.sessionId;
      event.props = cleanProps(props);
      this.events.push(event);
      if (this.events.length > ANALYTICS_MAX_BUFFER) this.events.splice(0, this.events.length - ANALYTICS_MAX_BUFFER);
      this.store();
      if (this.delayTimer !== undefined) clearTimeout(this.delayTimer);
      this.delayTimer = setTimeout(() => {
        this.delayTimer = undefined;
        void this.flush();
      }, ANALYTICS_FLUSH_DELAY_MS);
    } catch {
      // recording never fails its caller
    }
  }

  /** Sends what is queued; a call during a running flush joins it. Never rejects. */
  flush(): Promise<void> {
    if (!this.env.enabled()) return Promise.resolve();
    if (this.flushing) return this.flushing;
    const running = this.runFlush()
      .catch(() => {})
      .finally(() => {
        if (this.flushing === running) this.flushing = undefined;
      });
    this.flushing = running;
    return running;
  }

  /** Sign-out: a flush bounded to 1.5 s when statistics are on, then an empty queue in every case. */
  async flushBeforeSignOut(): Promise<void> {
    try {
      if (this.env.enabled()) {
        let timer: ReturnType<typeof setTimeout> | undefined;
        const bound = new Promise<void>((resolve) => {
          timer = setTimeout(resolve, ANALYTICS_SIGNOUT_FLUSH_MS);
        });
        await Promise.race([this.flush(), bound]);
        clearTimeout(timer);
      }
    } catch {
      // nothing reaches sign-out
    } finally {
      this.clear();
    }
  }

  clear(): void {
    this.events = [];
    this.failures = 0;
    this.store();
  }

  private async runFlush(): Promise<void> {
    if (this.events.length === 0) return;
    let signedIn = false;
    try {
      signedIn = await this.env.isSignedIn();
    } catch {
      signedIn = false;
    }
    if (!signedIn) return;
    const version = await this.knownVersion();
    const platform = await this.knownPlatform();
    while (this.events.length > 0) {
      const batch = this.events.slice(0, ANALYTICS_BATCH_SIZE);
      // the fields in their order, the platform and version filled in where recording lacked them
      const payload = batch.map(({ event, occurred_at, platform: recorded, app_version, ...rest }) => {
        const filled = app_version ?? version;
        return { event, occurred_at, platform: recorded ?? platform, ...(filled === undefined ? {} : { app_version: filled }), ...rest };
      });
      let sent = false;
      try {
        sent = await this.env.send(payload);
      } catch {
        sent = false;
      }
      if (sent) {
        this.failures = 0;
        this.remove(batch);
        continue;
      }
      this.failures += 1;
      if (this.failures >= ANALYTICS_MAX_ATTEMPTS) {
        this.failures = 0;
        this.remove(batch);
      }
      return;
    }
  }

  /** Removes exactly the events of a batch, wherever they are now: events queued while it was in
   *  flight, or a queue cleared meanwhile, are left as they are. */
  private remove(batch: readonly AnalyticsEvent[]): void {
    const sent = new Set(batch);
    this.events = this.events.filter((event) => !sent.has(event));
    this.store();
  }

  private store(): void {
    try {
      const storage = this.env.storage();
      if (!storage) return;
      if (this.events.length === 0) storage.removeItem(ANALYTICS_BUFFER_KEY);
      else storage.setItem(ANALYTICS_BUFFER_KEY, JSON.stringify(this.events));
    } catch {
      // storage failures are ignored
    }
  }

  private versionRequest: Promise<string | undefined> | undefined;

  private knownVersion(): Promise<string | undefined> {
    if (this.version !== undefined) return Promise.resolve(this.version);
    this.versionRequest ??= this.env
      .appVersion()
      .then((version) => {
        if (typeof version === "string" && version !== "") this.version = version.slice(0, 40);
        return this.version;
      })
      .catch(() => {
        this.versionRequest = undefined;
        return undefined;
      });
    return this.versionRequest;
  }

  private platform: string | undefined;

  private async knownPlatform(): Promise<string | undefined> {
    try {
      this.platform ??= await this.env.platform();
    } catch {
      // filled in at a later send
    }
    return this.platform;
  }

  private startDuties(): void {
    if (this.started) return;
    this.started = true;
    void this.knownVersion();
    void this.knownPlatform();
    setInterval(() => void this.flush(), ANALYTICS_FLUSH_INTERVAL_MS);
    const win = this.env.window;
    if (win) {
      win.document.addEventListener("visibilitychange", () => {
        if (win.document.visibilityState === "hidden") void this.flush();
      });
      win.addEventListener("pagehide", () => void this.flush());
      win.addEventListener("beforeunload", () => void this.flush());
    }
    try {
      this.env.onAuthChange((signedIn) => {
        if (signedIn) setTimeout(() => void this.flush(), ANALYTICS_SIGNIN_FLUSH_MS);
        else this.clear();
      });
    } catch {
      // without auth notices the timers still flush
    }
  }
}

export function usageStatsEnabled(storage: Storage | undefined = pageStorage()): boolean {
  try {
    return storage?.getItem(USAGE_STATS_KEY) !== "false";
  } catch {
    return true;
  }
}

function newSessionId(): string | undefined {
  try {
    return crypto.randomUUID();
  } catch {
    return undefined;
  }
}

function pageEnvironment(): AnalyticsEnvironment {
  return {
    enabled: () => isDesktopApp() && currentWindowLabel() === "main" && usageStatsEnabled(),
    storage: pageStorage,
    isSignedIn: async () => (await currentSession()) !== null,
    send: async (events) => {
      const { error } = await backendClient().rpc("track_events", { p_events: events });
      return !error;
    },
    appVersion,
    platform: runtimePlatform,
    onAuthChange: (listener) => {
      backendClient().auth.onAuthStateChange((event, session) => {
        if (event === "SIGNED_OUT") listener(false);
        else if (event === "SIGNED_IN" || (event === "INITIAL_SESSION" && session)) listener(true);
      });
    },
    locale: () => (typeof navigator !== "undefined" && typeof navigator.language === "string" ? navigator.language : ""),
    sessionId: newSessionId(),
    window: typeof window === "undefined" ? undefined : window,
  };
}

let shared: AnalyticsQueue | undefined;

function queue(): AnalyticsQueue {
  shared ??= new AnalyticsQueue(pageEnvironment());
  return shared;
}

/** Replaces the page's queue (tests give their own environment). */
export function setAnalyticsQueueForTests(replacement: AnalyticsQueue | undefined): void {
  shared = replacement;
}

export function trackEvent(name: string, props?: unknown): void {
  try {
    if (!isDesktopApp() || currentWindowLabel() !== "main" || !usageStatsEnabled()) return;
    if (!isValidEventName(name)) return;
    queue().track(name, props);
  } catch {
    // never fails its caller
  }
}

export function flushAnalytics(): Promise<void> {
  return shared ? shared.flush() : Promise.resolve();
}

export function flushAnalyticsBeforeSignOut(): Promise<void> {
  try {
    return queue().flushBeforeSignOut();
  } catch {
    return Promise.resolve();
  }
}

export function setUsageStatsEnabled(enabled: boolean): void {
  try {
    pageStorage()?.setItem(USAGE_STATS_KEY, enabled ? "true" : "false");
  } catch {
    // ignored
  }
  if (!enabled) {
    try {
      if (shared) shared.clear();
      else pageStorage()?.removeItem(ANALYTICS_BUFFER_KEY);
    } catch {
      // ignored
    }
  }
}
