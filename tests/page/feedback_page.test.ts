// The feedback view of the main window built for tests, in Chromium against the fake backend:
// other users' markup shown as text, a late "top" answer that must not replace the newest list, a
// vote whose call and reload both fail, two votes at once, and the request form (disabled below its
// limits, the published row, a session that is gone).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { startPageHarness, until, type PageHarness } from '../../e2e/page/harness.js';

const appDir = process.env.PARLUNE_APP_PAGE;
const shots = process.env.PARLUNE_ARTIFACTS ?? `${process.env.PARLUNE_BUILD_DIR ?? 'build'}/artifacts/feedback`;
if (!appDir) throw new Error('PARLUNE_APP_PAGE names the main window built for tests');

const BOARD = '/rest/v1/rpc/get_public_product_feedback';
const TOGGLE = '/rest/v1/rpc/toggle_product_feedback_vote';
const MARKUP = '<img src=x onerror=alert(1)>';

let h: PageHarness;
let userId: string;
let session: string;
const consoleLines: string[] = [];
const dialogs: string[] = [];

const iso = (day: number) => new Date(Date.UTC(2026, 10, day, 9, 0)).toISOString();

before(async () => {
  h = await startPageHarness({ pagesDir: appDir, stt: false });
  for (const cmd of ['set_tray_labels', 'overlay_set_visible', 'plugin:window|show', 'copy_text']) h.bridge.answer(cmd, { value: null });
  const created = h.backend!.createUser({ email: 'feedback@example.test' });
  userId = created.user.id;
  session = JSON.stringify(created.session);
  const author = h.backend!.createUser({ email: 'author@example.test' }).user.id;
  const base = { user_id: author, is_public: true, platform: 'windows', app_version: '0.4.30' };
  h.backend!.seedRows('product_feedback', [
    { ...base, id: 'popular', kind: 'feature', status: 'planned', title: 'Popular and old', message: 'Many want it.', created_at: iso(1) },
    { ...base, id: 'markup', kind: 'other', status: 'in_progress', title: MARKUP, message: '<a href="https://evil.example/">a link</a>', created_at: iso(5) },
    { ...base, id: 'quiet', kind: 'bug', status: 'weird" onmouseover="x', title: 'Quiet and new', message: 'Nobody voted yet.', created_at: iso(9) },
  ]);
  for (const voter of ['v1', 'v2', 'v3']) h.backend!.store.votes.add(`${voter}:popular`);
});
after(async () => {
  await h?.close();
  assert.deepEqual(consoleLines.filter((line) => /pageerror|Uncaught/.test(line)), []);
  assert.deepEqual(dialogs, []);
});

async function openFeedback(): Promise<Page> {
  const page = await h.context.newPage();
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => consoleLines.push(`pageerror ${e}`));
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    void d.dismiss();
  });
  await page.addInitScript((s) => {
    localStorage.setItem('sb-127-auth-token', s);
    localStorage.setItem('parlune.desktop.onboarding.v5', 'done');
  }, session);
  await page.goto(h.pageUrl + 'index.html');
  await page.getByRole('button', { name: 'Feedback' }).click();
  await page.getByRole('heading', { name: 'Community requests' }).waitFor({ timeout: 120_000 });
  return page;
}

const titles = (page: Page) => page.locator('.feedback-title').allTextContents();
const voteButton = (page: Page, title: string) => page.getByRole('button', { name: new RegExp(`^(Vote for|Remove vote from) ${title}$`) });
const countOf = async (page: Page, title: string) => Number(await voteButton(page, title).locator('.feedback-vote-count').textContent());


