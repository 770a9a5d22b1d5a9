// The fake real-time speech-to-text service: one WebSocket endpoint on 127.0.0.1 that checks what
// a client sends (start message, audio frames, end of audio), records it, writes the audio of each
// connection to a .webm file, and answers according to a scripted behaviour.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { WebSocketServer, type WebSocket } from 'ws';

export const ENDPOINT_PATH = '/transcribe-websocket';
export const START_KEYS = ['api_key', 'model', 'audio_format', 'language_hints', 'enable_language_identification', 'enable_endpoint_detection'];
const EBML_MAGIC = Buffer.from([0x1a, 0x45, 0xdf, 0xa3]);
/** Milliseconds of audio per byte at the recorder's 64 kbit/s. */
const MS_PER_BYTE = 8 / 64;

export type Behaviour =
  | 'normal'            // progressive non-final tokens, finals with "<end>", "<fin>" and finished on end of audio
  | 'split-finals'      // the finals of the end arrive over several messages, the last inside the finished one
  | 'zero-counters'     // like normal, but final_audio_proc_ms and total_audio_proc_ms stay 0
  | 'error-408' | 'error-401' | 'error-429' | 'error-500'
  | 'error-with-tokens' // an error_message inside a message that also carries tokens
  | 'non-json'          // a text frame that is not JSON
  | 'binary-from-server'// a binary frame among normal results
  | 'close-before-finished' // closes the socket when the end of audio arrives
  | 'close-mid-stream'  // closes the socket while audio is still arriving
  | 'never-finish'      // ignores the end of audio
  | 'finish-early';     // sends the finished message while the client is still streaming

export interface ScenarioOptions {
  behaviour: Behaviour;
  phrase?: string;          // words handed out as tokens (default "Hello world. This is a dictation test.")
  afterFrames?: number;     // audio frames before an error, non-JSON frame, early finish or mid-stream close
}

/** What happens to the next upgrade requests, before any message: held forever, or delayed. */
export type UpgradeBehaviour = { hold: true } | { delayMs: number };

export interface AudioFrame { at: number; bytes: number }

export interface SttConnection {
  index: number;
  openedAt: number;
  startRaw?: string;
  start?: Record<string, unknown>;
  apiKey?: string;
  scenario?: ScenarioOptions;
  frames: AudioFrame[];
  audioBytes: number;
  endOfAudioAt?: number;
  sent: unknown[];
  violations: string[];
  closeCode?: number;
  closeReason?: string;
  closedAt?: number;
  closedBy?: 'client' | 'server';
  audioFile: string;
}

export interface FakeStt {
  url: string;         // ws://127.0.0.1:<port>
  endpoint: string;    // url + "/transcribe-websocket"
  port: number;
  audioDir: string;
  connections: SttConnection[];
  rejectedUpgrades: string[];
  issueKey(scenario?: ScenarioOptions | Behaviour): string;
  setDefaultScenario(scenario: ScenarioOptions | Behaviour): void;
  nextUpgrades(...behaviours: UpgradeBehaviour[]): void;
  waitForClose(index: number, timeoutMs?: number): Promise<SttConnection>;
  close(): Promise<void>;
}

const DEFAULT_PHRASE = 'Hello world. This is a dictation test.';

function asScenario(s: ScenarioOptions | Behaviour): ScenarioOptions {
  return typeof s === 'string' ? { behaviour: s } : s;
}

