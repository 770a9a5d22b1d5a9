// The calendar in the main window built for tests, in Chromium against the fake backend: the match
// card of the details dialog (one calendar answering and one failing, a partial list, choosing an
// event and naming speakers from its people, the 1:1 offer from source bins, the time correction
// under a zone with a skipped hour and the search it voids, a row without any time) and the
// connection rows of the settings page (the exact consent-host check, disconnect, an older
// action's late answer).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { startPageHarness, until, type PageHarness } from '../../e2e/page/harness.js';

const appDir = process.env.PARLUNE_APP_PAGE;
const shots = process.env.PARLUNE_ARTIFACTS ?? `${process.env.PARLUNE_BUILD_DIR ?? 'build'}/artifacts/calendar`;
if (!appDir) throw new Error('PARLUNE_APP_PAGE names the main window built for tests');

const GOOGLE_HOST = 'consent.google.test';
const MICROSOFT_HOST = 'login.microsoft.test';

let h: PageHarness;
let userId: string;
let session: string;
const consoleLines: string[] = [];

const at = (iso: string) => ({ timestampMs: Date.parse(iso), timeZone: 'Europe/Oslo' });
const event = (id: string, title: string, start: string, end: string, attendees: object[] = []) => ({
  id, title, status: 'confirmed', isAllDay: false, isOutOfOffice: false, start: at(start), end: at(end), attendees,
});

// a one-hour call: speaker 0 on the microphone for its first 10 s, speaker 1 on the computer audio from 20 s to 30 s
const BINS = 'm'.repeat(20) + '0'.repeat(20) + 's'.repeat(20) + '0'.repeat(7200 - 60);
const words = (speaker: number, fromMs: number) => Array.from({ length: 10 }, (_, i) => ({ text: ` w${i}`, startMs: fromMs + i * 1000, endMs: fromMs + i * 1000 + 900, speaker }));
const TURNS = [
  { speaker: 0, startMs: 0, endMs: 10_000, text: 'Thanks for joining, shall we start with the roadmap?' },
  { speaker: 1, startMs: 20_000, endMs: 30_000, text: 'Yes, the roadmap first.' },
];

function meetingRow(id: string, title: string, fields: Record<string, unknown>): Record<string, unknown> {
  return {
    id, title, user_id: userId, language: 'en', duration_seconds: 3600, source: 'recording', status: 'completed',
    transcript: TURNS.map((t) => t.text).join(' '), speaker_segments: TURNS, speaker_labels: null,
    ai_insights: { summary: 'Roadmap.', decisions: [], action_items: [], speaker_names: [] }, ai_insights_status: 'completed',
    ai_insights_language: 'en', ai_insights_language_regenerations: 0, original_filename: null,
    created_at: '2026-11-02T12:00:00.000Z', ...fields,
  };
}

before(async () => {
  h = await startPageHarness({ pagesDir: appDir, stt: false, config: { googleConsentHost: GOOGLE_HOST, microsoftLoginHost: MICROSOFT_HOST } });
  for (const cmd of ['set_tray_labels', 'overlay_set_visible', 'plugin:window|show', 'plugin:opener|open_url']) h.bridge.answer(cmd, { value: null });
  const created = h.backend!.createUser({ email: 'mia@example.test', full_name: 'Mia Lund' });
  userId = created.user.id;
  session = JSON.stringify(created.session);
  h.backend!.seedRows('transcriptions', [
    meetingRow('weekly', 'Weekly call', {
      recording_started_at: '2026-11-02T10:00:00Z', recording_ended_at: '2026-11-02T11:00:00Z', recording_time_source: 'capture',
      source_activity: { version: 1, windowMs: 500, bins: BINS }, word_timestamps: [...words(0, 0), ...words(1, 20_000)],
    }),
    meetingRow('march', 'March call', {
      duration_seconds: 1800, recording_started_at: '2025-03-30T00:00:00Z', recording_ended_at: '2025-03-30T00:30:00Z',
      created_at: '2026-11-02T11:00:00.000Z', ai_insights: null, ai_insights_status: 'processing',
    }),
    meetingRow('older', 'Older call', { created_at: '2026-11-02T10:00:00.000Z' }),
  ]);
  h.backend!.connectCalendar(userId, 'google');
  h.backend!.connectCalendar(userId, 'microsoft');
  h.backend!.seedCalendarEvents(userId, 'google', [
    event('weekly-sync', 'Weekly sync', '2026-11-02T10:00:00Z', '2026-11-02T11:00:00Z', [
      { displayName: 'Ana Berg', email: 'Ana.Berg@example.test', responseStatus: 'accepted' },
      { email: 'mia@example.test', responseStatus: 'accepted' },
      { displayName: 'Room 4', email: 'room4@example.test', isResource: true },
    ]),
    event('lunch', 'Lunch <img src=x onerror="window.__injected=1">', '2026-11-02T11:10:00Z', '2026-11-02T11:40:00Z', [
      { email: 'tova.lind@example.test', responseStatus: 'accepted' },
      { displayName: 'Per Holm', email: 'per@example.test', responseStatus: 'declined' },
    ]),
    event('after-edit', 'Planning after the fix', '2025-03-30T01:30:00Z', '2025-03-30T02:00:00Z'),
    event('moved', 'Moved elsewhere', '2025-03-31T08:00:00Z', '2025-03-31T08:30:00Z'),
  ]);
  h.backend!.setCalendarProvider('microsoft', { failure: { status: 502, error: 'calendar_unavailable' } });
});
after(async () => {
  await h?.close();
  assert.deepEqual(consoleLines.filter((line) => /pageerror|Uncaught/.test(line)), []);
});

