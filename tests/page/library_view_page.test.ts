// The library view of the main window built for tests, in Chromium against the fake backend with
// 250 rows of the user and local dictations in IndexedDB: paging and its continuity, the search's
// timing and stale answers, stored choices, quick copy in every format and the Markdown download,
// local deletion and its failure, the details dialog's writes (a row the user can no longer reach
// fails), text corrections with their keys and their drafts kept across view switches, a late answer
// to an open, and rows the server should not have sent.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { startPageHarness, until, type PageHarness } from '../../e2e/page/harness.js';

const appDir = process.env.PARLUNE_APP_PAGE;
// screenshots of the view and the dialog, to be looked at
const shots = process.env.PARLUNE_ARTIFACTS ?? `${process.env.PARLUNE_BUILD_DIR ?? 'build'}/artifacts/library-view`;
if (!appDir) throw new Error('PARLUNE_APP_PAGE names the main window built for tests');

let h: PageHarness;
let userId: string;
let session: string;
const consoleLines: string[] = [];

const iso = (minute: number) => new Date(Date.UTC(2026, 10, 2, 9, 0) + minute * 60_000).toISOString();

const TURNS = [
  { speaker: 0, startMs: 0, endMs: 1000, text: 'Hello there.' },
  { speaker: 1, startMs: 65_000, endMs: 66_000, text: 'Fine thanks.' },
  { speaker: 2, startMs: 70_000, endMs: 71_000, text: 'Good to hear.' },
];
const NOTES = {
  summary: 'We plan.',
  decisions: ['Ship it'],
  action_items: [{ task: 'Write notes', owner: 'Ann' }],
  speaker_names: [
    { speaker_id: 1, name: 'Bo Ek' },
    { speaker_id: 2, name: "Anne-Marie O'Neill" },
  ],
};

function seedRows(): void {
  const rows: Record<string, unknown>[] = Array.from({ length: 248 }, (_, i) => ({
    id: `row-${String(i).padStart(4, '0')}`,
    user_id: userId,
    title: `Meeting ${i}`,
    transcript: `Words of meeting ${i}.`,
    language: 'en',
    duration_seconds: 60 + i,
    source: 'recording',
    status: 'completed',
    ai_insights_status: 'completed',
    created_at: iso(-i),
  }));
  const full = {
    user_id: userId,
    transcript: TURNS.map((t) => t.text).join(' '),
    speaker_segments: TURNS,
    speaker_labels: { '0': 'Ann' },
    ai_insights: NOTES,
    ai_insights_status: 'completed',
    ai_insights_language: 'en',
    ai_insights_language_regenerations: 0,
    language: 'en',
    duration_seconds: 75,
    source: 'recording',
    status: 'completed',
  };
  rows.push({ ...full, id: 'planning', title: 'Planning', created_at: iso(10) });
  rows.push({ ...full, id: 'review', title: 'Review', created_at: iso(9) });
  // a recovered dictation: listed among the quick dictations, never among the meetings
  rows.push({ id: 'recovered', user_id: userId, desktop_only: true, transcript: 'Recovered words', duration_seconds: 4, created_at: iso(5) });
  h.backend!.seedRows('transcriptions', rows);
}

before(async () => {
  h = await startPageHarness({ pagesDir: appDir, stt: false });
  for (const cmd of ['set_tray_labels', 'overlay_set_visible', 'plugin:window|show', 'copy_text']) h.bridge.answer(cmd, { value: null });
  const created = h.backend!.createUser({ email: 'library@example.test' });
  userId = created.user.id;
  session = JSON.stringify(created.session);
  seedRows();
});
after(async () => {
  await h?.close();
  const errors = consoleLines.filter((line) => /pageerror|Uncaught/.test(line));
  assert.deepEqual(errors, []);
});

async function openLibrary(): Promise<Page> {
  const page = await h.context.newPage();
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => consoleLines.push(`pageerror ${e}`));
  await page.addInitScript((s) => {
    localStorage.setItem('sb-127-auth-token', s);
    localStorage.setItem('parlune.desktop.onboarding.v5', 'done');
  }, session);
  await page.goto(h.pageUrl + 'index.html');
  await page.getByRole('button', { name: 'Library' }).click();
  await page.locator('.library-panel').waitFor({ timeout: 120_000 });
  return page;
}

