// Serves a folder of built pages on 127.0.0.1 (a secure context for the browser), with an optional
// Content-Security-Policy header on every answer, as the program sends its policy with its pages.
import fs from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png',
  '.ico': 'image/x-icon', '.wasm': 'application/wasm', '.woff2': 'font/woff2', '.wav': 'audio/wav', '.webm': 'audio/webm',
  '.map': 'application/json', '.txt': 'text/plain; charset=utf-8',
};

export interface StaticServer {
  url: string;
  close(): Promise<void>;
}

export async function serveFolder(root: string, options: { csp?: string; port?: number } = {}): Promise<StaticServer> {
  const base = fs.realpathSync(root);
  const server = http.createServer((req, res) => {
    let rel: string;
    try {
      rel = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    let file = path.join(base, rel);
    if (rel.endsWith('/')) file = path.join(file, 'index.html');
    let real: string;
    try {
      real = fs.realpathSync(file);
    } catch {
      res.writeHead(404).end('not found');
      return;
    }
    if (real !== base && !real.startsWith(base + path.sep)) {
      res.writeHead(403).end('outside the served folder');
      return;
    }
    if (fs.statSync(real).isDirectory()) real = path.join(real, 'index.html');
    fs.readFile(real, (err, data) => {
      if (err) {
        res.writeHead(404).end('not found');
        return;
      }
      const headers: Record<string, string> = { 'Content-Type': TYPES[path.extname(real)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' };
      if (options.csp) headers['Content-Security-Policy'] = options.csp;
      res.writeHead(200, headers).end(data);
    });
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', () => resolve());
  });
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    close: () => new Promise<void>((resolve) => { server.close(() => resolve()); server.closeAllConnections(); }),
  };
}