async function openApp(timezoneId?: string, signedIn: string = session, signedInId: string = userId): Promise<Page> {
  const page = await h.context.newPage();
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => consoleLines.push(`pageerror ${e}`));
  if (timezoneId) await (await h.context.newCDPSession(page)).send('Emulation.setTimezoneOverride', { timezoneId });
  // the connections welcome card asks for the calendar status too; it is not what these tests count
  await page.addInitScript(({ s, id }) => {
    localStorage.setItem('sb-127-auth-token', s);
    localStorage.setItem('parlune.desktop.onboarding.v5', 'done');
    localStorage.setItem(`parlune.connections.0.4.13.${id}`, 'done');
  }, { s: signedIn, id: signedInId });
  await page.goto(h.pageUrl + 'index.html');
  return page;
}

async function openCard(page: Page, title: string) {
  await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: 'Library', exact: true }).click();
  await page.getByRole('tab', { name: /Meetings & recordings/ }).click();
  await page.locator('.meeting-item', { hasText: title }).first().click();
  const dialog = page.getByRole('dialog', { name: title });
  await dialog.waitFor();
  return { dialog, card: dialog.getByRole('region', { name: 'Match your meeting' }) };
}


const calendarRequests = (name: string) => h.backend!.requests({ path: `/functions/v1/${name}` });
const stored = (id: string) => h.backend!.rows('transcriptions').find((r: any) => r.id === id) as any;

