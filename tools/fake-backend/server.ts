// The fake backend platform: one HTTP(S) server on 127.0.0.1 speaking the auth, table, procedure,
// server-function and storage interfaces the program uses, plus a control interface for tests
// (methods on the returned object, and the same under /__control/ for tests in other processes).
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import type { AddressInfo } from 'node:net';
import { Auth } from './auth.js';
import { Functions } from './functions.js';
import { HttpError, makeCtx, readBody, send, type Ctx } from './http-util.js';
import { Jobs } from './jobs.js';
import { RestApi } from './rest.js';
import { Rpc } from './rpc.js';
import { SCHEMAS, Store, type CalendarEventRow, type CalendarProviderBehaviour, type Fault, type JobStep, type ReceivedRequest, type Row, type User } from './state.js';
import { RESUMABLE_PATH, Storage } from './storage.js';
import { createTestCa, type TestCa } from './test-ca.js';

export interface FakeBackendOptions {
  /** Serve HTTPS with this CA's server certificate (true: a new CA). Default: plain HTTP. */
  tls?: boolean | TestCa;
  port?: number;
  /** A fixed public client key (a page built with one); default: a key signed by this server. */
  anonKey?: string;
  /** Location answers of the resumable endpoint as a path (true) or a full URL (false, default). */
  tusRelativeLocation?: boolean;
  /** Makes the temporary speech-to-text key that create-dictation-session answers. */
  issueSttKey?: () => string;
}

export interface RequestFilter { method?: string; path?: string }

export interface FakeBackend {
  url: string;
  anonKey: string;
  ca: TestCa | null;
  store: Store;
  createUser(fields?: Partial<User>): { user: Row; session: Row };
  setColumnMissing(table: string, column: string, missing?: boolean): void;
  addFault(fault: Fault): void;
  clearFaults(): void;
  requests(filter?: RequestFilter): ReceivedRequest[];
  mails(): { email: string; link: string }[];
  setNextOAuthUser(fields: (Partial<User> & { error_description?: string }) | null): void;
  scriptNextJob(steps: JobStep[]): void;
  seedJob(userId: string, requestId: string, fields?: Row): Row;
  advanceJob(jobId: string): Row | undefined;
  seedRows(table: string, rows: Row[]): void;
  rows(table: string): Row[];
  /** Changes `fields` of every stored row whose columns equal `match`; answers how many. */
  updateRows(table: string, match: Row, fields: Row): number;
  /** Lets the requests held under `name` go on (and those that arrive later pass at once). */
  release(name: string): void;
  object(bucket: string, name: string): { bytes: Buffer; contentType: string; headers: [string, string][]; via: string } | undefined;
  putPublic(path: string, bytes: Buffer, contentType: string): void;
  /** Adds history keys of a user (a token is made for each); answers them with their tokens. */
  seedHistoryKeys(userId: string, keys: Row[]): Row[];
  /** A user's history keys as stored, tokens included. */
  historyKeys(userId: string): Row[];
  /** The votes held, as "{user id}:{feedback id}". */
  votes(): string[];
  configure(settings: { accessTokenSeconds?: number; maxObjectBytes?: number; recoveryResultAsList?: boolean; referralAsList?: boolean; malformedKeyToken?: boolean }): void;
  /** Connects (or disconnects) a calendar provider for a user. */
  connectCalendar(userId: string, provider: string, connected?: boolean): void;
  /** Adds events to a user's calendar of one provider. */
  seedCalendarEvents(userId: string, provider: string, events: CalendarEventRow['event'][]): void;
  /** Changes how a provider answers (fields left out stay as they are). */
  setCalendarProvider(provider: string, behaviour: CalendarProviderBehaviour): void;
  /** What get_referral_status answers for one user (any object, e.g. one without a code); null: the shared default. */
  setReferral(userId: string, answer: Row | null): void;
  close(): Promise<void>;
}

