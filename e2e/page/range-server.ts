// Serves files on 127.0.0.1 the way the program's asset protocol serves its playback folder: any
// path answers the file its name maps to, whole or by Range request (206), open to every origin.
// The Range headers it was asked with are kept for the test to read.
import fs from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';

export interface RangeServer {
  /** Base address; a file is `${url}${name}`. */
  url: string;
  ranges: string[];
  close(): Promise<void>;
}

/** `files` maps the file name a request ends in (after decoding) to a file on disk; `fallback` answers any other name. */
export async function serveRanges(files: Record<string, string>, fallback?: string): Promise<RangeServer> {
  const ranges: string[] = [];
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname).split('/').pop() ?? '';
    const file = files[name] ?? fallback;
    res.setHeader('Access-Control-Allow-Origin', '*');
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    const bytes = fs.readFileSync(file);
    res.setHeader('Accept-Ranges', 'bytes');
    res.setHeader('Content-Type', 'audio/wav');
    const range = /^bytes=(\d+)-(\d*)$/.exec(String(req.headers.range ?? ''));
    if (req.headers.range) ranges.push(String(req.headers.range));
    if (!range) {
      res.writeHead(200, { 'Content-Length': bytes.length });
      res.end(bytes);
      return;
    }
    const start = Number(range[1]);
    const end = range[2] ? Math.min(Number(range[2]), bytes.length - 1) : bytes.length - 1;
    res.writeHead(206, { 'Content-Range': `bytes ${start}-${end}/${bytes.length}`, 'Content-Length': end - start + 1 });
    res.end(bytes.subarray(start, end + 1));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/asset/`,
    ranges,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
