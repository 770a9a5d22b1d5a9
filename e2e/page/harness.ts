// Drives a built page in Debian's Chromium: a fake microphone fed from a WAV file, the page served
// on 127.0.0.1, a stub of the desktop bridge, and the fake backend and speech-to-text service.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { createFakeBackend, type FakeBackend, type FakeBackendOptions } from '../../tools/fake-backend/server.js';
import { createFakeStt, type FakeStt } from '../../tools/fake-stt/server.js';
import { BridgeStub } from './bridge-stub.js';
import { serveFolder, type StaticServer } from './static-server.js';

export const CHROMIUM = process.env.PARLUNE_CHROMIUM ?? '/usr/bin/chromium';

export interface PageHarnessOptions {
  /** Folder of built pages, served at the root. */
  pagesDir: string;
  /** WAV file the fake microphone plays once (then silence). None: Chromium's own beeping source. */
  microphoneWav?: string;
  /** Content-Security-Policy sent with every page. */
  csp?: string;
  /** Install the bridge stub (default true) and the label it reports. */
  bridge?: boolean;
  label?: string;
  /** Start the fakes (default true); options for the backend. */
  backend?: boolean | FakeBackendOptions;
  stt?: boolean;
  /** Fixed ports, for pages built with fixed addresses. */
  pagePort?: number;
  sttPort?: number;
  /** Extra values for window.__PARLUNE_TEST_CONFIG__. */
  config?: Record<string, unknown>;
  /**
   * Pages start with the current release notes seen (default true), as a user who finished the
   * onboarding has them, so that the notes' dialog does not cover the page; false leaves storage alone.
   */
  releaseNotesSeen?: boolean;
  /**
   * The connections welcome card counts as used for every user whose session a page stores
   * (default), as the release notes count as seen: it would stand over the page's bottom right;
   * true leaves it to show.
   */
  connectionsWelcome?: boolean;
}

export interface PageHarness {
  context: BrowserContext;
  page: Page;
  pageUrl: string;
  bridge: BridgeStub;
  backend: FakeBackend | null;
  stt: FakeStt | null;
  /** Adds values to window.__PARLUNE_TEST_CONFIG__ of pages loaded from now on. */
  addConfig(values: Record<string, unknown>): Promise<void>;
  close(): Promise<void>;
}

/** The flags under which Debian's Chromium runs headless with a fake microphone. */
export function chromiumArgs(microphoneWav?: string): string[] {
  const args = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];
  if (microphoneWav) args.push(`--use-file-for-fake-audio-capture=${path.resolve(microphoneWav)}%noloop`);
  return args;
}

/** Starts everything; the page is opened on about:blank (go to `pageUrl` when the test is set up).
 *  Every page sees window.__PARLUNE_TEST_CONFIG__ = {backendUrl, anonKey, sttUrl, ...config}. */
export async function startPageHarness(options: PageHarnessOptions): Promise<PageHarness> {
  const started: { close(): Promise<void> }[] = [];
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'parlune-chromium-'));
  try {
    const stt = options.stt === false ? null : await createFakeStt({ port: options.sttPort });
    if (stt) started.push(stt);
    const backendOptions = typeof options.backend === 'object' ? options.backend : {};
    const backend = options.backend === false ? null
      : await createFakeBackend({ ...backendOptions, issueSttKey: backendOptions.issueSttKey ?? (stt ? () => stt.issueKey() : undefined) });
    if (backend) started.push(backend);
    const pages: StaticServer = await serveFolder(options.pagesDir, { csp: options.csp, port: options.pagePort });
    started.push(pages);
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM, headless: true, args: chromiumArgs(options.microphoneWav),
    });
    started.push({ close: () => context.close() });
    // Waits end only a hang: a loaded two-core machine can take far longer than Playwright's 30 s.
    context.setDefaultTimeout(120_000);
    const bridge = new BridgeStub(options.label ?? 'main');
    if (options.bridge !== false) await bridge.install(context);
    const config = { backendUrl: backend?.url ?? null, anonKey: backend?.anonKey ?? null, sttUrl: stt?.url ?? null, ...options.config };
    const addConfig = (values: Record<string, unknown>) => context.addInitScript((c) => {
      const w = window as any;
      w.__PARLUNE_TEST_CONFIG__ = Object.assign(w.__PARLUNE_TEST_CONFIG__ ?? {}, c);
    }, values).then(() => undefined);
    await addConfig(config);
    if (options.releaseNotesSeen !== false) {
      await context.addInitScript(() => {
        try {
          if (localStorage.getItem('parlune.desktop.releaseNotesSeen.v1') === null) localStorage.setItem('parlune.desktop.releaseNotesSeen.v1', '0.4.25');
        } catch {
          // a page without storage (about:blank)
        }
      });
    }
    if (options.connectionsWelcome !== true) {
      await context.addInitScript(() => {
        const mark = (stored: string | null) => {
          try {
            const id = stored ? JSON.parse(stored)?.user?.id : undefined;
            const key = `parlune.connections.0.4.13.${id}`;
            if (typeof id === 'string' && localStorage.getItem(key) === null) localStorage.setItem(key, 'done');
          } catch {
            // a page without storage (about:blank), or no session in it
          }
        };
        // the session may be stored before this script runs, or after it, by the test or by a sign-in
        mark((() => { try { return localStorage.getItem('sb-127-auth-token'); } catch { return null; } })());
        const setItem = Storage.prototype.setItem;
        Storage.prototype.setItem = function (key: string, value: string) {
          setItem.call(this, key, value);
          if (key === 'sb-127-auth-token' && this === localStorage) mark(value);
        };
      });
    }
    const page = context.pages()[0] ?? await context.newPage();
    return {
      context, page, pageUrl: pages.url + '/', bridge, backend, stt, addConfig,
      close: async () => {
        for (const s of started.reverse()) await s.close().catch(() => {});
        fs.rmSync(profile, { recursive: true, force: true });
      },
    };
  } catch (err) {
    for (const s of started.reverse()) await s.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
    throw err;
  }
}

/** Waits until `check` holds, reading it every 50 ms, up to a ceiling that only a hang reaches. */
export async function until(check: () => boolean | Promise<boolean>, what: string, ms = 120_000): Promise<void> {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * Asks the main window for its settings, at `section` when one is named, by the page's own event,
 * and asks again until they show: the window listens from its first effects on, and those may run
 * after the first paint that a test already waited for.
 */
export async function requestSettings(page: Page, section?: string): Promise<void> {
  const sections = page.getByRole('navigation', { name: 'Settings sections' });
  await until(async () => {
    if (await sections.isVisible()) return true;
    await page.evaluate((detail) => {
      window.dispatchEvent(detail === null ? new CustomEvent('parlune-open-settings') : new CustomEvent('parlune-open-settings', { detail }));
    }, section ?? null);
    return false;
  }, `the settings open${section ? ` at ${section}` : ''}`);
}
