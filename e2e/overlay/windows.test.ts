// The two windows in Chromium: the real overlay page in a page labelled "overlay" and a stand-in
// of the main window running the real overlay manager, over the bridge stub with a simulated
// desktop (windows, monitors, cursor, window manager). Screenshots of each pill state go to the
// artifacts folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { startPageHarness, type PageHarness } from '../page/harness.js';
import { DesktopSim } from './desktop-sim.js';

const pagesDir = process.env.PARLUNE_OVERLAY_PAGES;
const shots = process.env.PARLUNE_ARTIFACTS ?? path.resolve('e2e/render/out');
if (!pagesDir) throw new Error('PARLUNE_OVERLAY_PAGES names the folder with the built page and the main stand-in');

let h: PageHarness;
let sim: DesktopSim;
let main: Page;
let overlay: Page;

const until = async (what: string, test: () => boolean | Promise<boolean>, ms = 30_000) => {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await test()) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`timed out waiting for ${what}`);
};
const emitted = (from: string, event: string) =>
  h.bridge.calls.filter((c) => c.cmd === 'plugin:event|emit_to' && c.label === from && c.args.event === event);
const calls = (cmd: string, label?: string) => h.bridge.calls.filter((c) => c.cmd === cmd && (label === undefined || c.label === label));
const pill = () => overlay.locator('.desktop-overlay');
const placement = (area: { x: number; y: number; width: number; height: number }, w: number, hgt: number, px: number, py: number) => {
  const ix = Math.min(14, Math.max(0, (area.width - w) / 2));
  const iy = Math.min(14, Math.max(0, (area.height - hgt) / 2));
  return {
    x: Math.round(area.x + ix + Math.max(0, area.width - w - 2 * ix) * px / 100),
    y: Math.round(area.y + iy + Math.max(0, area.height - hgt - 2 * iy) * py / 100),
  };
};
/** Waits until `cmd` has not been called for 400 ms (the window has its size for the content). */
const quiet = async (cmd: string) => {
  let count = -1;
  await until(`${cmd} settled`, async () => {
    const now = calls(cmd).length;
    const settled = now === count;
    count = now;
    if (!settled) await new Promise((r) => setTimeout(r, 400));
    return settled;
  });
};
const overlayWin = () => sim.windows.overlay!;
const storedPreferences = () => main.evaluate(() => JSON.parse(localStorage.getItem('parlune.desktop.overlay.preferences') ?? '{}'));

async function shot(name: string) {
  fs.mkdirSync(shots, { recursive: true });
  await overlay.screenshot({ path: path.join(shots, `two-windows-${name}.png`), omitBackground: true });
}

before(async () => {
  h = await startPageHarness({ pagesDir: pagesDir!, backend: false, stt: false });
  sim = new DesktopSim(h.bridge);
  main = h.page;
  sim.attach('main', main);
  await main.goto(h.pageUrl + 'main/index.html');
  await main.waitForFunction(() => (window as any).__mainReady === true);
  overlay = await h.bridge.openWindow(h.context, 'overlay');
  await overlay.setViewportSize({ width: 188, height: 46 });
  sim.attach('overlay', overlay);
  await overlay.goto(h.pageUrl + 'index.html');
});
after(async () => {
  await h?.close();
});

