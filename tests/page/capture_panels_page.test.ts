// The capture view's panels and the call suggestion in the main window built for tests, in Chromium
// against the fake backend: meeting recordings of every state with their buttons, failed dictations
// kept in IndexedDB, the recent meetings with their details dialog and the re-fetch of a working
// one, and a detected call whose Start recording starts the meeting. The bridge stub answers the
// meeting commands.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { startPageHarness, until, type PageHarness } from '../../e2e/page/harness.js';
import { programUpload } from '../support/programUpload.js';

const appDir = process.env.PARLUNE_APP_PAGE;
if (!appDir) throw new Error('PARLUNE_APP_PAGE names the main window built for tests');
const shots = process.env.PARLUNE_ARTIFACTS ?? `${process.env.PARLUNE_BUILD_DIR ?? 'build'}/artifacts/capture-panels`;

const MEETINGS_KEY = 'parlune.desktop.meeting-recovery.v1';

let h: PageHarness;
const consoleLines: string[] = [];

before(async () => {
  h = await startPageHarness({ pagesDir: appDir, stt: false });
});
after(async () => {
  await h?.close();
  assert.deepEqual(consoleLines.filter((line) => /pageerror|Uncaught/.test(line)), []);
});

beforeEach(() => {
  h.bridge.calls.length = 0;
  h.backend!.clearFaults();
  const answers: Record<string, unknown> = {
    get_runtime_capabilities: { platform: 'linux', globalShortcut: true, textInjection: true, microphone: true, systemAudio: true },
    list_audio_devices: {
      microphones: [{ id: 'input:0:Room mic', name: 'Room mic', isDefault: true, continuity: false }],
      outputs: [{ id: 'output:0:Speakers', name: 'Speakers', isDefault: true, continuity: false }],
    },
    set_tray_labels: null, overlay_set_visible: true, 'plugin:window|show': null, 'plugin:event|emit_to': null,
    recover_interrupted_meetings: [], prune_playback_audio: 0, delete_meeting_audio: null, reveal_meeting_audio: null,
    get_meeting_context: null,
  };
  for (const [cmd, value] of Object.entries(answers)) h.bridge.answer(cmd, { value });
  h.bridge.answer('prepare_meeting_upload', (call) => ({ value: { path: call.args.path, bytes: 4096, mimeType: 'audio/wav', warnings: [], extension: 'wav', optimized: false } }));
  h.bridge.answer('upload_meeting_audio', (call) => programUpload(call));
  h.bridge.answer('start_meeting_capture', () => ({ value: { microphoneName: 'Room mic', systemAudioName: 'Speakers', recordingStartedAtEpochMs: Date.now() } }));
});

function meetingEntry(userId: string, id: string, minute: number, fields: Record<string, unknown>) {
  return {
    id, userId, createdAt: new Date(Date.UTC(2026, 2, 4, 9, minute)).toISOString(), durationSeconds: 125, bytes: 4096, mimeType: 'audio/wav',
    path: `/data/meeting-recovery/${id}.wav`, status: 'ready', microphoneName: 'Room mic', systemAudioName: 'Speakers', warnings: [], ...fields,
  };
}

/** A new user's window on the capture view, with what `seed` puts into local storage before the page starts. */
async function openApp(seed: (userId: string) => Record<string, string> = () => ({}), clock = false): Promise<{ page: Page; userId: string }> {
  const { user, session } = h.backend!.createUser({});
  const userId = user.id as string;
  const page = await h.context.newPage();
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => consoleLines.push(`pageerror ${e}`));
  if (clock) await page.clock.install();
  await page.addInitScript((items) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
  }, { 'sb-127-auth-token': JSON.stringify(session), 'parlune.desktop.onboarding.v5': 'done', ...seed(userId) });
  await page.goto(h.pageUrl + 'index.html');
  await page.getByRole('button', { name: 'Capture a meeting' }).waitFor({ timeout: 120_000 });
  return { page, userId };
}