function matches(fault: Fault, method: string, url: URL): boolean {
  if (fault.method && fault.method.toUpperCase() !== method) return false;
  const path = url.pathname;
  if (!(fault.path.endsWith('*') ? path.startsWith(fault.path.slice(0, -1)) : path === fault.path)) return false;
  return Object.entries(fault.query ?? {}).every(([name, value]) => url.searchParams.get(name) === value);
}

/** Lets the request be handled, then swallows the answer (the connection is cut once the handler
 *  has finished) or replaces some of its headers. */
function alterAnswer(req: http.IncomingMessage, res: http.ServerResponse, fault: Fault): void {
  if (fault.swallowAnswer) {
    res.writeHead = (() => res) as any;
    res.write = (() => true) as any;
    res.end = ((..._args: unknown[]) => { req.socket.destroy(); return res; }) as any;
    return;
  }
  const replace = Object.entries(fault.answerHeaders ?? {});
  const names = new Set(replace.map(([n]) => n.toLowerCase()));
  const writeHead = res.writeHead.bind(res) as (...args: any[]) => http.ServerResponse;
  res.writeHead = ((status: number, ...rest: any[]) => {
    const text = typeof rest[0] === 'string' ? rest.shift() : undefined;
    const given = rest[0];
    // headers arrive as an object, a flat list, a list of pairs or a Headers
    let pairs: [string, string][] = [];
    if (Array.isArray(given)) {
      if (Array.isArray(given[0])) pairs = given.map(([k, v]: [string, string]) => [k, String(v)]);
      else for (let i = 0; i + 1 < given.length; i += 2) pairs.push([given[i], String(given[i + 1])]);
    } else if (given && typeof given.entries === 'function') {
      pairs = [...given.entries()];
    } else if (given) {
      pairs = Object.entries(given).map(([k, v]) => [k, String(v)]);
    }
    for (const n of names) res.removeHeader(n);
    const flat = [...pairs.filter(([k]) => !names.has(k.toLowerCase())), ...replace].flat();
    return text === undefined ? writeHead(status, flat) : writeHead(status, text, flat);
  }) as any;
}

const CORS_EXPOSE = 'Content-Range, Location, Upload-Offset, Upload-Length, Tus-Resumable, Tus-Version, Tus-Extension, Tus-Max-Size, Upload-Metadata, X-Supabase-Api-Version';