async function seedLocal(page: Page, entries: { id: string; text: string; minute: number }[]): Promise<void> {
  await page.evaluate(
    ({ entries, userId }) =>
      new Promise<void>((resolve, reject) => {
        const open = indexedDB.open('parlune-desktop-dictations', 1);
        open.onupgradeneeded = () => open.result.createObjectStore('history', { keyPath: 'id' });
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const tx = open.result.transaction('history', 'readwrite');
          for (const e of entries) {
            tx.objectStore('history').put({ id: e.id, userId, text: e.text, createdAt: new Date(Date.UTC(2026, 10, 2, 9, 0) + e.minute * 60_000).toISOString(), durationSeconds: 3 });
          }
          tx.oncomplete = () => {
            open.result.close();
            resolve();
          };
        };
      }),
    { entries, userId },
  );
}

const meetingTab = (page: Page) => page.getByRole('tab', { name: /Meetings & recordings/ });
const dictationTab = (page: Page) => page.getByRole('tab', { name: /Quick dictations/ });
const searchRequests = () => h.backend!.requests({ method: 'GET', path: '/rest/v1/transcriptions' }).filter((r) => 'or' in r.query && r.query.or.includes('ilike'));
// the list renders only the rows near the visible part: the count is the list's own size
const rowsShown = (page: Page) =>
  page.evaluate(() => Number(document.querySelector('.library-host [role="listitem"]')?.getAttribute('aria-setsize') ?? 0));


async function openDetails(page: Page, title: string): Promise<ReturnType<Page['getByRole']>> {
  await page.locator('.meeting-item', { hasText: title }).first().click();
  const dialog = page.getByRole('dialog', { name: title });
  await dialog.waitFor();
  return dialog;
}