describe('feedback view in the main window', () => {
  it('shows markup of other users as text and keeps the newest list when a late top answer arrives', async () => {
    h.backend!.addFault({ method: 'POST', path: BOARD, hold: 'top' });
    const page = await openFeedback();
    await until(() => h.backend!.requests({ path: BOARD }).length === 1, 'the held top load');
    await page.getByRole('button', { name: 'Newest' }).click();
    await until(async () => (await titles(page)).length === 3, 'the newest list');
    assert.deepEqual(await titles(page), ['Quiet and new', MARKUP, 'Popular and old']);
    const late = page.waitForResponse((r) => r.url().endsWith(BOARD) && (r.request().postData() ?? '').includes('"top"'));
    h.backend!.release('top');
    await late;
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
    assert.deepEqual(await titles(page), ['Quiet and new', MARKUP, 'Popular and old']);
    assert.equal(await page.getByRole('button', { name: 'Newest' }).getAttribute('aria-pressed'), 'true');

    await page.getByText(MARKUP, { exact: true }).waitFor();
    assert.equal(await page.locator('img[src="x"]').count(), 0);
    assert.equal(await page.locator('a[href^="https://evil.example"]').count(), 0);
    await page.getByText('<a href="https://evil.example/">a link</a>', { exact: true }).waitFor();
    // the unknown status reads "Open" and adds nothing to the class but "new"
    assert.equal(await page.locator('.feedback-item', { hasText: 'Quiet and new' }).locator('.feedback-status').getAttribute('class'), 'feedback-status new');
    assert.deepEqual(await page.locator('.feedback-kind').allTextContents(), ['Bug', 'Idea', 'Feature']);
    assert.equal(await page.getByText('3 ideas on the board').count(), 1);
    fs.mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: `${shots}/feedback.png`, fullPage: true });
    await page.close();
  });

  it('shows the failure and the old count when a vote and its reload both fail', async () => {
    const page = await openFeedback();
    await until(async () => (await titles(page)).length === 3, 'the board');
    const before = await countOf(page, 'Quiet and new');
    h.backend!.addFault({ method: 'POST', path: TOGGLE, status: 500, body: { code: 'XX000', message: 'The vote was refused', details: null, hint: null } });
    h.backend!.addFault({ method: 'POST', path: BOARD, status: 500, body: { code: 'XX000', message: 'The board is down', details: null, hint: null } });
    await voteButton(page, 'Quiet and new').click();
    await page.getByRole('alert').filter({ hasText: 'The vote was refused' }).waitFor();
    await until(async () => !(await voteButton(page, 'Quiet and new').isDisabled()), 'the vote to end');
    assert.equal(await countOf(page, 'Quiet and new'), before);
    assert.equal(await voteButton(page, 'Quiet and new').getAttribute('aria-label'), 'Vote for Quiet and new');
    assert.equal(h.backend!.votes().filter((v) => v.startsWith(`${userId}:`)).length, 0);
    await page.close();
  });

  it('sends two votes at once, each button disabled until its own vote ends', async () => {
    const page = await openFeedback();
    await until(async () => (await titles(page)).length === 3, 'the board');
    h.backend!.addFault({ method: 'POST', path: TOGGLE, hold: 'votes', times: 2 });
    const popular = await countOf(page, 'Popular and old');
    const quiet = await countOf(page, 'Quiet and new');
    await voteButton(page, 'Popular and old').click();
    await voteButton(page, 'Quiet and new').click();
    assert.deepEqual([await voteButton(page, 'Popular and old').isDisabled(), await voteButton(page, 'Quiet and new').isDisabled()], [true, true]);
    assert.deepEqual([await countOf(page, 'Popular and old'), await countOf(page, 'Quiet and new')], [popular + 1, quiet + 1]);
    h.backend!.release('votes');
    await until(async () => !(await voteButton(page, 'Popular and old').isDisabled()) && !(await voteButton(page, 'Quiet and new').isDisabled()), 'both votes');
    await until(async () => (await countOf(page, 'Popular and old')) === popular + 1 && (await countOf(page, 'Quiet and new')) === quiet + 1, 'the server counts');
    assert.deepEqual(h.backend!.votes().filter((v) => v.startsWith(`${userId}:`)).sort(), [`${userId}:popular`, `${userId}:quiet`]);
    assert.equal(await voteButton(page, 'Quiet and new').getAttribute('aria-label'), 'Remove vote from Quiet and new');
    // take the votes back for the other tests
    await voteButton(page, 'Popular and old').click();
    await until(async () => (await countOf(page, 'Popular and old')) === popular, 'the removed vote');
    await voteButton(page, 'Quiet and new').click();
    await until(async () => h.backend!.votes().every((v) => !v.startsWith(`${userId}:`)), 'the votes removed');
    await page.close();
  });

  it('publishes a request, and keeps the texts when the session is gone', async () => {
    const page = await openFeedback();
    const title = page.getByLabel('Short title');
    const message = page.getByLabel('Why it matters');
    const publish = page.getByRole('button', { name: 'Publish request' });
    await title.fill('  abcd  ');
    await message.fill('A message that is long enough.');
    assert.equal(await publish.isDisabled(), true);
    await title.fill('Search inside meeting transcripts');
    assert.equal(await page.getByText('33 / 120').count(), 1);
    assert.equal(await page.getByText('30 / 5,000').count(), 1);
    assert.equal(await title.getAttribute('maxlength'), '120');
    assert.equal(await message.getAttribute('maxlength'), '5000');
    await page.getByRole('group', { name: 'Feedback type' }).getByRole('button', { name: 'Bug' }).click();
    await publish.click();
    await page.getByText('Published — your request is now open for community votes.').waitFor();
    const row = h.backend!.rows('product_feedback').find((r) => r.title === 'Search inside meeting transcripts');
    assert.ok(row, 'the request row');
    assert.deepEqual(
      { user_id: row.user_id, kind: row.kind, message: row.message, is_public: row.is_public, platform: row.platform, app_version: row.app_version, status: row.status },
      { user_id: userId, kind: 'bug', message: 'A message that is long enough.', is_public: true, platform: 'linux', app_version: '0.4.33', status: 'new' },
    );
    assert.deepEqual([await title.inputValue(), await message.inputValue()], ['', '']);
    await page.locator('.feedback-title', { hasText: 'Search inside meeting transcripts' }).waitFor();

    await title.fill('Offline dictation');
    await message.fill('Dictate on a train without a connection.');
    await page.evaluate(() => localStorage.removeItem('sb-127-auth-token'));
    await publish.click();
    await page.getByText('Sign in before sending feedback.').waitFor();
    assert.deepEqual([await title.inputValue(), await message.inputValue()], ['Offline dictation', 'Dictate on a train without a connection.']);
    assert.equal(h.backend!.rows('product_feedback').filter((r) => r.title === 'Offline dictation').length, 0);
    await page.close();
  });
});
