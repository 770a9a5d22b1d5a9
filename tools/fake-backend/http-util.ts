import type http from 'node:http';

export interface Ctx {
  req: http.IncomingMessage;
  res: http.ServerResponse;
  method: string;
  path: string;
  query: URLSearchParams;
  body: Buffer;
  header(name: string): string | undefined;
  json(): any;           // parsed body; throws BadRequest on invalid JSON
}

export class HttpError extends Error {
  constructor(public status: number, public body: unknown, public headers: Record<string, string> = {}) {
    super(typeof body === 'object' && body && 'message' in body ? String((body as any).message) : `HTTP ${status}`);
  }
}

export function readBody(req: http.IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

export function send(res: http.ServerResponse, status: number, body?: unknown, headers: Record<string, string> = {}): void {
  if (res.headersSent) return;
  if (body === undefined || body === '' || status === 204) {
    res.writeHead(status, headers);
    res.end();
    return;
  }
  const text = typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': typeof body === 'string' || Buffer.isBuffer(body) ? 'text/plain; charset=utf-8' : 'application/json; charset=utf-8',
    ...headers,
  });
  res.end(text);
}

export function makeCtx(req: http.IncomingMessage, res: http.ServerResponse, url: URL, body: Buffer): Ctx {
  let parsed: any;
  let parsedOnce = false;
  return {
    req, res, body,
    method: req.method ?? 'GET',
    path: url.pathname,
    query: url.searchParams,
    header: (name) => {
      const v = req.headers[name.toLowerCase()];
      return Array.isArray(v) ? v.join(', ') : v;
    },
    json: () => {
      if (!parsedOnce) {
        parsedOnce = true;
        const text = body.toString('utf8');
        if (text.trim() === '') parsed = undefined;
        else {
          try {
            parsed = JSON.parse(text);
          } catch {
            throw new HttpError(400, { code: 'PGRST102', message: 'Empty or invalid json', error: 'invalid_json' });
          }
        }
      }
      return parsed;
    },
  };
}