/** Checks a start message; returns the problems found (none for a valid one). */
export function checkStartMessage(raw: string): { problems: string[]; parsed?: Record<string, unknown> } {
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return { problems: ['start message is not JSON'] };
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return { problems: ['start message is not an object'] };
  const m = parsed as Record<string, unknown>;
  const problems: string[] = [];
  const keys = Object.keys(m);
  if (keys.join(',') !== START_KEYS.join(',')) problems.push(`start message keys ${JSON.stringify(keys)}, expected ${JSON.stringify(START_KEYS)}`);
  if (typeof m.api_key !== 'string' || m.api_key === '') problems.push('api_key is not a non-empty string');
  if (m.model !== 'stt-rt-v6') problems.push(`model ${JSON.stringify(m.model)}`);
  if (m.audio_format !== 'auto') problems.push(`audio_format ${JSON.stringify(m.audio_format)}`);
  if (m.enable_language_identification !== true) problems.push('enable_language_identification is not true');
  if (m.enable_endpoint_detection !== false) problems.push('enable_endpoint_detection is not false');
  const hints = m.language_hints;
  if (!Array.isArray(hints)) problems.push('language_hints is not an array');
  else {
    if (hints.length > 5) problems.push(`language_hints has ${hints.length} entries`);
    if (new Set(hints).size !== hints.length) problems.push('language_hints has duplicates');
    for (const h of hints) if (typeof h !== 'string' || !/^[a-z]{2,3}$/.test(h)) problems.push(`language hint ${JSON.stringify(h)}`);
  }
  return { problems, parsed: m };
}

class Script {
  private words: string[];
  private finalsSent = 0;
  private step = 0;
  constructor(private ws: WebSocket, private conn: SttConnection, private options: ScenarioOptions) {
    this.words = (options.phrase ?? DEFAULT_PHRASE).split(/\s+/).filter(Boolean);
  }

  send(message: unknown): void {
    if (this.ws.readyState !== this.ws.OPEN) return;
    this.conn.sent.push(message);
    this.ws.send(typeof message === 'string' ? message : JSON.stringify(message));
  }

  private token(i: number, isFinal: boolean) {
    const start = i * 400;
    return { text: (i === 0 ? '' : ' ') + this.words[i], start_ms: start, end_ms: start + 350, confidence: 0.93,
      is_final: isFinal, language: 'en' };
  }

  private counters(final: number) {
    if (this.options.behaviour === 'zero-counters') return { final_audio_proc_ms: 0, total_audio_proc_ms: 0 };
    return { final_audio_proc_ms: final, total_audio_proc_ms: Math.round(this.conn.audioBytes * MS_PER_BYTE) };
  }

  /** Called after each audio frame. */
  onAudio(): void {
    const b = this.options.behaviour;
    const n = this.conn.frames.length;
    const after = this.options.afterFrames ?? (b === 'finish-early' ? 10 : b === 'close-mid-stream' ? 5 : 1);
    if (n === after) {
      switch (b) {
        case 'error-401': return this.failWith({ error_code: 401, error_message: 'Invalid API key' });
        case 'error-408': return this.failWith({ error_code: 408, error_message: 'Request timeout' });
        case 'error-429': return this.failWith({ error_code: 429, error_message: 'Too many requests: usage limit reached' });
        case 'error-500': return this.failWith({ error_code: 500, error_message: 'Internal server error' });
        case 'error-with-tokens':
          return this.failWith({ tokens: [this.token(0, true)], error_message: 'Audio decode failed', ...this.counters(0) });
        case 'non-json': this.send('this is not json'); return;
        case 'binary-from-server': if (this.ws.readyState === this.ws.OPEN) this.ws.send(Buffer.from([1, 2, 3, 4])); break;
        case 'close-mid-stream': this.ws.close(1011, 'service going away'); this.conn.closedBy = 'server'; return;
        case 'finish-early': this.finishAll(); return;
      }
    }
    if (b.startsWith('error') || b === 'non-json') return;
    // every 8th frame (about half a second) one more word becomes final; non-final guesses in between
    if (n % 8 === 0 && this.finalsSent < this.words.length - 1) {
      const i = this.finalsSent++;
      const tokens = [this.token(i, true)];
      if (i % 3 === 2) tokens.push({ text: '<end>', is_final: true } as any);
      this.send({ tokens, ...this.counters((i + 1) * 400) });
    } else if (n % 4 === 0 && this.finalsSent < this.words.length) {
      this.send({ tokens: [this.token(this.finalsSent, false)], ...this.counters(this.finalsSent * 400) });
    }
  }

  private failWith(message: Record<string, unknown>): void {
    this.send(message);
    this.ws.close(1000);
    this.conn.closedBy = 'server';
  }

