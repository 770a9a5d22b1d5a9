// The update server for tests: loopback HTTPS with the fake backend's test CA, serving the files of
// one folder (a manifest and bundles), with faults chosen by the first path segment:
//   /<name>                 the file, with its Content-Length
//   /404/<anything>         404 Not Found
//   /500/<anything>         500 with a body of server text the client must not pass on
//   /truncate/<name>        the full Content-Length, half the bytes, then the connection closes
//   /stall/<name>           the full Content-Length, at most a KiB and at most half, then nothing until
//                           the client gives up
//   /redirect-http/<name>   302 to the plain-HTTP address of the file
//   /redirect-host/<name>   302 to the file on another host name of this server (localhost)
//   /redirect/<name>        302 to the file on this host, by a relative address
//   /chunked/<name>         the file without a Content-Length, in chunks
//   /throttle/<name>        the file in 64 KiB pieces 40 ms apart, so a client shows its progress
// Prints one JSON line, {"url", "caFile", "port"}, then serves until SIGTERM, or until stdin ends
// with --stdin.
//   node cli.js --dir DIR [--ca-dir DIR] [--port N] [--stdin]
import fs from 'node:fs';
import https from 'node:https';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { createTestCa } from '../fake-backend/test-ca.js';

const args = process.argv.slice(2);
const flag = (name: string) => args.includes(name);
const value = (name: string) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};

const dir = value('--dir');
if (!dir) {
  process.stderr.write('update-fixture: --dir is required\n');
  process.exit(2);
}
const ca = createTestCa(value('--ca-dir'));
const stalled = new Set<import('node:net').Socket>();

function fileOf(name: string): string | null {
  if (!name || name.includes('/') || name.startsWith('.')) return null;
  const file = path.join(dir!, name);
  return fs.existsSync(file) && fs.statSync(file).isFile() ? file : null;
}

const server = https.createServer({ key: ca.key, cert: ca.cert }, (req, res) => {
  const parts = decodeURIComponent((req.url ?? '/').split('?')[0]).split('/').filter(Boolean);
  const fault = ['404', '500', 'truncate', 'stall', 'redirect-http', 'redirect-host', 'redirect', 'chunked', 'throttle'].includes(parts[0] ?? '') ? parts.shift() : '';
  if (fault === '404') {
    res.writeHead(404, { 'content-type': 'text/plain' }).end('Object not found at 10.1.2.3');
    return;
  }
  if (fault === '500') {
    res.writeHead(500, { 'content-type': 'text/plain' }).end('internal failure at db-7.internal (trace 91ab)');
    return;
  }
  const file = fileOf(parts.join('/'));
  if (!file) {
    res.writeHead(404, { 'content-type': 'text/plain' }).end('no such file');
    return;
  }
  if (fault === 'redirect-http') {
    const port = (server.address() as AddressInfo).port;
    res.writeHead(302, { location: `http://127.0.0.1:${port}/${path.basename(file)}` }).end();
    return;
  }
  if (fault === 'redirect-host') {
    const port = (server.address() as AddressInfo).port;
    res.writeHead(302, { location: `https://localhost:${port}/${path.basename(file)}` }).end();
    return;
  }
  if (fault === 'redirect') {
    res.writeHead(302, { location: `/${path.basename(file)}` }).end('moved');
    return;
  }
  if (fault === 'chunked') {
    res.writeHead(200, { 'content-type': 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
    return;
  }
  const size = fs.statSync(file).size;
  res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(size) });
  if (!fault) {
    fs.createReadStream(file).pipe(res);
    return;
  }
  const bytes = fs.readFileSync(file);
  if (fault === 'truncate') {
    res.write(bytes.subarray(0, Math.floor(bytes.length / 2)), () => req.socket.destroy());
    return;
  }
  if (fault === 'stall') {
    stalled.add(req.socket);
    req.socket.on('close', () => stalled.delete(req.socket));
    res.write(bytes.subarray(0, Math.min(1024, Math.floor(bytes.length / 2))));
    return;
  }
  if (fault === 'throttle') {
    let at = 0;
    const next = () => {
      if (req.socket.destroyed) return;
      const piece = bytes.subarray(at, at + 65536);
      at += piece.length;
      if (at >= bytes.length) res.end(piece);
      else res.write(piece, () => setTimeout(next, 40));
    };
    next();
    return;
  }
  res.end(bytes);
});

server.listen(value('--port') ? Number(value('--port')) : 0, '127.0.0.1', () => {
  const port = (server.address() as AddressInfo).port;
  process.stdout.write(JSON.stringify({ url: `https://127.0.0.1:${port}`, caFile: ca.caFile, port }) + '\n');
});

let stopping = false;
const stop = () => {
  if (stopping) return;
  stopping = true;
  for (const s of stalled) s.destroy();
  server.close(() => process.exit(0));
  server.closeAllConnections();
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
if (flag('--stdin')) {
  process.stdin.on('end', stop);
  process.stdin.on('close', stop);
  process.stdin.resume();
}
