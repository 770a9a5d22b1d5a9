// Test peers for the meeting upload, all on 127.0.0.1 over TLS with a test certificate:
//  - backend: the signed-upload PUT and the completion POST, answering from a script of actions;
//  - two tus 1.0.0 servers (@tus/server + @tus/file-store), one giving absolute and one relative
//    Location headers;
//  - a fault proxy in front of the tus servers that cuts, swallows or rewrites chosen requests;
//  - a plain-HTTP control port on which a test sets the scripts and reads what arrived.
// Usage: node rig.mjs --cert C --key K --store DIR --token T
// Prints one JSON line {"backend":port,"storage":port,"control":port} when listening.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { Server as TusServer } from '@tus/server';
import { FileStore } from '@tus/file-store';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, value, i, all) => (i % 2 === 0 ? [...pairs, [value.replace(/^--/, ''), all[i + 1]]] : pairs), []),
);
const cert = fs.readFileSync(args.cert);
const key = fs.readFileSync(args.key);
const token = args.token ?? 'tus-signature';
const tusPath = '/storage/v1/upload/resumable';

let state;
function reset(script = {}) {
  state = {
    put: [...(script.put ?? [])],
    completion: [...(script.completion ?? [])],
    faults: (script.faults ?? []).map((f) => ({ ...f })),
    relative: !!script.relative,
    counts: {},
    backend: [],
    proxy: [],
  };
}
reset();

function headerPairs(raw) {
  const pairs = [];
  for (let i = 0; i < raw.length; i += 2) pairs.push([raw[i], raw[i + 1]]);
  return pairs;
}