describe('calendar match card', () => {
  it('matches from the calendar that answers, names the one that failed, and saves names picked and typed', async () => {
    h.backend!.setCalendarProvider('google', { truncated: true });
    const page = await openApp();
    const { card } = await openCard(page, 'Weekly call');
    const events = card.getByRole('group', { name: 'Suggested meetings' }).getByRole('button');
    await events.first().waitFor();
    assert.equal(
      await card.getByRole('status').textContent(),
      'Google Calendar returned a partial list. Some meetings may be missing. Outlook Calendar could not be loaded. Reconnect in Settings or retry.',
    );
    assert.equal(await events.count(), 2);
    assert.match((await events.nth(0).textContent())!, /Weekly sync.*2 people.*Best time match/);
    assert.equal(await events.nth(0).getAttribute('aria-pressed'), 'true');
    assert.match((await events.nth(1).textContent())!, /Lunch <img src=x onerror="window.__injected=1">.*1 person.*Nearby/);
    const ranges = calendarRequests('calendar-events').map((r) => JSON.parse(r.bodyText!));
    assert.deepEqual(ranges.map((b) => b.range).at(-1), { start: '2026-11-02T09:30:00.000Z', end: '2026-11-02T11:30:00.000Z' });
    assert.deepEqual(ranges.slice(-2).map((b) => b.provider).sort(), ['google', 'microsoft']);

    // speaker 1 was on the microphone, speaker 2 on the computer audio: the 1:1 offer names them
    assert.match((await card.locator('.calendar-speaker').nth(0).textContent())!, /Speaker 1Mostly microphone audio · check the voice“Thanks for joining/);
    await card.getByRole('button', { name: 'Suggest 1:1 names' }).click();
    assert.equal(await card.getByLabel('Name for Speaker 1', { exact: true }).inputValue(), 'Mia Lund');
    assert.equal(await card.getByLabel('Name for Speaker 2', { exact: true }).inputValue(), 'Ana Berg');
    await card.getByText('Names suggested from audio sources. Check who spoke; nothing is saved yet.').waitFor();
    fs.mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: `${shots}/card.png`, fullPage: true });

    // another event: the edits go; a name from its list, another typed
    await events.nth(1).click();
    assert.equal(await card.getByLabel('Name for Speaker 1', { exact: true }).inputValue(), '');
    await card.getByText('Some names are suggested from email addresses. Check and edit them before saving.').waitFor();
    await card.getByLabel('Name for Speaker 1', { exact: true }).focus();
    const list = card.getByRole('list', { name: 'Participants: Name for Speaker 1' });
    assert.match((await list.textContent())!, /Tova Lind.*tova\.lind@example\.test.*Name suggested from email/);
    await list.getByRole('button', { name: /Tova Lind/ }).click();
    assert.equal(await list.count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Name for Speaker 1');
    await card.getByText('tova.lind@example.test').waitFor();
    const second = card.getByLabel('Name for Speaker 2', { exact: true });
    await second.fill('Per  Holm ');
    await second.press('Escape');
    assert.equal(await page.getByRole('dialog', { name: 'Weekly call' }).count(), 1, 'Escape in the picker leaves the dialog open');
    await card.getByRole('button', { name: 'Save names' }).click();
    await card.getByRole('button', { name: 'Names saved' }).waitFor();
    assert.deepEqual(stored('weekly').speaker_labels, { '0': 'Tova Lind', '1': 'Per  Holm' });
    assert.equal(await page.evaluate(() => (window as any).__injected), undefined);
    await page.close();
  });

  it('refuses a local time the clock change skips, saves a valid one as manual and drops the search it replaced', async () => {
    h.backend!.setCalendarProvider('google', { truncated: false });
    const page = await openApp('Europe/Berlin');
    const { card } = await openCard(page, 'March call');
    await card.getByText('No meetings found around this recording. Try adjusting the time.').waitFor();
    await card.getByRole('button', { name: 'Adjust time' }).click();
    await card.getByText('Local time · Europe/Berlin').waitFor();
    const startTime = card.getByLabel('Recording started time, hours and minutes');
    const endTime = card.getByLabel('Recording ended time, hours and minutes');
    assert.deepEqual([await startTime.inputValue(), await endTime.inputValue()], ['01:00', '01:30']);
    await startTime.fill('02:30');
    await card.getByRole('button', { name: 'Use this time' }).click();
    await card.getByRole('alert').getByText('Choose a date and time for the recording, with the end after the start (up to 24 hours).').waitFor();
    assert.equal(stored('march').recording_time_source ?? null, null);

    // while the save is held, the row changes elsewhere (its re-fetch starts a search of that span,
    // held too); the saved time's own search answers first, the held one after it changes nothing
    await startTime.fill('03:30');
    assert.equal(await endTime.inputValue(), '04:00');
    h.backend!.addFault({ method: 'PATCH', path: '/rest/v1/transcriptions', hold: 'save' });
    h.backend!.addFault({ path: '/functions/v1/calendar-events', hold: 'late', times: 2 });
    const searches = calendarRequests('calendar-events').length;
    await card.getByRole('button', { name: 'Use this time' }).click();
    await card.getByRole('button', { name: 'Saving…' }).waitFor();
    h.backend!.updateRows('transcriptions', { id: 'march' }, { recording_started_at: '2025-03-31T08:00:00Z', recording_ended_at: '2025-03-31T08:30:00Z' });
    await until(() => calendarRequests('calendar-events').length >= searches + 2, 'the search of the span changed elsewhere');
    h.backend!.release('save');
    await until(() => stored('march').recording_time_source === 'manual', 'the save');
    assert.deepEqual([stored('march').recording_started_at, stored('march').recording_ended_at], ['2025-03-30T01:30:00.000Z', '2025-03-30T02:00:00.000Z']);
    const events = card.getByRole('group', { name: 'Suggested meetings' }).getByRole('button');
    await events.first().waitFor();
    assert.match((await events.first().textContent())!, /Planning after the fix/);
    const late = page.waitForResponse((r) => r.url().endsWith('/functions/v1/calendar-events'));
    h.backend!.release('late');
    await late;
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.deepEqual(await events.allTextContents().then((texts) => texts.map((t) => /Planning after the fix|Moved elsewhere/.exec(t)?.[0])), ['Planning after the fix']);
    assert.match((await card.locator('.calendar-match-time').textContent())!, /Mar.*30.*2025 · 03:30.*–04:00/);
    await page.close();
  });

  it('opens the time editor for a row without any time and searches nothing', async () => {
    const page = await openApp();
    const oauth = calendarRequests('calendar-oauth').length;
    const { card } = await openCard(page, 'Older call');
    await card.getByText('This older recording has no saved start time. Set it once to find the right meeting.').waitFor();
    assert.equal(await card.getByRole('button', { name: 'Recording started date' }).textContent(), 'Choose date');
    assert.equal(await card.getByRole('button', { name: 'Refresh calendar suggestions' }).count(), 0);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
    assert.equal(calendarRequests('calendar-oauth').length, oauth);
    await page.close();
  });
});