describe('library view in the main window', () => {
  it('pages, keeps scrolled rows across a refresh, searches once per pause, and keeps tab and format', async () => {
    const page = await openLibrary();
    await meetingTab(page).click();
    await page.getByText('Showing 100 of 250 items.').waitFor();
    fs.mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: `${shots}/library.png` });
    assert.match((await meetingTab(page).textContent()) ?? '', /250/);
    await page.getByRole('button', { name: 'Load more' }).click();
    await until(async () => (await rowsShown(page)) === 200, '200 rows');
    await page.getByRole('button', { name: 'Refresh' }).click();
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await rowsShown(page), 200);

    const field = page.getByLabel('Search library');
    const before = searchRequests().length;
    await field.pressSequentially('M');
    await new Promise((r) => setTimeout(r, 900));
    assert.equal(searchRequests().length, before, 'one character sends nothing');
    await field.pressSequentially('eeting 1');
    await until(() => searchRequests().length > before, 'the search');
    await new Promise((r) => setTimeout(r, 900));
    assert.equal(searchRequests().length, before + 1, 'fast typing sends one search');
    assert.match(searchRequests().at(-1)!.query.or, /Meeting 1%/);

    // an older answer held at the server arrives after the newer one and changes nothing
    h.backend!.addFault({ method: 'GET', path: '/rest/v1/transcriptions', hold: 'older' });
    await field.fill('Meeting 24');
    await until(() => searchRequests().length === before + 2, 'the held search');
    await field.fill('Meeting 247');
    await until(() => searchRequests().length === before + 3, 'the newer search');
    await until(async () => (await rowsShown(page)) === 1, 'the newer answer');
    h.backend!.release('older');
    await new Promise((r) => setTimeout(r, 800));
    assert.deepEqual(await page.locator('.library-title').allTextContents(), ['Meeting 247']);

    await page.getByLabel('Quick copy').selectOption('timestamps');
    await page.reload();
    await page.getByRole('button', { name: 'Library' }).click();
    assert.equal(await meetingTab(page).getAttribute('aria-selected'), 'true');
    assert.equal(await page.getByLabel('Quick copy').inputValue(), 'timestamps');
    await page.close();
  });

  it('keeps the keyboard inside an open dialog and gives the focus back when it closes', async () => {
    const page = await openLibrary();
    /** Presses the key `times` times and answers where the focus was after each press. */
    const press = async (key: string, times: number) => {
      const inside: boolean[] = [];
      for (let i = 0; i < times; i++) {
        await page.keyboard.press(key);
        inside.push(await page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]')));
      }
      return inside;
    };

    await meetingTab(page).click();
    const row = page.locator('.meeting-item', { hasText: 'Planning' }).first();
    await row.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Planning' });
    await dialog.waitFor();
    // the dialog takes the focus once it has rendered (its keys are bound from then on)
    await page.waitForFunction(() => document.activeElement?.matches('[role="dialog"]'));
    const tabbable = await dialog.evaluate((d) => d.querySelectorAll('button, select, input, textarea').length);
    assert.ok((await press('Tab', tabbable + 3)).every(Boolean), 'Tab goes round the dialog');
    assert.ok((await press('Shift+Tab', tabbable + 3)).every(Boolean), 'Shift+Tab goes round the dialog');
    // a button that goes away leaves the focus on the page; Tab brings it back into the dialog
    await dialog.getByRole('button', { name: 'Edit text' }).click();
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    assert.deepEqual(await press('Tab', 1), [true]);
    await page.keyboard.press('Escape');
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    // the row that opened it has the focus again
    await page.waitForFunction(() => document.activeElement?.matches('.meeting-item'));

    await dictationTab(page).click();
    const quick = page.locator('.quick-item').first();
    await quick.focus();
    await page.keyboard.press('Enter');
    const quickDialog = page.getByRole('dialog', { name: 'Quick dictation' });
    await quickDialog.waitFor();
    await page.waitForFunction(() => !!document.activeElement?.closest('[role="dialog"]'));
    assert.ok((await press('Tab', 6)).every(Boolean));
    await quickDialog.getByRole('button', { name: 'Close' }).click();
    await quickDialog.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.matches('.quick-item'));
    await page.close();
  });

  it('copies every format as the formatter writes it and downloads the Markdown file', async () => {
    const page = await openLibrary();
    await meetingTab(page).click();
    const dialog = await openDetails(page, 'Planning');
    await page.screenshot({ path: `${shots}/details.png` });
    const notes = 'Summary\nWe plan.\n\nDecisions\n• Ship it\n\nAction items\n• Write notes (Owner: Ann)';
    const turns = 'Ann\nHello there.\n\nSpeaker 1\nFine thanks.\n\nSpeaker 2\nGood to hear.';
    const expected: Record<string, string> = {
      notes: `Planning\n\n${notes}`,
      text: 'Planning\n\nHello there. Fine thanks. Good to hear.',
      speakers: `Planning\n\n${turns}`,
      timestamps: 'Planning\n\nAnn · 0:00\nHello there.\n\nSpeaker 1 · 1:05\nFine thanks.\n\nSpeaker 2 · 1:10\nGood to hear.',
      full: `Planning\n\n${notes}\n\n${turns}`,
    };
    for (const [format, text] of Object.entries(expected)) {
      const count = h.bridge.callsOf('copy_text').length;
      await dialog.locator(`button[data-format="${format}"]`).click();
      await until(() => h.bridge.callsOf('copy_text').length === count + 1, `copy of ${format}`);
      assert.equal(h.bridge.callsOf('copy_text').at(-1)!.args.text, text, format);
    }
    // a copy's toast is shown over the dialog's backdrop, not under it (judged as it appears: it
    // is gone again after a moment)
    const toastOnTop = await page.evaluate(
      () =>
        new Promise<boolean>((resolve) => {
          const judge = () => {
            const toast = document.querySelector('.copy-toast');
            if (!toast) return false;
            const box = toast.getBoundingClientRect();
            resolve(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.closest('.copy-toast') === toast);
            return true;
          };
          const watch = new MutationObserver(() => judge() && watch.disconnect());
          watch.observe(document.body, { childList: true, subtree: true });
          if (judge()) watch.disconnect();
          else document.querySelector<HTMLButtonElement>('[role="dialog"] button[data-format="text"]')!.click();
        }),
    );
    assert.equal(toastOnTop, true);
    const [download] = await Promise.all([page.waitForEvent('download'), dialog.getByRole('button', { name: 'Download .md' }).click()]);
    assert.equal(download.suggestedFilename(), 'Planning.md');
    const markdown = fs.readFileSync((await download.path())!, 'utf8');
    assert.match(markdown, /^# Planning\n/);
    assert.match(markdown, /\n## Smart Notes\n\n### Summary\n\nWe plan\.\n/);
    assert.match(markdown, /\n### Ann · 0:00\n\nHello there\.\n/);
    await page.close();
  });

  it('deletes a local dictation after the question, shows why a deletion fails, and offers no delete or edit for recovered ones', async () => {
    const page = await openLibrary();
    await seedLocal(page, [
      { id: 'local-1', text: 'Local one <i>kept</i>', minute: 20 },
      { id: 'local-2', text: 'Local two', minute: 19 },
    ]);
    await page.reload();
    await page.getByRole('button', { name: 'Library' }).click();
    await dictationTab(page).click();
    await page.getByText('Local one <i>kept</i>').waitFor();
    assert.match((await dictationTab(page).textContent()) ?? '', /3/);
    const recovered = page.locator('.quick-item', { hasText: 'Recovered words' });
    await recovered.waitFor();
    assert.equal(await recovered.getByLabel('Delete local dictation').count(), 0);
    await recovered.click();
    const quick = page.getByRole('dialog', { name: 'Quick dictation' });
    assert.equal(await quick.getByRole('button', { name: 'Edit text' }).count(), 0);
    await quick.getByRole('button', { name: 'Close' }).click();

    const questions: string[] = [];
    page.on('dialog', (d) => {
      questions.push(d.message());
      void d.accept();
    });
    await page.locator('.quick-item', { hasText: 'Local two' }).getByLabel('Delete local dictation').click();
    await until(async () => (await page.locator('.quick-item', { hasText: 'Local two' }).count()) === 0, 'the deletion');
    assert.deepEqual(questions, ['Delete this local dictation? This cannot be undone.']);

    await page.evaluate((key) => localStorage.setItem(key, '{"not":"a list"}'), `parlune.quickDictationDeletes.v1.${userId}`);
    await page.locator('.quick-item', { hasText: 'Local one' }).getByLabel('Delete local dictation').click();
    await page.locator('.copy-toast.error', { hasText: 'Could not read pending cloud deletions.' }).waitFor();
    assert.equal(await page.locator('.quick-item', { hasText: 'Local one' }).count(), 1);
    await page.evaluate((key) => localStorage.removeItem(key), `parlune.quickDictationDeletes.v1.${userId}`);
    await page.close();
  });

  it('renames, applies suggested names, clears a name, changes the notes language once, and fails on a row it can no longer reach', async () => {
    const page = await openLibrary();
    await meetingTab(page).click();
    const stored = (id: string) => h.backend!.rows('transcriptions').find((r: any) => r.id === id) as any;
    let dialog = await openDetails(page, 'Review');
    await dialog.getByRole('button', { name: 'Edit title' }).click();
    await dialog.getByLabel('Edit title').fill('  Quarterly review ');
    await dialog.getByLabel('Edit title').press('Enter');
    dialog = page.getByRole('dialog', { name: 'Quarterly review' });
    await dialog.waitFor();
    assert.equal(stored('review').title, 'Quarterly review');
    await page.locator('.meeting-item .library-title', { hasText: 'Quarterly review' }).waitFor();

    await dialog.getByRole('button', { name: 'Apply 2 suggestions' }).click();
    await until(() => Object.keys(stored('review').speaker_labels ?? {}).length === 3, 'three labels');
    assert.deepEqual(stored('review').speaker_labels, { '0': 'Ann', '1': 'Bo Ek', '2': "Anne-Marie O'Neill" });
    await dialog.getByRole('button', { name: 'Edit names' }).click();
    await dialog.getByPlaceholder('Name for Speaker 2').fill('');
    await dialog.getByRole('button', { name: 'Save speaker names' }).click();
    await until(() => !('1' in (stored('review').speaker_labels ?? {})), 'the cleared label');

    const languages = dialog.getByLabel('Change Smart Notes language');
    const options = await languages.locator('option').allTextContents();
    assert.equal(options.length, 57, 'the choose option and 56 languages');
    assert.ok(!options.includes('English'));
    await languages.selectOption('de');
    await dialog.getByRole('button', { name: 'Change language' }).click();
    await dialog.getByText('Updating Smart Notes… Your existing notes remain visible below.').waitFor();
    h.backend!.updateRows('transcriptions', { id: 'review' }, { ai_insights_status: 'completed' });
    await dialog.getByText('Language change used · one change per note, shared across devices.').waitFor();
    assert.equal(h.backend!.requests({ method: 'POST', path: '/functions/v1/retry-transcript-insights' }).length, 1);

    // the row moves to another account while the dialog is open: the save reaches no row
    const other = h.backend!.createUser({ email: 'other@example.test' }).user.id;
    h.backend!.updateRows('transcriptions', { id: 'review' }, { user_id: other });
    await dialog.getByRole('button', { name: 'Edit title' }).click();
    await dialog.getByLabel('Edit title').fill('Taken over');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'This change was not saved' }).waitFor();
    assert.equal(await dialog.getByLabel('Edit title').inputValue(), 'Taken over');
    assert.equal(stored('review').title, 'Quarterly review');
    h.backend!.updateRows('transcriptions', { id: 'review' }, { user_id: userId });
    await page.close();
  });

  it('corrects the text with Ctrl+S, keeps unsaved text across view switches without asking, and its hidden dialog keeps still', async () => {
    const page = await openLibrary();
    const questions: string[] = [];
    let answer = false;
    page.on('dialog', (d) => {
      questions.push(d.message());
      void (answer ? d.accept() : d.dismiss());
    });
    let downloads = 0;
    page.on('download', () => (downloads += 1));
    await meetingTab(page).click();
    const patches = () => h.backend!.requests({ method: 'PATCH', path: '/rest/v1/transcriptions' }).filter((r) => r.bodyText?.includes('"transcript"'));
    const dialog = await openDetails(page, 'Planning');

    // unchanged drafts: Escape leaves edit mode without a question
    await dialog.getByRole('button', { name: 'Edit text' }).click();
    await dialog.getByLabel('Text for Ann at 0:00').waitFor();
    await page.keyboard.press('Escape');
    await dialog.getByRole('button', { name: 'Edit text' }).waitFor();
    assert.deepEqual(questions, []);

    await dialog.getByRole('button', { name: 'Edit text' }).click();
    await dialog.getByLabel('Text for Ann at 0:00').fill('');
    await dialog.getByLabel('Text for Speaker 1 at 1:05').press('Control+s');
    await until(() => patches().length === 1, 'the save');
    const body = JSON.parse(patches()[0].bodyText!);
    assert.equal(body.transcript, 'Fine thanks. Good to hear.');
    assert.deepEqual(body.speaker_segments.map((s: any) => s.text), ['Fine thanks.', 'Good to hear.']);
    assert.match(body.transcript_edited_at, /^\d{4}-\d\d-\d\dT/);
    await dialog.locator('.edited-badge').waitFor();
    assert.equal(downloads, 0, 'Ctrl+S opened no save dialog of the web view');

    // a server without the edit time: two requests, no badge
    await dialog.getByRole('button', { name: 'Close' }).click();
    h.backend!.setColumnMissing('transcriptions', 'transcript_edited_at');
    const second = await openDetails(page, 'Review');
    await second.getByRole('button', { name: 'Edit text' }).click();
    await second.getByLabel('Text for Ann at 0:00').fill('Hello again.');
    await page.keyboard.press('Control+s');
    await until(() => patches().length === 3, 'the save and its repeat');
    assert.ok(!patches()[2].bodyText!.includes('transcript_edited_at'));
    await second.getByRole('button', { name: 'Edit text' }).waitFor();
    assert.equal(await second.locator('.edited-badge').count(), 0);
    h.backend!.setColumnMissing('transcriptions', 'transcript_edited_at', false);

    // unsaved text in the library: it stays mounted while other views show, so no road away from it
    // asks, and its hidden dialog keeps still: Tab moves the focus in the settings, Escape and
    // Ctrl+S reach the settings page, nothing is saved
    await second.getByRole('button', { name: 'Edit text' }).click();
    await second.getByLabel('Text for Ann at 0:00').fill('Draft kept');
    const savesBefore = patches().length;
    await page.getByRole('button', { name: 'Settings', exact: true }).focus();
    await page.keyboard.press('Enter');
    await until(async () => !(await page.locator('.library-host').isVisible()), 'the settings view');
    await page.getByRole('navigation', { name: 'Settings sections' }).waitFor();
    assert.deepEqual(questions, [], 'leaving the library loses nothing and asks nothing');
    const focusPath = () => page.evaluate(() => {
      const active = document.activeElement;
      // the element's place in the document tells two buttons of the same text apart
      return active && active !== document.body ? `${[...document.querySelectorAll('*')].indexOf(active)}:${!!active.closest('.library-host')}` : '';
    });
    const seen = new Set<string>();
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('Tab');
      const where = await focusPath();
      assert.ok(where !== '' && !where.endsWith(':true'), `Tab stays out of the hidden library (${where})`);
      seen.add(where);
    }
    assert.ok(seen.size >= 3, `Tab moves the focus along the settings page (${[...seen].join(', ')})`);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+s');
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(questions, [], 'Escape in the settings asks nothing about the hidden draft');
    assert.equal(patches().length, savesBefore, 'Ctrl+S in the settings saves nothing of the hidden draft');

    // a settings request and the way back: no question, the draft is there
    await page.getByRole('button', { name: 'Library' }).click();
    await second.waitFor();
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('parlune-open-settings')));
    await until(async () => !(await page.locator('.library-host').isVisible()), 'the settings view again');
    await page.getByRole('button', { name: 'Library' }).click();
    await second.waitFor();
    assert.deepEqual(questions, [], 'coming back asks nothing');
    assert.equal(await second.getByLabel('Text for Ann at 0:00').inputValue(), 'Draft kept');
    // the draft's dialog has the keys again once its view shows
    await page.waitForFunction(() => !!document.activeElement?.closest('[role="dialog"]'));
    await page.keyboard.press('Escape');
    assert.deepEqual(questions, ['Discard your unsaved changes to the text?']);
    assert.equal(await second.getByLabel('Text for Ann at 0:00').inputValue(), 'Draft kept');
    await page.close();
  });

  it('shows the second of two opens when the first answers late, and lists a bad row with its neighbours', async () => {
    // rows the server should not have sent: a time that does not parse, and one the rows cannot show
    h.backend!.seedRows('transcriptions', [
      { id: 'bad-date', user_id: userId, title: 'Odd date', transcript: 'x', language: 'en', duration_seconds: 60, source: 'recording', status: 'completed', ai_insights_status: 'completed', created_at: 'not a date' },
      { id: 'bad-row', user_id: userId, title: 'Broken row', transcript: 'x', language: 7, duration_seconds: 60, source: 'recording', status: 'completed', ai_insights_status: 'completed', created_at: iso(30) },
      { id: 'after-bad', user_id: userId, title: 'Neighbour row', transcript: 'x', language: 'en', duration_seconds: 60, source: 'recording', status: 'completed', ai_insights_status: 'completed', created_at: iso(29) },
    ]);
    const page = await openLibrary();
    await meetingTab(page).click();
    await page.locator('.meeting-item', { hasText: 'Neighbour row' }).waitFor();
    assert.equal(await page.getByRole('alert').filter({ hasText: 'This part of Parlune could not be shown.' }).count(), 1, 'the bad row only');
    assert.equal(await rowsShown(page), 100, 'the first page keeps all its rows, the bad one among them');
    assert.ok((await page.locator('.meeting-item').count()) >= 2, 'rows beside the bad one are shown');
    await page.getByLabel('Search library').fill('Odd date');
    const odd = page.locator('.meeting-item', { hasText: 'Odd date' });
    await odd.waitFor();
    assert.match((await odd.locator('.library-date').textContent()) ?? '', /Unknown date/);
    await page.getByLabel('Search library').fill('');
    // the sidebar still works
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await until(async () => !(await page.locator('.library-host').isVisible()), 'the settings view');
    await page.getByRole('button', { name: 'Library' }).click();

    // Planning's full row is held at the server; Review opens meanwhile; Planning's late answer changes nothing
    const fullReads = () => h.backend!.requests({ method: 'GET', path: '/rest/v1/transcriptions' }).filter((r) => r.query.select?.includes('transcript,'));
    const before = fullReads().length;
    h.backend!.addFault({ method: 'GET', path: '/rest/v1/transcriptions', query: { id: 'eq.planning' }, hold: 'slow-open' });
    await page.locator('.meeting-item', { hasText: 'Planning' }).first().click();
    await until(() => fullReads().length === before + 1, 'the held open');
    const review = await openDetails(page, 'Review');
    await review.getByRole('button', { name: 'Edit text' }).click();
    await review.getByLabel('Text for Ann at 0:00').fill('Review draft');
    h.backend!.release('slow-open');
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(await page.getByRole('dialog', { name: 'Planning' }).count(), 0, 'the late answer is dropped');
    assert.equal(await review.getByLabel('Text for Ann at 0:00').inputValue(), 'Review draft');
    assert.equal(await page.locator('.meeting-item .library-action[disabled]').count(), 0, 'no row is left marked as opening');
    await page.close();
  });
});