// ---- backend: PUT and completion -------------------------------------------------------------
function answer(res, action) {
  const status = action.status ?? 200;
  const body = action.body ?? '';
  res.writeHead(status, { 'Content-Type': action.type ?? 'text/plain', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

const backend = https.createServer({ cert, key }, (req, res) => {
  const isPut = req.method === 'PUT' && req.url.startsWith('/storage/v1/object/upload/sign/');
  const isCompletion = req.method === 'POST' && req.url === '/functions/v1/submit-transcription';
  const queue = isPut ? state.put : isCompletion ? state.completion : null;
  const action = (queue && queue.shift()) ?? (queue ? { status: 200 } : { status: 404 });
  const record = { method: req.method, url: req.url, headers: headerPairs(req.rawHeaders), bytes: 0, sha256: '', action: action.kind ?? 'status' };
  state.backend.push(record);
  if (action.kind === 'close') {
    req.socket.destroy();
    return;
  }
  const hash = crypto.createHash('sha256');
  const text = [];
  req.on('data', (chunk) => {
    record.bytes += chunk.length;
    hash.update(chunk);
    if (isCompletion && record.bytes < 65536) text.push(chunk);
  });
  req.on('end', () => {
    record.sha256 = hash.digest('hex');
    if (isCompletion) record.body = Buffer.concat(text).toString('utf8');
    if (action.kind === 'close-mid-body') {
      res.writeHead(200, { 'Content-Length': 1000 });
      res.write('partial');
      setTimeout(() => res.socket.destroy(), 20);
      return;
    }
    answer(res, action);
  });
  req.on('error', () => {});
});

// ---- tus servers ------------------------------------------------------------------------------
function tusServer(relativeLocation, folder) {
  fs.mkdirSync(folder, { recursive: true });
  const tus = new TusServer({
    path: tusPath,
    datastore: new FileStore({ directory: folder }),
    relativeLocation,
    respectForwardedHeaders: true,
    async onIncomingRequest(req) {
      if (req.headers.get('x-signature') !== token) throw { status_code: 401, body: 'Invalid signature\n' };
    },
  });
  return https.createServer({ cert, key }, (req, res) => tus.handle(req, res));
}
const tusAbsolute = tusServer(false, path.join(args.store, 'absolute'));
const tusRelative = tusServer(true, path.join(args.store, 'relative'));

function storedUploads() {
  const out = [];
  for (const kind of ['absolute', 'relative']) {
    const folder = path.join(args.store, kind);
    for (const name of fs.readdirSync(folder)) {
      if (!name.endsWith('.json')) continue;
      const id = name.slice(0, -5);
      const info = JSON.parse(fs.readFileSync(path.join(folder, name), 'utf8'));
      const dataPath = path.join(folder, id);
      const data = fs.existsSync(dataPath) ? fs.readFileSync(dataPath) : Buffer.alloc(0);
      out.push({ kind, id, size: info.size, offset: data.length, metadata: info.metadata, sha256: crypto.createHash('sha256').update(data).digest('hex') });
    }
  }
  return out;
}

// ---- fault proxy in front of the tus servers ------------------------------------------------------
function takeFault(method) {
  const n = (state.counts[method] = (state.counts[method] ?? 0) + 1);
  return state.faults.find((f) => f.method === method && f.nth === n);
}

const proxy = https.createServer({ cert, key }, (req, res) => {
  const fault = takeFault(req.method);
  const record = { method: req.method, url: req.url, headers: headerPairs(req.rawHeaders), fault: fault?.action ?? null, status: null, bytes: 0 };
  state.proxy.push(record);
  const reply = (status, headers, body) => {
    record.status = status;
    res.writeHead(status, headers);
    res.end(body);
  };
  if (fault?.action === 'status') {
    req.on('data', (c) => (record.bytes += c.length));
    req.on('end', () => reply(fault.status, { 'Content-Length': 0, 'Tus-Resumable': '1.0.0' }));
    return;
  }
  const headers = { ...req.headers, 'x-forwarded-proto': 'https' };
  if (fault?.action === 'offset-mismatch') headers['upload-offset'] = String(Number(headers['upload-offset']) + 1);
  const upstreamPort = (state.relative ? tusRelative : tusAbsolute).address().port;
  const upstream = https.request({ host: '127.0.0.1', port: upstreamPort, method: req.method, path: req.url, headers, ca: cert, servername: 'localhost', agent: false });
  upstream.on('error', () => {
    if (!res.headersSent && !res.destroyed) res.destroy();
  });
  upstream.on('response', (up) => {
    const out = { ...up.headers };
    if (fault?.action === 'swallow' && up.statusCode >= 200 && up.statusCode < 300) {
      record.status = 'swallowed';
      up.resume();
      up.on('end', () => res.socket.destroy());
      return;
    }
    if (fault?.action === 'rewrite-offset') out['upload-offset'] = fault.value;
    if (fault?.action === 'rewrite-location' && out.location) {
      const id = out.location.split('/').pop();
      out.location = fault.value.replaceAll('{id}', id);
    }
    record.status = up.statusCode;
    res.writeHead(up.statusCode, out);
    up.pipe(res);
  });
  if (fault?.action === 'cut') {
    let sent = 0;
    req.on('data', (chunk) => {
      if (sent >= fault.afterBytes) return;
      const part = chunk.subarray(0, Math.min(chunk.length, fault.afterBytes - sent));
      sent += part.length;
      record.bytes = sent;
      upstream.write(part);
      if (sent >= fault.afterBytes) {
        record.status = 'cut';
        // Let the store take the bytes, then drop both sides.
        setTimeout(() => {
          upstream.destroy();
          req.socket.destroy();
        }, 150);
      }
    });
    return;
  }
  req.on('data', (c) => (record.bytes += c.length));
  req.pipe(upstream);
});

// ---- control ------------------------------------------------------------------------------------
const control = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    let body = {};
    try {
      if (chunks.length) body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
    } catch {
      res.writeHead(400).end('bad json');
      return;
    }
    if (req.url === '/reset') {
      reset(body);
      for (const kind of ['absolute', 'relative']) {
        const folder = path.join(args.store, kind);
        for (const name of fs.readdirSync(folder)) fs.rmSync(path.join(folder, name), { force: true });
      }
      res.writeHead(200, { 'Content-Type': 'application/json' }).end('{}');
    } else if (req.url === '/log') {
      const log = { backend: state.backend, proxy: state.proxy, uploads: storedUploads() };
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(log));
    } else {
      res.writeHead(404).end();
    }
  });
});

const listen = (server) => new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
await Promise.all([backend, tusAbsolute, tusRelative, proxy, control].map(listen));
process.stdout.write(JSON.stringify({ backend: backend.address().port, storage: proxy.address().port, control: control.address().port }) + '\n');
process.on('SIGTERM', () => process.exit(0));
// Ends with the process that started it, even when that one could not stop it.
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) process.exit(0);
}, 500).unref();