describe('the meeting recordings panel', () => {
  it('shows entries of every state, reveals a queued one, runs Try again on a failed one and deletes a ready one', async () => {
    const { page } = await openApp((userId) => ({
      [MEETINGS_KEY]: JSON.stringify([
        meetingEntry(userId, 'ready-1', 50, { warnings: ['The computer-audio track appears silent.'] }),
        meetingEntry(userId, 'failed-1', 40, { status: 'failed', error: 'Meeting upload failed (503). The original audio remains safe on this PC.' }),
        meetingEntry(userId, 'queued-1', 30, { status: 'queued', jobId: 'job-queued', attempt: 0 }),
        meetingEntry(userId, 'uploading-1', 20, { status: 'uploading', uploadPath: '/data/meeting-recovery/uploading-1.wav' }),
        meetingEntry('someone-else', 'other-1', 10, {}),
      ]),
    }));
    await page.getByRole('button', { name: 'Capture a meeting' }).click();
    const panel = page.getByRole('region', { name: 'Meeting recordings' });
    await panel.waitFor({ timeout: 120_000 });
    const rows = panel.locator('.meeting-entry');
    const row = (id: string) => rows.nth(['ready-1', 'failed-1', 'queued-1', 'uploading-1'].indexOf(id));
    assert.deepEqual(await panel.locator('.panel-row-status').allTextContents(), [
      '2:05 · Saved on this computer · ready to continue',
      '2:05 · Meeting upload failed (503). The original audio remains safe on this PC.',
      '2:05 · Creating transcript and notes…',
      // an upload an earlier window left running is ready again
      '2:05 · Saved on this computer · ready to continue',
    ]);
    await row('ready-1').getByText('Recording details').click();
    await row('ready-1').getByText('Microphone recording. No computer audio was detected.').waitFor();
    await page.screenshot({ path: `${shots}/meeting-recordings.png`, fullPage: true });

    // a queued entry: neither Continue nor delete, but its file can be shown
    const queued = row('queued-1');
    assert.equal(await queued.getByRole('button', { name: /Continue|Try again/ }).count(), 0);
    assert.equal(await queued.getByRole('button', { name: 'Delete meeting audio' }).isDisabled(), true);
    await queued.getByRole('button', { name: 'Show meeting audio' }).click();
    await until(() => h.bridge.callsOf('reveal_meeting_audio').length === 1, 'reveal');
    assert.deepEqual(h.bridge.callsOf('reveal_meeting_audio')[0]!.args, { path: '/data/meeting-recovery/queued-1.wav' });

    // Try again on the failed one runs the upload (held a while) and the entry waits for its transcript
    h.backend!.scriptNextJob(['processing', 'processing', 'processing', 'processing', 'processing', 'processing']);
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    h.bridge.answer('upload_meeting_audio', async (call) => (await held, programUpload(call)));
    await row('failed-1').getByRole('button', { name: 'Try again' }).click();
    await row('failed-1').getByText('2:05 · Uploading audio…').waitFor({ timeout: 120_000 });
    assert.equal(await row('failed-1').locator('.panel-row-status .spin').count(), 1);
    assert.equal(await row('failed-1').getByRole('button', { name: 'Working…' }).isDisabled(), true);
    assert.equal(await row('ready-1').getByRole('button', { name: 'Delete meeting audio' }).isDisabled(), true);
    release();
    await until(async () => (await row('failed-1').locator('.panel-row-status').textContent()) === '2:05 · Creating transcript and notes…', 'queued after the retry');
    assert.equal(h.bridge.callsOf('upload_meeting_audio').length, 1);
    assert.equal(h.bridge.callsOf('upload_meeting_audio')[0]!.args.path, '/data/meeting-recovery/failed-1.wav');
    assert.equal(h.backend!.requests({ method: 'POST', path: '/functions/v1/prepare-transcription' }).length >= 1, true);

    // delete takes the ready one without a question
    await row('ready-1').getByRole('button', { name: 'Delete meeting audio' }).click();
    await until(async () => (await rows.count()) === 3, 'the deleted row gone');
    assert.deepEqual(h.bridge.callsOf('delete_meeting_audio').map((c) => c.args), [{ path: '/data/meeting-recovery/ready-1.wav' }]);
    await page.close();
  });

  it('a delete the program refuses keeps the row and shows its text', async () => {
    const refusal = 'Parlune refused an audio path outside its recovery folder.';
    h.bridge.answer('delete_meeting_audio', { error: refusal });
    const { page } = await openApp((userId) => ({ [MEETINGS_KEY]: JSON.stringify([meetingEntry(userId, 'ready-2', 5, {})]) }));
    await page.getByRole('button', { name: 'Capture a meeting' }).click();
    const panel = page.getByRole('region', { name: 'Meeting recordings' });
    await panel.getByRole('button', { name: 'Delete meeting audio' }).click();
    await panel.getByRole('alert').filter({ hasText: refusal }).waitFor({ timeout: 120_000 });
    assert.equal(await panel.locator('.meeting-entry').count(), 1);
    await page.close();
  });
});