describe('the overlay window and the main window', () => {
  it('the overlay announces itself, the main window answers with its state, and showing places it', async () => {
    await until('overlay-ready and companion-ready', () => emitted('overlay', 'overlay-ready').length === 1 && emitted('overlay', 'companion-ready').length === 1);
    await until('the answer to overlay-ready', () => emitted('main', 'dictation-overlay').length === 1);
    assert.deepEqual(emitted('main', 'dictation-overlay')[0]!.args.payload, { state: 'idle', message: 'Parlune is ready' });
    await until('the answer to companion-ready', () => emitted('main', 'companion-notice').length === 1);
    assert.equal(emitted('main', 'companion-notice')[0]!.args.payload, null);
    assert.equal(await pill().getAttribute('aria-label'), 'Open Parlune quick actions');

    await main.evaluate(() => (window as any).__main.idle());
    assert.equal(overlayWin().visible, true);
    // the window fits the idle pill (38 px + 6) and sits centred above the panel of monitor A
    await until('the window fitted to the pill', () => overlayWin().width === 44 && overlayWin().height === 44);
    const spot = placement({ x: 0, y: 0, width: 1920, height: 1040 }, 44, 44, 50, 100);
    await until('placed at the preferred spot', () => overlayWin().x === spot.x && overlayWin().y === spot.y);
    await shot('idle');
  });

  it('shows each state of a dictation, passes clicks through while it only reports progress, and stops on a click', async () => {
    const states = [
      [{ state: 'processing', message: 'Opening microphone…' }, true, 'processing'],
      [{ state: 'listening', message: 'Speak now' }, false, 'listening'],
      [{ state: 'processing', message: 'Finishing every word' }, true, 'finishing'],
      [{ state: 'done', message: 'Typed at your cursor' }, true, 'done'],
      [{ state: 'error', message: 'No speech detected' }, false, 'error'],
    ] as const;
    for (const [state, through, name] of states) {
      await main.evaluate(([s, n]) => (window as any).__main.setState(s, n), [state, name === 'processing'] as const);
      await until(`pill ${state.state}`, async () => (await pill().getAttribute('class')) === `desktop-overlay ${state.state}`);
      assert.equal(await overlay.locator('.overlay-text').textContent(), state.message);
      assert.equal(await overlay.locator('.overlay-wave').isVisible(), state.state === 'listening');
      await until(`click-through ${through} for ${name}`, () => overlayWin().ignoreCursor === through);
      await until('the window fitted to the pill', () => overlayWin().width === 188 && overlayWin().height === 48);
      await shot(name);
    }
    await main.evaluate(() => (window as any).__main.setState({ state: 'listening', message: 'Speak now' }));
    await until('listening', async () => (await pill().getAttribute('class')) === 'desktop-overlay listening');
    assert.equal(await overlay.locator('.overlay-wave i').count(), 5);
    assert.equal(await overlay.locator('.overlay-wave').isVisible(), true);
    await pill().click();
    await until('stop-dictation reached main', () => main.evaluate(() => (window as any).__main.actions.includes('stop-dictation')));
    await main.evaluate(() => (window as any).__main.setState({ state: 'done', message: 'Typed at your cursor' }));
    await main.evaluate(() => (window as any).__main.returnToIdleAfter(300));
    await until('back to idle', async () => (await pill().getAttribute('class')) === 'desktop-overlay idle');
  });

  it('hiding a recording pill keeps it hidden through the time updates until the recording ends', async () => {
    await main.evaluate(() => (window as any).__main.setState({ state: 'meeting', message: 'Recording 0:01 · stop' }, true));
    await until('meeting', async () => (await pill().getAttribute('class')) === 'desktop-overlay meeting');
    await overlay.locator('.overlay-pill-shell').hover();
    await shot('meeting');
    await overlay.getByRole('button', { name: 'Hide recording indicator; recording continues' }).click();
    await until('hidden', () => overlayWin().visible === false);
    await main.evaluate(() => (window as any).__main.setState({ state: 'meeting', message: 'Recording 0:02 · stop' }));
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(overlayWin().visible, false);
    await main.evaluate(() => (window as any).__main.idle());
    await until('shown again', () => overlayWin().visible === true);
  });

  it('follows the cursor to another monitor, and a window manager that adjusts positions causes no loop', async () => {
    sim.cursor = { x: 2500, y: 700 };
    const spotB = placement({ x: 1920, y: 0, width: 2560, height: 1440 }, 44, 44, 50, 100);
    await until('on monitor B', () => overlayWin().x === spotB.x && overlayWin().y === spotB.y, 3000);
    sim.cursor = { x: 400, y: 300 };
    sim.wm = (x, y) => ({ x: x + 2, y: Math.min(y, 990) - 5 }); // a frame offset and a strut
    await until('back on monitor A', () => overlayWin().x < 1920, 3000);
    await new Promise((r) => setTimeout(r, 700));
    const before = calls('plugin:window|set_position', 'overlay').length;
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal(calls('plugin:window|set_position', 'overlay').length, before, 'the overlay keeps re-placing itself');
    sim.wm = (x, y) => ({ x, y });
  });

  it('move mode: the menu grows upward inside the work area, dragging stores the spot, the settings panel shows it', async () => {
    await pill().click({ button: 'right' });
    await overlay.getByRole('region', { name: 'Parlune quick actions' }).waitFor();
    // every resize re-places the window, so the grown menu stays inside the work area
    await until('the menu placed inside the work area', () => overlayWin().height >= 300 && overlayWin().y + overlayWin().height <= 1040 - 14);
    await shot('menu');
    await overlay.getByText('Move microphone icon').click();
    const handle = overlay.getByRole('button', { name: 'Drag microphone icon' });
    await handle.waitFor();
    await shot('move');
    await quiet('plugin:window|set_size');
    await handle.dispatchEvent('pointerdown', { button: 0, isPrimary: true });
    await until('dragged', () => calls('plugin:window|start_dragging', 'overlay').length === 1 && sim.dragsDone === 1);
    // A pause during the drag may store a spot on the way; the spot where the drag ended is stored
    // last (whole percentages: within half a percent of the span).
    const end = { ...overlayWin() };
    const area = { x: 0, y: 0, width: 1920, height: 1040 };
    const storesEnd = (p: { x: number; y: number }) => {
      const at = placement(area, end.width, end.height, p.x, p.y);
      return Math.abs(at.x - end.x) <= (area.width - end.width - 28) / 200 + 1 && Math.abs(at.y - end.y) <= (area.height - end.height - 28) / 200 + 1;
    };
    await until('the end of the drag stored', async () => storesEnd(await storedPreferences()));
    const prefs = await storedPreferences();
    await until('settings panel shows it', async () => (await main.locator('.overlay-settings').textContent())!.includes(`${prefs.x}% · left to right`));
    await overlay.getByRole('button', { name: 'Finish moving' }).click();
    await pill().waitFor();
    // the next placement uses the stored spot: the window stays where it was dragged (within rounding)
    // (the window takes the pill's size a moment after the pill shows; the spot follows the size)
    await until('kept at the dragged spot', () => {
      const spot = placement(area, overlayWin().width, overlayWin().height, prefs.x, prefs.y);
      return overlayWin().width === 44 && Math.abs(overlayWin().x - spot.x) <= 1 && Math.abs(overlayWin().y - spot.y) <= 1;
    });
  });

  it('on a busy desktop, where a window takes its new size late, the menu and the audio pickers still get the room they need', async () => {
    sim.viewportDelayMs = 250;
    try {
      const fits = () => overlay.evaluate(() => {
        const menu = document.querySelector('.overlay-menu') as HTMLElement | null;
        return !!menu && menu.scrollHeight <= menu.clientHeight && document.documentElement.scrollWidth <= window.innerWidth;
      });
      await pill().click();
      await overlay.getByRole('region', { name: 'Parlune quick actions' }).waitFor();
      await quiet('plugin:window|set_size');
      await until('the viewport at the window\'s size', () => overlay.evaluate(() => window.innerHeight).then((h) => h === overlayWin().height));
      assert.ok(overlayWin().height >= 300, `the menu's window is ${overlayWin().height} px high`);
      assert.equal(await fits(), true, 'the menu shows whole');
      await overlay.getByText('Microphones & sound').click();
      await overlay.locator('.overlay-audio-pickers').waitFor();
      await quiet('plugin:window|set_size');
      await until('the viewport at the window\'s size', () => overlay.evaluate(() => window.innerWidth).then((w) => w === overlayWin().width));
      assert.equal(overlayWin().width, 326, 'the audio pickers are 320 px wide, the window 6 px more');
      assert.equal(await fits(), true, 'the audio pickers show whole');
      await overlay.getByRole('button', { name: 'Close quick actions' }).click();
      await pill().waitFor();
    } finally {
      sim.viewportDelayMs = 0;
    }
  });

  it('a companion notice shows in the overlay above the pill and its buttons answer the main window', async () => {
    await main.evaluate(() => (window as any).__main.notice('device', 'New audio device', 'Desk Headset. Use this for your next recording?', 'Switch', 'Keep current'));
    const card = overlay.getByRole('status', { name: 'New audio device' });
    await card.waitFor();
    await new Promise((r) => setTimeout(r, 400)); // the card's entry animation
    await shot('notice');
    await overlay.getByRole('button', { name: 'Switch' }).click();
    await until('the response', () => main.evaluate(() => (window as any).__main.responses.join(',') === 'primary'));
    await card.waitFor({ state: 'detached' });
    assert.equal(await main.evaluate(() => (window as any).__main.noticeShowing()), false);
  });

  it('answers the watchdog and hides itself from its menu', async () => {
    await h.bridge.emitTo('overlay', 'overlay-ping', 7);
    await until('pong', () => sim.pongs.includes(7));
    await pill().click();
    await overlay.getByText('Hide microphone icon').click();
    await until('hidden', () => overlayWin().visible === false);
    assert.deepEqual(calls('overlay_set_visible', 'overlay').at(-1)?.args, { visible: false });
    assert.equal((await storedPreferences()).hidden, true);
    // the main window's idle state respects the stored choice
    await main.evaluate(() => (window as any).__main.idle());
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(overlayWin().visible, false);
  });
});
