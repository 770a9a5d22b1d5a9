// The fake speech-to-text service against a minimal client: every scripted behaviour, and every
// check it makes of what a client sends.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { WebSocket } from 'ws';
import { createFakeStt, type Behaviour, type FakeStt } from '../../tools/fake-stt/server.js';

let stt: FakeStt;
before(async () => { stt = await createFakeStt(); });
after(() => stt.close());

const EBML = Buffer.from([0x1a, 0x45, 0xdf, 0xa3]);
const start = (apiKey: string, extra: Record<string, unknown> = {}) => JSON.stringify({
  api_key: apiKey, model: 'stt-rt-v6', audio_format: 'auto', language_hints: ['en', 'no'],
  enable_language_identification: true, enable_endpoint_detection: false, ...extra,
});
const slice = (i: number) => (i === 0 ? Buffer.concat([EBML, Buffer.alloc(476, 7)]) : Buffer.alloc(480, i % 251));

interface Seen { texts: string[]; binary: number; closeCode?: number; finishedBeforeEnd: boolean }

/** Opens a socket, sends the start message and `frames` slices, then the end of audio unless the
 *  service already finished; collects what comes back until the socket closes (or `waitMs`). */
async function dialogue(first: string, frames = 40, options: { endOfAudio?: boolean; waitMs?: number; path?: string } = {}): Promise<Seen> {
  const ws = new WebSocket(stt.url + (options.path ?? '/transcribe-websocket'));
  const seen: Seen = { texts: [], binary: 0, finishedBeforeEnd: false };
  let ended = false;
  const closed = new Promise<void>((resolve) => ws.on('close', (code) => { seen.closeCode = code; resolve(); }));
  ws.on('message', (data, isBinary) => {
    if (isBinary) { seen.binary++; return; }
    const text = data.toString();
    seen.texts.push(text);
    // like the real client: close once finished, on an error message and on a frame that is not JSON
    try {
      const m = JSON.parse(text);
      if (m.finished === true) {
        if (!ended) seen.finishedBeforeEnd = true;
        ws.close(1000);
      }
      if ('error_code' in m || 'error_message' in m) ws.close(1000);
    } catch {
      ws.close(1000);
    }
  });
  ws.on('error', () => {});
  await new Promise<void>((resolve, reject) => { ws.once('open', () => resolve()); ws.once('error', reject); });
  ws.send(first);
  for (let i = 0; i < frames && ws.readyState === ws.OPEN; i++) {
    ws.send(slice(i));
    await new Promise((r) => setTimeout(r, 2));
  }
  if (options.endOfAudio !== false && ws.readyState === ws.OPEN) { ended = true; ws.send(''); }
  const timer = setTimeout(() => ws.close(), options.waitMs ?? 3000);
  await closed;
  clearTimeout(timer);
  return seen;
}

const parsed = (seen: Seen) => seen.texts.map((t) => JSON.parse(t));
const finals = (msgs: any[]) => msgs.flatMap((m) => (m.tokens ?? []).filter((t: any) => t.is_final && !/^<(end|fin)>$/.test(t.text)).map((t: any) => t.text)).join('');