/** Puts backups into the page's IndexedDB ({id, user, minute, duration, status, error?}). */
async function seedBackups(page: Page, backups: { id: string; userId: string; minute: number; durationSeconds: number; status: string; error?: string }[]): Promise<void> {
  await page.evaluate((items) => new Promise<void>((resolve, reject) => {
    const open = indexedDB.open('parlune-desktop', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('dictation-backups', { keyPath: 'id' });
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const tx = open.result.transaction('dictation-backups', 'readwrite');
      const audio = new Blob([new Uint8Array(2048).fill(3)], { type: 'audio/webm' });
      for (const { minute, ...item } of items) {
        tx.objectStore('dictation-backups').put({ ...item, createdAt: new Date(Date.UTC(2026, 2, 4, 9, minute)).toISOString(), mimeType: 'audio/webm', audio });
      }
      tx.oncomplete = () => (open.result.close(), resolve());
    };
  }), backups);
}

describe('the dictation recovery panel', () => {
  it('counts the backups, Retry re-submits one until it is queued, and save audio downloads it', async () => {
    const { page, userId } = await openApp();
    await seedBackups(page, [
      { id: 'b-new', userId, minute: 30, durationSeconds: 7, status: 'failed', error: 'No speech was recognized.' },
      { id: 'b-old', userId, minute: 10, durationSeconds: 12, status: 'pending' },
      { id: 'b-other', userId: 'someone-else', minute: 20, durationSeconds: 3, status: 'pending' },
    ]);
    await page.reload();
    const panel = page.getByRole('region', { name: 'Local dictation recovery' });
    await panel.waitFor({ timeout: 120_000 });
    await panel.getByText('2 failed dictations are safe on this computer.').waitFor();
    assert.deepEqual(await panel.locator('.panel-row-status').allTextContents(), [
      '0:07 · No speech was recognized. You can retry the local audio.',
      '0:12 · Ready to retry',
    ]);
    await page.screenshot({ path: `${shots}/dictation-recovery.png`, fullPage: true });

    const download = page.waitForEvent('download');
    await panel.locator('.dictation-backup').nth(1).getByRole('button', { name: 'Save recovery audio' }).click();
    assert.match((await download).suggestedFilename(), /^Parlune recovery .*\.webm$/);

    const prepares = () => h.backend!.requests({ method: 'POST', path: '/functions/v1/prepare-transcription' }).length;
    const before = prepares();
    // The retried job stays at processing: on a busy machine a job that went on to its text took the
    // row off the list before a look at the rows found it queued.
    h.backend!.scriptNextJob(['processing']);
    await panel.locator('.dictation-backup').first().getByRole('button', { name: 'Retry' }).click();
    // the rows read at one moment: the queued one offers no Retry (the job check may soon take it
    // off the list once its text is in)
    const rows = () => panel.locator('.dictation-backup').evaluateAll((items) => items.map((item) => ({
      status: item.querySelector('.panel-row-status')?.textContent,
      buttons: [...item.querySelectorAll('button')].map((b) => b.textContent?.trim() || b.getAttribute('aria-label')),
    })));
    let queued: Awaited<ReturnType<typeof rows>>[number] | undefined;
    await until(async () => {
      queued = (await rows()).find((row) => row.status === '0:07 · Uploaded and queued — the text will be saved in Library → Quick dictations when ready');
      return queued !== undefined;
    }, 'the retried backup queued');
    assert.deepEqual(queued!.buttons, ['Save recovery audio', 'Delete recovery audio']);
    assert.equal(prepares(), before + 1);
    await page.close();
  });

  it('a Retry left for another mode and view during its upload still runs on return: one upload and one completion', async () => {
    const { page, userId } = await openApp();
    await seedBackups(page, [{ id: 'b-left', userId, minute: 40, durationSeconds: 9, status: 'failed', error: 'No speech was recognized.' }]);
    await page.reload();
    const panel = page.getByRole('region', { name: 'Local dictation recovery' });
    await panel.waitFor({ timeout: 120_000 });
    const uploads = () => h.backend!.requests({ method: 'PUT' }).filter((r) => r.path.startsWith('/storage/v1/object/upload/sign/')).length;
    const completions = () => h.backend!.requests({ method: 'POST', path: '/functions/v1/submit-transcription' }).length;
    const [uploadsBefore, completionsBefore] = [uploads(), completions()];
    h.backend!.addFault({ method: 'PUT', path: '/storage/v1/object/upload/sign/*', hold: 'left-upload', times: 1 });
    await panel.getByRole('button', { name: 'Retry' }).click();
    await until(() => uploads() === uploadsBefore + 1, 'the upload under way');

    // away to the meeting mode and the library, and back to dictation
    await page.getByRole('button', { name: 'Capture a meeting' }).click();
    await panel.waitFor({ state: 'detached' });
    await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: 'Library' }).click();
    await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: 'Capture' }).click();
    await page.getByRole('button', { name: 'Dictate anywhere' }).click();
    await panel.waitFor({ timeout: 120_000 });
    const row = panel.locator('.dictation-backup').first();
    await row.getByText('0:09 · Uploading — the text will be saved in Library → Quick dictations when ready').waitFor({ timeout: 120_000 });
    assert.equal(await row.getByRole('button', { name: 'Retrying…' }).isDisabled(), true);
    assert.equal(await row.getByRole('button', { name: 'Delete recovery audio' }).isDisabled(), true);
    await page.screenshot({ path: `${shots}/dictation-recovery-retry-on-return.png`, fullPage: true });

    h.backend!.release('left-upload');
    await until(async () => {
      const status = await panel.locator('.dictation-backup .panel-row-status').first().textContent().catch(() => null);
      return status === '0:09 · Uploaded and queued — the text will be saved in Library → Quick dictations when ready' || (await panel.count()) === 0;
    }, 'the retried backup queued');
    assert.equal(uploads(), uploadsBefore + 1);
    assert.equal(completions(), completionsBefore + 1);
    await page.close();
  });
});