export async function createFakeBackend(options: FakeBackendOptions = {}): Promise<FakeBackend> {
  const store = new Store();
  const secret = crypto.randomBytes(32).toString('hex');
  const ca = options.tls === true ? createTestCa() : options.tls ? options.tls : null;
  let baseUrl = '';
  const auth = new Auth(store, secret, options.anonKey);
  const anonKey = auth.anonKey();
  const jobs = new Jobs(store, secret, () => baseUrl);
  const rest = new RestApi(store);
  const rpc = new Rpc(store, jobs);
  const issueSttKey = options.issueSttKey ?? (() => `stt-${crypto.randomBytes(12).toString('hex')}`);
  const functions = new Functions(store, jobs, issueSttKey);
  const storage = new Storage(store, jobs, options.tusRelativeLocation ?? false, () => baseUrl);

  const restFail = (reason: string) => new HttpError(401, { code: 'PGRST301', details: null, hint: null, message: reason });
  const fnFail = (reason: string) => new HttpError(401, { code: 401, message: `Invalid JWT: ${reason}` });

  const checkApiKey = (ctx: Ctx) => {
    const key = ctx.header('apikey');
    if (!key) throw new HttpError(401, { message: 'No API key found in request', hint: 'No `apikey` request header or url param was found.' });
    if (key !== anonKey) throw new HttpError(401, { message: 'Invalid API key', hint: 'Double check your Supabase `anon` or `service_role` API key.' });
  };

  const api: Omit<FakeBackend, 'url' | 'close'> = {
    anonKey, ca, store,
    createUser(fields = {}) {
      const user = auth.ensureUser({ ...fields, email: fields.email ?? `user-${crypto.randomUUID().slice(0, 8)}@example.test` });
      return { user: auth.userJson(user), session: auth.session(user.id) };
    },
    setColumnMissing(table, column, missing = true) {
      const set = store.missingColumns.get(table) ?? new Set<string>();
      if (missing) set.add(column); else set.delete(column);
      store.missingColumns.set(table, set);
    },
    addFault(fault) { store.faults.push({ ...fault, seen: 0, fired: 0 }); },
    clearFaults() { store.faults = []; },
    requests(filter = {}) {
      return store.requests.filter((r) => (!filter.method || r.method === filter.method.toUpperCase())
        && (!filter.path || (filter.path.endsWith('*') ? r.path.startsWith(filter.path.slice(0, -1)) : r.path === filter.path)));
    },
    mails() { return store.mails.map(({ email, link }) => ({ email, link })); },
    setNextOAuthUser(fields) { store.nextOAuthUser = fields; },
    scriptNextJob(steps) { store.nextJobScript = steps; },
    seedJob(userId, requestId, fields) { return jobs.seed(userId, requestId, fields); },
    advanceJob(jobId) { return jobs.advance(jobId); },
    seedRows(table, rows) {
      const schema = SCHEMAS[table];
      for (const r of rows) {
        const row = { ...r };
        for (const [c, make] of Object.entries(schema.defaults ?? {})) if (row[c] === undefined) row[c] = make();
        store.table(table).push(row);
      }
    },
    rows(table) { return store.table(table); },
    updateRows(table, match, fields) {
      const matched = store.table(table).filter((r) => Object.entries(match).every(([c, v]) => r[c] === v));
      for (const r of matched) Object.assign(r, fields);
      return matched.length;
    },
    release(name) { store.hold(name).release(); },
    object(bucket, name) { return store.objects.get(`${bucket}/${name}`); },
    putPublic(path, bytes, contentType) { store.publicFiles.set(path, { bytes, contentType }); },
    seedHistoryKeys(userId, keys) {
      const made = keys.map((k) => {
        const token = `plk_${crypto.randomBytes(32).toString('hex')}`;
        return { id: crypto.randomUUID(), name: 'Seeded key', token_prefix: token.slice(0, 12), created_at: new Date().toISOString(),
          last_used_at: null, expires_at: new Date(Date.now() + 30 * 86_400_000).toISOString(), revoked_at: null, ...k, user_id: userId, token };
      });
      store.apiKeys.push(...made);
      return made;
    },
    historyKeys(userId) { return store.apiKeys.filter((k) => k.user_id === userId); },
    votes() { return [...store.votes]; },
    setReferral(userId, answer) { if (answer) store.referrals.set(userId, answer); else store.referrals.delete(userId); },
    configure(settings) {
      if (settings.accessTokenSeconds !== undefined) store.accessTokenSeconds = settings.accessTokenSeconds;
      if (settings.maxObjectBytes !== undefined) store.maxObjectBytes = settings.maxObjectBytes;
      if (settings.recoveryResultAsList !== undefined) store.recoveryResultAsList = settings.recoveryResultAsList;
      if (settings.referralAsList !== undefined) store.referralAsList = settings.referralAsList;
      if (settings.malformedKeyToken !== undefined) store.malformedKeyToken = settings.malformedKeyToken;
    },
    connectCalendar(userId, provider, connected = true) {
      const set = store.calendarConnections.get(userId) ?? new Set<string>();
      if (connected) set.add(provider); else set.delete(provider);
      store.calendarConnections.set(userId, set);
    },
    seedCalendarEvents(userId, provider, events) {
      for (const event of events) store.calendarEvents.push({ userId, provider, event });
    },
    setCalendarProvider(provider, behaviour) {
      store.calendarProviders.set(provider, { ...store.calendarProviders.get(provider), ...behaviour });
    },
  };

  // Reading a job row counts as a look at the job: its script moves one step first.
  const jobLook = (query: URLSearchParams, userId: string | null) => {
    const id = query.get('id');
    if (id?.startsWith('eq.')) {
      const row = jobs.row(id.slice(3));
      if (row && row.user_id === userId) jobs.advance(row.id);
    }
  };

  const control = (ctx: Ctx, op: string) => {
    const body = ctx.method === 'GET' ? {} : (ctx.json() ?? {});
    const q = Object.fromEntries(ctx.query);
    const ok = (v: unknown = { ok: true }) => send(ctx.res, 200, v);
    switch (op) {
      case 'info': return ok({ url: baseUrl, anonKey, caFile: ca?.caFile ?? null });
      case 'user': return ok(api.createUser(body));
      case 'column': return ok(api.setColumnMissing(body.table, body.column, body.missing ?? true));
      case 'fault': return ok(api.addFault(body));
      case 'faults/clear': return ok(api.clearFaults());
      case 'requests': return ok(api.requests(q));
      case 'mails': return ok(api.mails());
      case 'oauth-user': return ok(api.setNextOAuthUser(body));
      case 'job/script': return ok(api.scriptNextJob(body.steps));
      case 'job/seed': return ok(api.seedJob(body.userId, body.requestId, body.fields));
      case 'job/advance': return ok(api.advanceJob(body.jobId) ?? null);
      case 'rows': return ctx.method === 'GET' ? ok(api.rows(q.table)) : ok(api.seedRows(body.table, body.rows));
      case 'rows/update': return ok({ updated: api.updateRows(body.table, body.match ?? {}, body.fields ?? {}) });
      case 'release': return ok(api.release(body.name));
      case 'object': {
        const o = api.object(q.bucket, q.name);
        if (!o) throw new HttpError(404, { error: 'no such object' });
        return ok({ contentType: o.contentType, size: o.bytes.length, sha256: crypto.createHash('sha256').update(o.bytes).digest('hex'), headers: o.headers, via: o.via });
      }
      case 'public': return ok(api.putPublic(body.path, Buffer.from(body.base64, 'base64'), body.contentType));
      case 'history-keys': return ctx.method === 'GET' ? ok(api.historyKeys(q.userId)) : ok(api.seedHistoryKeys(body.userId, body.keys ?? []));
      case 'votes': return ok(api.votes());
      case 'config': return ok(api.configure(body));
      case 'calendar/connect': return ok(api.connectCalendar(body.userId, body.provider, body.connected ?? true));
      case 'calendar/events': return ok(api.seedCalendarEvents(body.userId, body.provider, body.events ?? []));
      case 'calendar/provider': return ok(api.setCalendarProvider(body.provider, body.behaviour ?? {}));
      case 'referral': return ok(api.setReferral(body.userId, body.answer ?? null));
      default: throw new HttpError(404, { error: `unknown control ${op}` });
    }
  };

  const handler = async (req: http.IncomingMessage, res: http.ServerResponse) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const method = req.method ?? 'GET';
    const origin = req.headers.origin;
    res.setHeader('Access-Control-Allow-Origin', origin ?? '*');
    res.setHeader('Access-Control-Expose-Headers', CORS_EXPOSE);
    res.setHeader('Vary', 'Origin');
    const resumable = url.pathname === RESUMABLE_PATH || url.pathname.startsWith(`${RESUMABLE_PATH}/`);
    if (method === 'OPTIONS' && !resumable) {
      res.writeHead(204, {
        'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS',
        'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '*',
        'Access-Control-Max-Age': '600',
      });
      res.end();
      return;
    }
    try {
      if (url.pathname.startsWith('/__control/')) {
        const ctx = makeCtx(req, res, url, await readBody(req));
        control(ctx, url.pathname.slice('/__control/'.length));
        return;
      }
      const spent = (f: Fault) => f.times !== 0 && (f.fired ?? 0) >= (f.times ?? 1);
      const fault = store.faults.find((f) => matches(f, method, url) && !spent(f));
      let armed: Fault | undefined;
      if (fault) {
        fault.seen = (fault.seen ?? 0) + 1;
        if (fault.seen > (fault.skip ?? 0)) {
          fault.fired = (fault.fired ?? 0) + 1;
          armed = fault;
        }
      }
      const headers: [string, string][] = [];
      for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i].toLowerCase(), req.rawHeaders[i + 1]]);
      const record: ReceivedRequest = { method, path: url.pathname, query: Object.fromEntries(url.searchParams), headers, at: Date.now() };
      store.requests.push(record);
      // unref: a stalled answer must not keep a finished test process alive
      if (armed?.delayMs) await new Promise((r) => setTimeout(r, armed!.delayMs).unref());
      if (armed?.hold) await store.hold(armed.hold).released;
      if (res.destroyed || req.socket.destroyed) return;
      if (armed?.drop) {
        req.socket.destroy();
        return;
      }
      if (armed?.status) {
        req.resume();
        const body = armed.body ?? { error: 'injected', message: 'injected failure' };
        if (armed.cutAfterBytes !== undefined) {
          const bytes = Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
          res.writeHead(armed.status, { 'Content-Type': 'application/json', 'Content-Length': String(bytes.length), ...armed.headers });
          res.write(bytes.subarray(0, armed.cutAfterBytes), () => req.socket.destroy());
          return;
        }
        send(res, armed.status, body, armed.headers);
        return;
      }
      if (armed?.swallowAnswer || armed?.answerHeaders) alterAnswer(req, res, armed);
      if (resumable) {
        storage.handleResumable(req, res);
        return;
      }
      const body = await readBody(req);
      const type = req.headers['content-type'] ?? '';
      record.bodyBytes = body.length;
      record.bodySha256 = crypto.createHash('sha256').update(body).digest('hex');
      if (/json|text/.test(type) || (body.length && body.length < 65536 && !/octet|audio|video/.test(type))) record.bodyText = body.toString('utf8');
      const ctx = makeCtx(req, res, url, body);
      const m = /^\/(auth|rest|functions|storage)\/v1\/(.*)$/.exec(url.pathname);
      if (!m) throw new HttpError(404, { error: 'not_found', message: `no route ${url.pathname}` });
      const [, area, rest2] = m;
      if (area === 'storage') return storage.handle(ctx, rest2);
      // The browser opens the provider sign-in address itself, without the client's key.
      const open = (area === 'functions' && Functions.OPEN.has(rest2)) || (area === 'auth' && rest2 === 'authorize');
      if (!open) checkApiKey(ctx);
      if (area === 'auth') return auth.handle(ctx, rest2);
      if (area === 'functions') return functions.handle(ctx, rest2, Functions.OPEN.has(rest2) ? null : auth.userOf(ctx, fnFail));
      const userId = auth.userOf(ctx, restFail);
      if (rest2.startsWith('rpc/')) return rpc.handle(ctx, rest2.slice(4), userId);
      if (rest2 === 'transcription_jobs' && method === 'GET') jobLook(url.searchParams, userId);
      return rest.handle(ctx, rest2, userId);
    } catch (err) {
      if (err instanceof HttpError) send(res, err.status, err.body, err.headers);
      else send(res, 500, { error: 'internal', message: String((err as Error)?.stack ?? err) });
    }
  };

  const server = ca ? https.createServer({ key: ca.key, cert: ca.cert }, handler) : http.createServer(handler);
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', () => resolve());
  });
  const port = (server.address() as AddressInfo).port;
  baseUrl = `${ca ? 'https' : 'http'}://127.0.0.1:${port}`;

  return {
    ...api,
    url: baseUrl,
    close: async () => {
      await new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
      storage.close();
      if (options.tls === true && ca) fs.rmSync(ca.dir, { recursive: true, force: true });
    },
  };
}