describe('scripted behaviours', () => {
  const PHRASE = 'Hello world. This is a dictation test.';
  const cases: { behaviour: Behaviour; check: (seen: Seen, msgs: () => any[]) => void }[] = [
    { behaviour: 'normal', check: (seen, msgs) => {
      const m = msgs();
      assert.equal(finals(m), PHRASE, 'every final token once, in order');
      assert.ok(m.some((x) => x.tokens.some((t: any) => !t.is_final)), 'non-final tokens');
      assert.ok(m.some((x) => x.tokens.some((t: any) => t.text === '<end>')) && m.some((x) => x.tokens.some((t: any) => t.text === '<fin>')));
      const totals = m.map((x) => x.total_audio_proc_ms);
      assert.ok(totals.every((v, i) => i === 0 || v >= totals[i - 1]) && totals.at(-1) > 0, 'processed time rises');
      assert.equal(m.at(-1).finished, true);
      assert.equal(m.filter((x) => x.finished).length, 1);
      assert.equal(seen.finishedBeforeEnd, false);
    } },
    { behaviour: 'split-finals', check: (_s, msgs) => {
      const m = msgs();
      assert.equal(finals(m), PHRASE);
      assert.ok(m.at(-1).finished && m.at(-1).tokens.some((t: any) => t.is_final && t.text.trim() !== '' && t.text !== '<fin>'), 'a final inside the finished message');
    } },
    { behaviour: 'zero-counters', check: (_s, msgs) => {
      assert.ok(msgs().every((x) => x.total_audio_proc_ms === 0 && x.final_audio_proc_ms === 0));
      assert.equal(msgs().at(-1).finished, true);
    } },
    ...([['error-408', 408, 'Request timeout'], ['error-401', 401, 'Invalid API key'], ['error-429', 429, undefined], ['error-500', 500, undefined]] as const)
      .map(([behaviour, code, message]) => ({ behaviour, check: (seen: Seen, msgs: () => any[]) => {
        const m = msgs();
        assert.equal(m.at(-1).error_code, code);
        if (message) assert.equal(m.at(-1).error_message, message);
        assert.ok(!m.some((x) => x.finished));
        assert.equal(seen.closeCode, 1000, 'the service closes after an error');
      } })),
    { behaviour: 'error-with-tokens', check: (_s, msgs) => {
      const last = msgs().at(-1);
      assert.ok(last.tokens.length > 0 && typeof last.error_message === 'string' && !('error_code' in last));
    } },
    { behaviour: 'non-json', check: (seen) => { assert.throws(() => JSON.parse(seen.texts.at(-1)!)); assert.equal(seen.closeCode, 1000); } },
    { behaviour: 'binary-from-server', check: (seen, msgs) => { assert.equal(seen.binary, 1); assert.equal(msgs().at(-1).finished, true); } },
    { behaviour: 'close-before-finished', check: (seen, msgs) => { assert.ok(!msgs().some((x) => x.finished)); assert.equal(seen.closeCode, 1000); } },
    { behaviour: 'close-mid-stream', check: (seen) => assert.equal(seen.closeCode, 1011) },
    { behaviour: 'never-finish', check: (seen, msgs) => { assert.ok(!msgs().some((x) => x.finished)); assert.equal(seen.closeCode, 1005, 'closed by the client after waiting'); } },
    { behaviour: 'finish-early', check: (seen, msgs) => { assert.ok(seen.finishedBeforeEnd); assert.equal(finals(msgs()), PHRASE); } },
  ];
  for (const t of cases) {
    it(t.behaviour, async () => {
      const seen = await dialogue(start(stt.issueKey(t.behaviour)), 40, { waitMs: t.behaviour === 'never-finish' ? 600 : 3000 });
      t.check(seen, () => parsed(seen));
    });
  }
});