describe('the recent meetings', () => {
  const at = (minute: number) => new Date(Date.UTC(2026, 2, 4, 9, 0) + minute * 60_000).toISOString();
  function seedMeetings(userId: string): void {
    const full = { user_id: userId, language: 'en', duration_seconds: 95, source: 'recording', status: 'completed', ai_insights_status: 'completed',
      transcript: 'We met.', speaker_segments: [{ speaker: 0, startMs: 0, endMs: 900, text: 'We met.' }], speaker_labels: null, ai_insights: null, ai_insights_language: 'en' };
    const rows = Array.from({ length: 10 }, (_, i) => ({
      ...full, id: `meeting-${i}`, title: `Desktop meeting ${i}`, created_at: at(-i * 10),
      original_filename: `Parlune Desktop meeting started 2026-03-04T09-0${i}-00-000Z.wav`,
      ...(i === 1 ? { status: 'processing', ai_insights_status: 'pending' } : {}),
      ...(i === 2 ? { status: 'processing', ai_insights_status: 'pending' } : {}),
    }));
    rows.push({ ...full, id: 'import-1', title: 'Imported file', created_at: at(5), source: 'import', original_filename: 'Parlune Desktop meeting started import.wav' } as typeof rows[number]);
    h.backend!.seedRows('transcriptions', rows);
  }
  const fetchesOf = (id: string) => h.backend!.requests({ method: 'GET', path: '/rest/v1/transcriptions' }).filter((r) => r.query.id === `eq.${id}`).length;

  it('lists eight desktop meetings and never the import, opens one in the details dialog, and re-fetches a working one every 3 s', async () => {
    let userId = '';
    const { page } = await openApp((id) => (seedMeetings((userId = id)), {}), true);
    await page.getByRole('button', { name: 'Capture a meeting' }).click();
    const list = page.getByRole('region', { name: 'Recent desktop meeting captures' });
    await list.locator('.recent-meeting').first().waitFor({ timeout: 120_000 });
    assert.deepEqual(await list.locator('.panel-row-title').allTextContents(), Array.from({ length: 8 }, (_, i) => `Desktop meeting ${i}`));
    assert.equal(await list.getByText('Imported file').count(), 0);
    await page.screenshot({ path: `${shots}/recent-meetings.png`, fullPage: true, animations: 'disabled' });

    await list.locator('.recent-meeting', { hasText: 'Desktop meeting 0' }).click();
    const dialog = page.getByRole('dialog', { name: 'Desktop meeting 0' });
    await dialog.waitFor({ timeout: 120_000 });
    await page.screenshot({ path: `${shots}/recent-meeting-details.png`, animations: 'disabled' });
    await dialog.getByRole('button', { name: 'Close' }).first().click();
    await dialog.waitFor({ state: 'detached' });

    // a working one: fetched again every 3 s while it stays open
    await list.locator('.recent-meeting', { hasText: 'Desktop meeting 1' }).getByRole('button', { name: 'Open meeting' }).click();
    await page.getByRole('dialog', { name: 'Desktop meeting 1' }).waitFor({ timeout: 120_000 });
    const opened = fetchesOf('meeting-1');
    await page.clock.runFor(3_000);
    await until(() => fetchesOf('meeting-1') === opened + 1, 'the first re-fetch');
    await page.clock.runFor(3_000);
    await until(() => fetchesOf('meeting-1') === opened + 2, 'the second re-fetch');

    // the next re-fetch is held; meanwhile the row changes, the user closes it and opens another
    h.backend!.addFault({ method: 'GET', path: '/rest/v1/transcriptions', query: { id: 'eq.meeting-1' }, hold: 'refetch-1', times: 1 });
    h.backend!.updateRows('transcriptions', { id: 'meeting-1' }, { title: 'Changed while held' });
    await page.clock.runFor(3_000);
    await until(() => fetchesOf('meeting-1') === opened + 3, 'the held re-fetch');
    await page.getByRole('dialog', { name: 'Desktop meeting 1' }).getByRole('button', { name: 'Close' }).first().click();
    await list.locator('.recent-meeting', { hasText: 'Desktop meeting 2' }).click();
    const second = page.getByRole('dialog', { name: 'Desktop meeting 2' });
    await second.waitFor({ timeout: 120_000 });
    h.backend!.release('refetch-1');
    await page.clock.runFor(100);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await page.getByRole('dialog', { name: 'Changed while held' }).count(), 0);
    assert.equal(await second.count(), 1);
    assert.ok(userId);

    // an open the user left for another row: its late answer opens nothing
    await second.getByRole('button', { name: 'Close' }).first().click();
    await second.waitFor({ state: 'detached' });
    h.backend!.addFault({ method: 'GET', path: '/rest/v1/transcriptions', query: { id: 'eq.meeting-3' }, hold: 'open-3', times: 1 });
    await list.locator('.recent-meeting', { hasText: 'Desktop meeting 3' }).click();
    await until(() => fetchesOf('meeting-3') === 1, 'the held open');
    await list.locator('.recent-meeting', { hasText: 'Desktop meeting 4' }).click();
    const fourth = page.getByRole('dialog', { name: 'Desktop meeting 4' });
    await fourth.waitFor({ timeout: 120_000 });
    h.backend!.release('open-3');
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await page.getByRole('dialog', { name: 'Desktop meeting 3' }).count(), 0);
    assert.equal(await fourth.count(), 1);
    await page.close();
  });
});

describe('a detected call', () => {
  it('prompts for the provider in front, and Start recording starts the meeting in meeting mode', async () => {
    h.bridge.answer('get_meeting_context', { value: { provider: 'Zoom', confidence: 'possible' } });
    const { page } = await openApp(() => ({}), true);
    assert.equal(await page.getByRole('button', { name: 'Capture a meeting' }).getAttribute('aria-pressed'), 'false');
    await page.clock.runFor(8_000);
    const notice = page.locator('.main-companion-notice');
    await notice.getByText('Zoom meeting window detected').waitFor({ timeout: 120_000 });
    await page.screenshot({ path: `${shots}/meeting-detected.png`, animations: 'disabled' });
    await notice.getByRole('button', { name: 'Start recording' }).click();
    await until(() => h.bridge.callsOf('start_meeting_capture').length === 1, 'the meeting started');
    assert.equal(await page.getByRole('button', { name: 'Capture a meeting' }).getAttribute('aria-pressed'), 'true');
    await page.close();
  });
});
