// The import card of the main window in Chromium against the fake backend, with the program's
// import commands answered by the bridge stub: a small WAV dropped on the card goes up whole by the
// page's own signed PUT and is followed to its transcript; a four-hour WAV is staged in 3 MiB slices,
// compressed by "the program" into two parts that go up as their own jobs, and a part whose job was
// cancelled is sent again alone under a new request id.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { startPageHarness, until, type PageHarness } from '../../e2e/page/harness.js';
import type { BridgeCall } from '../../e2e/page/bridge-stub.js';

const appDir = process.env.PARLUNE_APP_PAGE;
if (!appDir) throw new Error('PARLUNE_APP_PAGE names the main window built for tests');

const shots = process.env.PARLUNE_ARTIFACTS ?? path.resolve('e2e/render/out');
const SLICE = 3_145_728;
let h: PageHarness;
const consoleLines: string[] = [];

/** A WAV file: `format` 1 is PCM the browser plays; other format codes only a header can tell. */
function wav(options: { format?: number; byteRate: number; dataBytes: number; seed?: number }): Buffer {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + options.dataBytes, 4);
  header.write('WAVE', 8);
  header.write('fmt ', 12);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(options.format ?? 1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(options.byteRate / 2, 24);
  header.writeUInt32LE(options.byteRate, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(options.dataBytes, 40);
  const data = Buffer.alloc(options.dataBytes);
  // a quiet tone, different per file so slices of one file never equal another's
  for (let i = 0; i + 1 < data.length; i += 2) data.writeInt16LE(Math.round(3000 * Math.sin((i / 2) * 0.0785 * (options.seed ?? 1))), i);
  return Buffer.concat([header, data]);
}

const sha256 = (bytes: Buffer) => crypto.createHash('sha256').update(bytes).digest('hex');

before(async () => {
  h = await startPageHarness({ pagesDir: appDir, stt: false });
  for (const cmd of ['set_tray_labels', 'overlay_set_visible', 'plugin:window|show']) h.bridge.answer(cmd, { value: null });
});
after(async () => {
  await h?.close();
});

async function openSignedIn(): Promise<{ page: Page; userId: string }> {
  const { user, session } = h.backend!.createUser({ email: `import-${Date.now()}@example.test` });
  const page = await h.context.newPage();
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => consoleLines.push(String(e)));
  await page.addInitScript((s) => {
    localStorage.setItem('sb-127-auth-token', s);
    // the onboarding is not the subject here
    localStorage.setItem('parlune.desktop.onboarding.v5', 'done');
  }, JSON.stringify(session));
  await page.clock.install();
  await page.goto(h.pageUrl + 'index.html');
  await page.getByRole('button', { name: 'Upload audio' }).click();
  await page.getByText('Drop audio.').waitFor({ timeout: 120_000 });
  // every text a row shows, in order, so passing progress texts can be checked afterwards
  await page.evaluate(() => {
    const w = window as any;
    w.__rowTexts = [] as string[];
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('.import-file-message')) {
        const text = el.textContent ?? '';
        if (w.__rowTexts[w.__rowTexts.length - 1] !== text) w.__rowTexts.push(text);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  return { page, userId: user.id };
}

/** Drops files on the card as a file manager would: drag enter, over, drop with a DataTransfer. */
async function dropFiles(page: Page, files: { name: string; bytes: Buffer; type: string; lastModified: number }[]): Promise<void> {
  await page.evaluate((list) => {
    const transfer = new DataTransfer();
    for (const f of list) {
      const bytes = Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], f.name, { type: f.type, lastModified: f.lastModified }));
    }
    const card = document.querySelector('.import-card')!;
    for (const type of ['dragenter', 'dragover', 'drop']) {
      card.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
    }
  }, files.map((f) => ({ name: f.name, type: f.type, lastModified: f.lastModified, b64: f.bytes.toString('base64') })));
}

const row = (page: Page, name: string) => page.locator('.import-file-row', { hasText: name });
/** A row whose upload went through: "Uploaded · transcribing…" lasts only until the page's own 8 s
 *  poll (its clock runs on between the steps) finds the job done, which a busy machine can let happen
 *  before the test looks, so the text that follows it counts too. */