describe('calendar connection rows', () => {
  it('show the connected calendar, open only a consent page on the provider\'s host, disconnect, and ignore an older action\'s answer', async () => {
    const other = h.backend!.createUser({ email: 'rows@example.test' });
    const otherId = other.user.id as string;
    h.backend!.connectCalendar(otherId, 'google');
    const page = await openApp(undefined, JSON.stringify(other.session), otherId);
    await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: 'Settings', exact: true }).click();
    const rows = page.locator('#calendar-connections');
    const google = rows.locator('[data-provider="google"]');
    const microsoft = rows.locator('[data-provider="microsoft"]');
    await google.getByRole('button', { name: 'Disconnect' }).waitFor();
    assert.equal(await google.textContent(), 'GGoogle CalendarConnected · read onlyDisconnect');
    assert.equal(await microsoft.textContent(), 'OOutlook CalendarPersonal & work accountsConnect');
    await rows.getByText('Read-only access. Connect a calendar only if you want help naming speakers.').waitFor();
    fs.mkdirSync(shots, { recursive: true });
    await rows.scrollIntoViewIfNeeded();
    await page.screenshot({ path: `${shots}/rows.png` });

    const opened = () => h.bridge.callsOf('plugin:opener|open_url').map((c) => c.args.url);
    const before = opened().length;
    for (const wrong of [`https://${MICROSOFT_HOST}.evil.test/authorize`, `http://${MICROSOFT_HOST}/authorize`, `https://x${MICROSOFT_HOST}/authorize`]) {
      h.backend!.setCalendarProvider('microsoft', { consentUrl: wrong });
      const asked = calendarRequests('calendar-oauth').length;
      await microsoft.getByRole('button', { name: 'Connect' }).click();
      await until(() => calendarRequests('calendar-oauth').length > asked, 'the begin request');
      await rows.getByRole('alert').getByText('The calendar sign-in link was invalid. Please retry.').waitFor();
      await until(() => microsoft.getByRole('button', { name: 'Connect' }).isEnabled(), 'the rows to be free again');
    }
    assert.equal(opened().length, before, 'no consent page on another host is opened');
    const consent = `https://${MICROSOFT_HOST}/common/oauth2/v2.0/authorize?state=s1`;
    h.backend!.setCalendarProvider('microsoft', { consentUrl: consent });
    await microsoft.getByRole('button', { name: 'Connect' }).click();
    await rows.getByText('Finish sign-in in your browser, then return here and click Refresh connections.').waitFor();
    assert.deepEqual(opened().slice(before), [consent]);

    await google.getByRole('button', { name: 'Disconnect' }).click();
    await rows.getByText('Calendar disconnected. Your recordings are unchanged.').waitFor();
    assert.equal(await google.textContent(), 'GGoogle CalendarPreview · Google verification pendingConnect');
    assert.deepEqual(h.backend!.store.calendarConnections.get(otherId), new Set());

    // two actions at once: a refresh whose answer is held, then a connect; only the connect counts
    h.backend!.connectCalendar(otherId, 'google');
    h.backend!.setCalendarProvider('google', { consentUrl: `https://${GOOGLE_HOST}/o/oauth2/auth?state=s2` });
    let letGo!: () => void;
    const gate = new Promise<void>((resolve) => (letGo = resolve));
    let heldSeen!: () => void;
    const held = new Promise<void>((resolve) => (heldSeen = resolve));
    await page.route('**/functions/v1/calendar-oauth', async (route) => {
      if (route.request().method() === 'POST' && route.request().postDataJSON()?.action === 'status') {
        heldSeen();
        await gate;
      }
      await route.continue();
    });
    await page.evaluate(() => {
      const buttons = [...document.querySelectorAll<HTMLButtonElement>('#calendar-connections button')];
      buttons.find((b) => b.textContent?.includes('Refresh connections'))!.click();
      document.querySelector<HTMLButtonElement>('#calendar-connections [data-provider="google"] button')!.click();
    });
    await held;
    await rows.getByText('Finish sign-in in your browser, then return here and click Refresh connections.').waitFor();
    assert.equal(opened().at(-1), `https://${GOOGLE_HOST}/o/oauth2/auth?state=s2`);
    const late = page.waitForResponse((r) => r.url().endsWith('/functions/v1/calendar-oauth') && r.request().method() === 'POST');
    letGo();
    await late;
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.equal(await google.textContent(), 'GGoogle CalendarPreview · Google verification pendingConnect');
    await rows.getByText('Finish sign-in in your browser, then return here and click Refresh connections.').waitFor();
    assert.equal(await rows.getByRole('button', { name: 'Refresh connections' }).isEnabled(), true);
    await page.unroute('**/functions/v1/calendar-oauth');
    // a listing of its own shows what the server now says
    await rows.getByRole('button', { name: 'Refresh connections' }).click();
    await google.getByRole('button', { name: 'Disconnect' }).waitFor();
    await page.close();
  });
});