describe('what the service checks', () => {
  it('records the start message, the audio and the close, and writes the audio to a file', async () => {
    const before = stt.connections.length;
    const seen = await dialogue(start(stt.issueKey()), 25);
    const conn = await stt.waitForClose(before);
    assert.deepEqual(conn.violations, []);
    assert.deepEqual(conn.start!.language_hints, ['en', 'no']);
    assert.equal(conn.frames.length, 25);
    assert.equal(conn.audioBytes, 25 * 480);
    assert.ok(conn.endOfAudioAt! >= conn.frames.at(-1)!.at);
    assert.ok(parsed(seen).at(-1).finished);
    const file = fs.readFileSync(conn.audioFile);
    assert.deepEqual(file, Buffer.concat(Array.from({ length: 25 }, (_, i) => slice(i))));
  });

  it('refuses start messages that break the protocol', async () => {
    const key = stt.issueKey();
    const cases = [
      { name: 'an extra key', first: start(key, { sample_rate: 48000 }), fault: /keys/ },
      { name: 'keys in another order', first: JSON.stringify({ model: 'stt-rt-v6', api_key: key, audio_format: 'auto', language_hints: [], enable_language_identification: true, enable_endpoint_detection: false }), fault: /keys/ },
      { name: 'another model', first: start(key, { model: 'stt-rt-v5' }), fault: /model/ },
      { name: 'six hints', first: start(key, { language_hints: ['en', 'de', 'fr', 'es', 'it', 'nl'] }), fault: /6 entries/ },
      { name: 'an upper-case hint', first: start(key, { language_hints: ['EN'] }), fault: /hint/ },
      { name: 'a region in a hint', first: start(key, { language_hints: ['en-us'] }), fault: /hint/ },
      { name: 'a repeated hint', first: start(key, { language_hints: ['en', 'en'] }), fault: /duplicates/ },
      { name: 'hints missing', first: start(key, { language_hints: null }), fault: /array/ },
      { name: 'endpoint detection on', first: start(key, { enable_endpoint_detection: true }), fault: /endpoint/ },
      { name: 'not JSON', first: 'hello', fault: /not JSON/ },
    ];
    for (const t of cases) {
      const index = stt.connections.length;
      const seen = await dialogue(t.first, 1);
      const conn = await stt.waitForClose(index);
      assert.ok(conn.violations.some((v) => t.fault.test(v)), `${t.name}: ${conn.violations.join('; ')}`);
      assert.equal(parsed(seen)[0].error_code, 400, t.name);
    }
    const index = stt.connections.length;
    const refused = await dialogue(start('a-key-nobody-issued'), 1);
    assert.deepEqual(parsed(refused)[0], { error_code: 401, error_message: 'Invalid API key' });
    assert.deepEqual((await stt.waitForClose(index)).violations, []);
  });

  it('notes audio that breaks the protocol', async () => {
    const cases = [
      { name: 'no container header first', send: (ws: WebSocket) => ws.send(Buffer.alloc(480, 1)), fault: /EBML/ },
      { name: 'a header cut inside the magic, then the rest', send: (ws: WebSocket) => { ws.send(EBML.subarray(0, 2)); ws.send(Buffer.concat([EBML.subarray(2), Buffer.alloc(100)])); }, fault: null },
      { name: 'audio after the end of audio', send: (ws: WebSocket) => { ws.send(slice(0)); ws.send(''); ws.send(slice(1)); }, fault: /after the end/ },
      { name: 'a control message', send: (ws: WebSocket) => { ws.send(slice(0)); ws.send(JSON.stringify({ type: 'finalize' })); }, fault: /text frame other/ },
      { name: 'a keepalive', send: (ws: WebSocket) => { ws.send(slice(0)); ws.send(JSON.stringify({ type: 'keepalive' })); }, fault: /text frame other/ },
      { name: 'audio before the start message', send: () => {}, first: slice(0), fault: /first frame is binary/ },
    ];
    for (const t of cases) {
      const index = stt.connections.length;
      const ws = new WebSocket(stt.endpoint);
      await new Promise((r) => ws.once('open', r));
      ws.send((t as any).first ?? start(stt.issueKey('never-finish')));
      t.send(ws);
      await new Promise((r) => setTimeout(r, 100));
      ws.close();
      const conn = await stt.waitForClose(index);
      if (t.fault === null) assert.deepEqual(conn.violations, [], t.name);
      else assert.ok(conn.violations.some((v) => t.fault!.test(v)), `${t.name}: ${conn.violations.join('; ')}`);
    }
  });

  it('refuses an upgrade on another path or with a query string', async () => {
    for (const p of ['/transcribe-websocket?api_key=x', '/', '/transcribe-websocket/']) {
      const ws = new WebSocket(stt.url + p);
      const failed = await new Promise<boolean>((resolve) => { ws.once('open', () => resolve(false)); ws.once('error', () => resolve(true)); });
      assert.ok(failed, p);
      assert.equal(stt.rejectedUpgrades.at(-1), p);
    }
  });

  it('records the close code the client sent, 1005 when it sent none', async () => {
    for (const code of [1000, undefined]) {
      const index = stt.connections.length;
      const ws = new WebSocket(stt.endpoint);
      await new Promise((r) => ws.once('open', r));
      ws.send(start(stt.issueKey()));
      ws.close(code);
      assert.equal((await stt.waitForClose(index)).closeCode, code ?? 1005);
    }
  });

  it('holds or delays the opening handshake when told to', async () => {
    stt.nextUpgrades({ hold: true }, { delayMs: 300 });
    const held = new WebSocket(stt.endpoint);
    held.on('error', () => {});
    const heldOpened = await new Promise<boolean>((resolve) => {
      held.once('open', () => resolve(true));
      setTimeout(() => resolve(false), 700);
    });
    assert.equal(heldOpened, false, 'the held handshake never completes');
    held.terminate();
    const asked = Date.now();
    const late = new WebSocket(stt.endpoint);
    await new Promise((r) => late.once('open', r));
    assert.ok(Date.now() - asked >= 290, 'the delayed one opens after its delay');
    late.close();
  });
});