const uploaded = (page: Page, name: string) =>
  row(page, name).getByText(/^(Uploaded · transcribing…|Transcript ready in Library)$/);
const statusLine = (page: Page) => page.getByRole('status');


function prepareBodies(): Record<string, any>[] {
  return h.backend!.requests({ method: 'POST', path: '/functions/v1/prepare-transcription' }).map((r) => JSON.parse(r.bodyText!));
}

describe('audio import in the main window', () => {
  it('a small WAV goes up whole: PUT with the three headers and the exact bytes, completion, poll to done; duplicates and a failed PUT', async () => {
    const { page } = await openSignedIn();
    const file = wav({ byteRate: 32_000, dataBytes: 32_000, seed: 1 });
    await dropFiles(page, [
      { name: 'Standup.wav', bytes: file, type: 'audio/wav', lastModified: 1_700_000_000_000 },
      { name: 'talk', bytes: file, type: '', lastModified: 1_700_000_000_000 },
    ]);
    await row(page, 'Standup.wav').getByText('Ready to upload').waitFor();
    await row(page, 'talk').getByText('Choose an M4A, MP3, WAV, MP4, AAC, OGG, FLAC, WebM or MOV audio file.').waitFor();
    assert.equal(await row(page, 'talk').getAttribute('data-status'), 'invalid');
    assert.match(await row(page, 'Standup.wav').innerText(), /0\.0 MB · 0:01/);

    await page.getByRole('button', { name: 'Upload and transcribe' }).click();
    await uploaded(page, 'Standup.wav').waitFor();
    const [prepare] = prepareBodies();
    assert.deepEqual(Object.keys(prepare), ['requestId', 'language', 'smartNotesLanguage', 'desktopOnly', 'durationSeconds', 'source', 'mimeType', 'originalFilename']);
    assert.match(prepare.requestId, /^desktop-import-[0-9a-f-]{36}$/);
    assert.deepEqual({ ...prepare, requestId: undefined }, {
      requestId: undefined, language: 'auto', smartNotesLanguage: 'auto', desktopOnly: false, durationSeconds: 1,
      source: 'import', mimeType: 'audio/wav', originalFilename: 'Standup.wav',
    });
    const [put] = h.backend!.requests({ method: 'PUT' });
    const headers = new Map(put.headers);
    assert.equal(headers.get('content-type'), 'audio/wav');
    assert.equal(headers.get('cache-control'), 'no-cache');
    assert.equal(headers.get('x-upsert'), 'true');
    assert.equal(put.bodyBytes, file.length);
    assert.equal(put.bodySha256, sha256(file));
    const [completion] = h.backend!.requests({ method: 'POST', path: '/functions/v1/submit-transcription' });
    assert.ok(new Map(completion.headers).get('x-parlune-job-token'));
    assert.ok(!new Map(completion.headers).has('authorization'), 'the job token travels alone');
    const job = h.backend!.rows('transcription_jobs').find((r) => r.request_id === prepare.requestId)!;
    // The page's clock runs on between the steps, so on a slow machine its 8-second poll may
    // already have looked at the job (each look moves it on: processing, then completed).
    assert.ok(['submitted', 'processing', 'completed'].includes(job.status), `job status ${job.status}`);

    await page.clock.fastForward(8_000);
    await row(page, 'Standup.wav').getByText('Transcript ready in Library').waitFor();
    assert.equal(await row(page, 'Standup.wav').getAttribute('data-status'), 'done');
    await page.getByRole('button', { name: 'Clear completed' }).waitFor();
    // nothing transcribes any more: the card says what is there instead of the run's last words
    await page.locator('.import-status').getByText('0 ready · 0 transcribing · 1 complete').waitFor();
    mkdirSync(shots, { recursive: true });
    await page.locator('.import-card').screenshot({ path: path.join(shots, 'main-import-all-done.png') });

    // the same file again adds nothing
    await dropFiles(page, [{ name: 'Standup.wav', bytes: file, type: 'audio/wav', lastModified: 1_700_000_000_000 }]);
    await statusLine(page).getByText('These files are already in the queue.').waitFor();

    // the storage refuses the PUT once: the row says so, and the retry sends it under the same job
    h.backend!.addFault({ method: 'PUT', path: '/storage/v1/object/upload/sign/*', status: 500, body: '{"error":"boom"}' });
    const second = wav({ byteRate: 32_000, dataBytes: 64_000, seed: 2 });
    await dropFiles(page, [{ name: 'Retro.wav', bytes: second, type: 'audio/wav', lastModified: 1_700_000_000_001 }]);
    await row(page, 'Retro.wav').getByText('Ready to upload').waitFor();
    await page.getByRole('button', { name: 'Upload and transcribe' }).click();
    await row(page, 'Retro.wav').getByText('Audio upload failed (500).').waitFor();
    assert.equal(await row(page, 'Retro.wav').getAttribute('data-status'), 'error');
    await page.getByRole('button', { name: 'Upload / retry' }).click();
    await uploaded(page, 'Retro.wav').waitFor();
    const retro = prepareBodies().filter((b) => b.originalFilename === 'Retro.wav');
    assert.equal(retro.length, 2);
    assert.equal(retro[0].requestId, retro[1].requestId);
    await page.close();
  });

  it('a four-hour WAV is staged in slices, compressed into two parts with progress; the cancelled part alone is sent again', async () => {
    const { page, userId } = await openSignedIn();
    // a format code no browser decodes: the duration has to come from the header (14,400 s)
    const file = wav({ format: 0x7777, byteRate: 500, dataBytes: 7_200_000, seed: 3 });
    const importId = crypto.randomUUID();
    const appended: { offset: number; bytes: Buffer }[] = [];
    const uploads: BridgeCall[] = [];
    h.bridge.answer('begin_audio_import', { value: importId });
    h.bridge.answer('append_audio_import_chunk', (call) => {
      appended.push({ offset: call.args.offset, bytes: Buffer.from(call.args.data, 'base64') });
      return { value: call.args.offset + Buffer.from(call.args.data, 'base64').length };
    });
    h.bridge.answer('compress_audio_import', async (call) => {
      assert.deepEqual(call.args, { id: importId, expectedDurationSeconds: 14_400, partSeconds: 10_797, maxPartBytes: null });
      await h.bridge.emit('audio-import-progress', { id: 'another-import', seconds: 14_000 });
      await h.bridge.emit('audio-import-progress', { id: importId, seconds: 7_200 });
      await until(async () => (await page.evaluate(() => (window as any).__rowTexts as string[])).includes('Compressing… 50 %'), 'compression progress');
      const part = (n: number, seconds: number) => ({
        path: `/home/u/.local/share/app/audio-import/${importId}/compressed.part${n}.ogg`, bytes: 40_000, durationSeconds: seconds,
        mimeType: 'audio/ogg', extension: 'ogg',
      });
      return { value: [part(1, 10_797), part(2, 3_603)] };
    });
    h.bridge.answer('upload_meeting_audio', async (call) => {
      uploads.push(call);
      const body = Buffer.concat([Buffer.from('OggS'), crypto.randomBytes(400)]);
      const put = await fetch(call.args.uploadUrl, { method: 'PUT', headers: { 'content-type': 'audio/ogg', 'x-upsert': 'true' }, body });
      assert.equal(put.status, 200);
      const done = await fetch(call.args.completionUrl, {
        method: 'POST', headers: { 'content-type': 'application/json', 'x-parlune-job-token': call.args.completionToken },
        body: JSON.stringify({ jobId: call.args.jobId }),
      });
      assert.equal(done.status, 200);
      if (uploads.length === 1) {
        // the job of part 2 ended before it was uploaded into (cancelled on the server)
        const base = call.args.path && prepareBodies().at(-1)!.requestId.replace(/-part-1$/, '');
        h.backend!.seedJob(userId, `${base}-part-2`, { status: 'cancelled' });
      }
      return { value: null };
    });
    h.bridge.answer('discard_audio_import', { value: null });

    await page.locator('.import-card input[type=file]').setInputFiles({ name: 'Offsite day.wav', mimeType: 'audio/wav', buffer: file });
    await row(page, 'Offsite day.wav').getByText('Will be split into 2 parts of about 32 MB each').waitFor({ timeout: 120_000 });
    assert.match(await row(page, 'Offsite day.wav').innerText(), /6\.9 MB · 4:00:00/);
    await page.getByRole('button', { name: 'Upload and transcribe' }).click();
    await row(page, 'Offsite day.wav').getByText('This transcription failed. Try the file again.').waitFor({ timeout: 120_000 });

    // the copy: slices of 3,145,728 bytes in order, together exactly the file
    assert.deepEqual(h.bridge.callsOf('begin_audio_import').map((c) => c.args), [{ extension: 'wav' }]);
    assert.deepEqual(appended.map((a) => [a.offset, a.bytes.length]), [[0, SLICE], [SLICE, SLICE], [2 * SLICE, file.length - 2 * SLICE]]);
    assert.equal(sha256(Buffer.concat(appended.map((a) => a.bytes))), sha256(file));
    const texts: string[] = await page.evaluate(() => (window as any).__rowTexts);
    const progress = texts.filter((t) => /%|Uploading part/.test(t));
    assert.deepEqual(progress, ['Preparing the file… 0 %', 'Preparing the file… 43 %', 'Preparing the file… 87 %', 'Preparing the file… 99 %',
      'Compressing… 0 %', 'Compressing… 50 %', 'Uploading part 1 of 2…', 'Uploading part 2 of 2…']);

    // part 1 went up through the program with exactly the eight keys; part 2 was never uploaded into
    assert.equal(uploads.length, 1);
    assert.deepEqual(Object.keys(uploads[0].args).sort(),
      ['completionToken', 'completionUrl', 'jobId', 'mimeType', 'path', 'storagePath', 'uploadToken', 'uploadUrl']);
    assert.equal(uploads[0].args.mimeType, 'audio/ogg');
    let prepares = prepareBodies().filter((b) => /Offsite day/.test(b.originalFilename));
    assert.deepEqual(prepares.map((b) => [b.originalFilename, b.mimeType, b.durationSeconds]), [
      ['Offsite day (part 1 of 2).ogg', 'audio/ogg', 10_797], ['Offsite day (part 2 of 2).ogg', 'audio/ogg', 3_603],
    ]);
    const base = prepares[0].requestId.replace(/-part-1$/, '');
    assert.match(base, /^desktop-import-[0-9a-f-]{36}$/);
    assert.equal(prepares[1].requestId, `${base}-part-2`);
    assert.equal(h.bridge.callsOf('discard_audio_import').length, 0, 'the parts are still needed');

    await page.getByRole('button', { name: 'Upload / retry' }).click();
    await uploaded(page, 'Offsite day.wav').waitFor({ timeout: 120_000 });
    assert.equal(h.bridge.callsOf('begin_audio_import').length, 1, 'not staged again');
    assert.equal(h.bridge.callsOf('compress_audio_import').length, 1, 'not compressed again');
    prepares = prepareBodies().filter((b) => /Offsite day/.test(b.originalFilename));
    assert.equal(prepares.length, 3, 'part 1 is not sent again');
    assert.match(prepares[2].requestId, new RegExp(`^${base}-part-2-[0-9a-f]{8}$`));
    assert.equal(uploads.length, 2);
    assert.match(uploads[1].args.path, /compressed\.part2\.ogg$/);

    await page.clock.fastForward(8_000);
    await row(page, 'Offsite day.wav').getByText('Transcript ready in Library').waitFor({ timeout: 120_000 });
    await until(() => h.bridge.callsOf('discard_audio_import').length === 1, 'the staged copy discarded');
    assert.deepEqual(h.bridge.callsOf('discard_audio_import')[0].args, { id: importId });
    await page.close();
  });

  it('no job token or upload signature reaches the console', () => {
    const secrets = [
      ...h.backend!.requests({ method: 'PUT' }).map((r) => r.query.token),
      ...h.backend!.requests({ method: 'POST', path: '/functions/v1/submit-transcription' })
        .map((r) => new Map(r.headers).get('x-parlune-job-token')),
    ].filter((s): s is string => typeof s === 'string' && s.length >= 8);
    assert.ok(secrets.length >= 4);
    assert.deepEqual(consoleLines.filter((line) => secrets.some((s) => line.includes(s))), []);
  });
});