  private finishAll(): void {
    const rest: any[] = [];
    while (this.finalsSent < this.words.length) rest.push(this.token(this.finalsSent++, true));
    if (this.options.behaviour === 'split-finals' && rest.length > 1) {
      const last = rest.pop()!;
      for (const t of rest) this.send({ tokens: [t], ...this.counters(this.finalsSent * 400) });
      this.send({ tokens: [last, { text: '<fin>', is_final: true }], ...this.counters(this.finalsSent * 400), finished: true });
    } else {
      this.send({ tokens: [...rest, { text: '<fin>', is_final: true }], ...this.counters(this.finalsSent * 400) });
      this.send({ tokens: [], ...this.counters(this.finalsSent * 400), finished: true });
    }
    this.step++;
  }

  /** Called on the empty text frame. */
  onEndOfAudio(): void {
    const b = this.options.behaviour;
    if (b === 'never-finish' || this.step > 0) return;
    if (b === 'close-before-finished') {
      this.ws.close(1000);
      this.conn.closedBy = 'server';
      return;
    }
    this.finishAll();
  }
}

export async function createFakeStt(options: { port?: number; audioDir?: string } = {}): Promise<FakeStt> {
  const ownDir = !options.audioDir;
  const audioDir = options.audioDir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'parlune-stt-'));
  fs.mkdirSync(audioDir, { recursive: true });
  const keys = new Map<string, ScenarioOptions | null>();
  let defaultScenario: ScenarioOptions = { behaviour: 'normal' };
  const upgrades: UpgradeBehaviour[] = [];
  const connections: SttConnection[] = [];
  const rejectedUpgrades: string[] = [];
  const held = new Set<Socket>();
  let closing = false;
  const waiters = new Map<number, ((c: SttConnection) => void)[]>();

  const wss = new WebSocketServer({ noServer: true });
  let api: FakeStt;
  // Plain requests carry the control interface, for tests in another process.
  const server = http.createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const reply = (status: number, value: unknown) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      let body: any = {};
      try {
        body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : {};
      } catch {
        return reply(400, { error: 'invalid JSON' });
      }
      switch (`${req.method} ${req.url}`) {
        case 'GET /__control/connections': return reply(200, connections);
        case 'GET /__control/rejected': return reply(200, rejectedUpgrades);
        case 'POST /__control/key': return reply(200, { key: api.issueKey(body.scenario) });
        case 'POST /__control/scenario': api.setDefaultScenario(body.scenario); return reply(200, { ok: true });
        case 'POST /__control/upgrades': api.nextUpgrades(...(body.upgrades ?? [])); return reply(200, { ok: true });
        default: return reply(404, { error: 'not found' });
      }
    });
  });

  const accept = (req: http.IncomingMessage, socket: Socket, head: Buffer) => {
    wss.handleUpgrade(req, socket, head, (ws) => onConnection(ws));
  };

  server.on('upgrade', (req: http.IncomingMessage, socket: Socket, head: Buffer) => {
    const target = req.url ?? '';
    if (target !== ENDPOINT_PATH) {
      rejectedUpgrades.push(target);
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    const behaviour = upgrades.shift();
    if (behaviour && 'hold' in behaviour) {
      held.add(socket);
      socket.on('close', () => held.delete(socket));
      socket.on('error', () => {});
      return;
    }
    if (behaviour && 'delayMs' in behaviour) {
      setTimeout(() => { if (!socket.destroyed) accept(req, socket, head); }, behaviour.delayMs);
      return;
    }
    accept(req, socket, head);
  });

  const onConnection = (ws: WebSocket) => {
    const index = connections.length;
    const conn: SttConnection = {
      index, openedAt: Date.now(), frames: [], audioBytes: 0, sent: [], violations: [],
      audioFile: path.join(audioDir, `connection-${index}.webm`),
    };
    connections.push(conn);
    const chunks: Buffer[] = [];
    let script: Script | null = null;
    let firstFrame = true;
    let streamHead = Buffer.alloc(0);

    ws.on('message', (data: Buffer, isBinary: boolean) => {
      if (firstFrame) {
        firstFrame = false;
        if (isBinary) {
          conn.violations.push('the first frame is binary, not the start message');
          ws.close(1008);
          return;
        }
        conn.startRaw = data.toString('utf8');
        const { problems, parsed } = checkStartMessage(conn.startRaw);
        conn.start = parsed;
        conn.violations.push(...problems);
        const key = typeof parsed?.api_key === 'string' ? parsed.api_key : undefined;
        conn.apiKey = key;
        if (problems.length) {
          ws.send(JSON.stringify({ error_code: 400, error_message: `Invalid start message: ${problems[0]}` }));
          ws.close(1000);
          conn.closedBy = 'server';
          return;
        }
        if (!key || !keys.has(key)) {
          ws.send(JSON.stringify({ error_code: 401, error_message: 'Invalid API key' }));
          ws.close(1000);
          conn.closedBy = 'server';
          return;
        }
        conn.scenario = keys.get(key) ?? defaultScenario;
        script = new Script(ws, conn, conn.scenario);
        if (conn.scenario.behaviour === 'error-408' && conn.scenario.afterFrames === 0) script.onAudio();
        return;
      }
      if (isBinary) {
        if (conn.endOfAudioAt !== undefined) conn.violations.push('audio after the end of audio');
        // The stream must open with the container header; the recorder may cut its first
        // slice anywhere, even inside the 4-byte magic.
        if (streamHead.length < 4) {
          streamHead = Buffer.concat([streamHead, data]).subarray(0, 4);
          if (!EBML_MAGIC.subarray(0, streamHead.length).equals(streamHead)) conn.violations.push('the audio does not start with the EBML magic');
        }
        conn.frames.push({ at: Date.now(), bytes: data.length });
        conn.audioBytes += data.length;
        chunks.push(Buffer.from(data));
        script?.onAudio();
        return;
      }
      const text = data.toString('utf8');
      if (text !== '') {
        conn.violations.push(`a text frame other than the end of audio: ${JSON.stringify(text.slice(0, 80))}`);
        return;
      }
      if (conn.endOfAudioAt !== undefined) {
        conn.violations.push('a second end of audio');
        return;
      }
      conn.endOfAudioAt = Date.now();
      script?.onEndOfAudio();
    });
    ws.on('close', (code: number, reason: Buffer) => {
      conn.closeCode = code;
      conn.closeReason = reason.toString('utf8');
      conn.closedAt = Date.now();
      conn.closedBy ??= 'client';
      if (!closing) fs.writeFileSync(conn.audioFile, Buffer.concat(chunks));
      for (const w of waiters.get(index) ?? []) w(conn);
      waiters.delete(index);
    });
    ws.on('error', () => {});
  };

  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', () => resolve());
  });
  const port = (server.address() as AddressInfo).port;
  const url = `ws://127.0.0.1:${port}`;

  api = {
    url, endpoint: url + ENDPOINT_PATH, port, audioDir, connections, rejectedUpgrades,
    issueKey(scenario) {
      const key = `stt-${crypto.randomBytes(12).toString('hex')}`;
      keys.set(key, scenario ? asScenario(scenario) : null);
      return key;
    },
    setDefaultScenario(scenario) { defaultScenario = asScenario(scenario); },
    nextUpgrades(...behaviours) { upgrades.push(...behaviours); },
    waitForClose(index, timeoutMs = 15000) {
      const c = connections[index];
      if (c?.closedAt !== undefined) return Promise.resolve(c);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`connection ${index} did not close within ${timeoutMs} ms`)), timeoutMs);
        const list = waiters.get(index) ?? [];
        list.push((conn) => { clearTimeout(timer); resolve(conn); });
        waiters.set(index, list);
      });
    },
    async close() {
      closing = true;
      for (const s of held) s.destroy();
      for (const ws of wss.clients) ws.terminate();
      await new Promise<void>((resolve) => {
        wss.close();
        server.close(() => resolve());
        server.closeAllConnections();
      });
      if (ownDir) fs.rmSync(audioDir, { recursive: true, force: true });
    },
  };
  return api;
}
