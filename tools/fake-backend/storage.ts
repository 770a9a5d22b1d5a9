// Object storage: the signed PUT address, the resumable (tus 1.0.0) endpoint and public files.
import fs from 'node:fs';
import type http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { Server as TusServer } from '@tus/server';
import { FileStore } from '@tus/file-store';
import { HttpError, send, type Ctx } from './http-util.js';
import { AUDIO_BUCKET, type Jobs } from './jobs.js';
import type { Store } from './state.js';

export const RESUMABLE_PATH = '/storage/v1/upload/resumable';

function decodeMetadata(value: string | null): Record<string, string> {
  const out: Record<string, string> = {};
  for (const pair of (value ?? '').split(',')) {
    const [k, v] = pair.trim().split(' ');
    if (k) out[k] = v === undefined ? '' : Buffer.from(v, 'base64').toString('utf8');
  }
  return out;
}

export class Storage {
  readonly tusDir = fs.mkdtempSync(path.join(os.tmpdir(), 'parlune-tus-'));
  private tus: TusServer;

  constructor(private store: Store, private jobs: Jobs, relativeLocation: boolean, publicBase: () => string) {
    const reject = (status: number, message: string) => ({ status_code: status, body: JSON.stringify({ statusCode: String(status), error: 'tus', message }) });
    this.tus = new TusServer({
      path: RESUMABLE_PATH,
      datastore: new FileStore({ directory: this.tusDir }),
      relativeLocation,
      generateUrl: relativeLocation ? undefined : (_req, { path: p, id }) => `${publicBase()}${p}/${id}`,
      onIncomingRequest: async (req) => {
        const signature = req.headers.get('x-signature');
        if (!signature || !this.jobs.byUploadToken(signature)) throw reject(403, 'invalid signature');
      },
      onUploadCreate: async (req, upload) => {
        const job = this.jobs.byUploadToken(req.headers.get('x-signature') ?? '')!;
        const meta = upload.metadata ?? {};
        if (meta.bucketName !== AUDIO_BUCKET) throw reject(400, `unknown bucket ${meta.bucketName}`);
        if (meta.objectName !== job.storagePath) throw reject(403, 'objectName does not match the signed upload');
        if (!meta.contentType) throw reject(400, 'contentType metadata is required');
        return { metadata: meta };
      },
      onUploadFinish: async (req, upload) => {
        const meta = upload.metadata ?? {};
        const bytes = fs.readFileSync(path.join(this.tusDir, upload.id));
        this.store.objects.set(`${meta.bucketName}/${meta.objectName}`, {
          bucket: String(meta.bucketName), name: String(meta.objectName), bytes, contentType: String(meta.contentType),
          headers: [...req.headers.entries()], via: 'tus',
        });
        return {};
      },
    });
  }

  handleResumable(req: http.IncomingMessage, res: http.ServerResponse): void {
    this.tus.handle(req, res).catch(() => send(res, 500, { error: 'tus failure' }));
  }

  /** Metadata of an Upload-Metadata header, decoded (for tests that inspect what they sent). */
  static metadata = decodeMetadata;

  handle(ctx: Ctx, rest: string): void {
    const signed = /^object\/upload\/sign\/([^/]+)\/(.+)$/.exec(rest);
    if (signed && ctx.method === 'PUT') {
      const [, bucket, objectPath] = signed;
      const name = decodeURIComponent(objectPath);
      const token = ctx.query.get('token') ?? '';
      if (!this.jobs.byObjectToken(bucket, name, token)) throw new HttpError(400, { statusCode: '403', error: 'InvalidSignature', message: 'invalid signature' });
      const key = `${bucket}/${name}`;
      if (this.store.objects.has(key) && ctx.header('x-upsert') !== 'true') {
        throw new HttpError(400, { statusCode: '409', error: 'Duplicate', message: 'The resource already exists' });
      }
      if (ctx.body.length > this.store.maxObjectBytes) {
        throw new HttpError(413, { statusCode: '413', error: 'Payload too large', message: 'The object exceeded the maximum allowed size' });
      }
      const headers: [string, string][] = [];
      for (let i = 0; i < ctx.req.rawHeaders.length; i += 2) headers.push([ctx.req.rawHeaders[i].toLowerCase(), ctx.req.rawHeaders[i + 1]]);
      this.store.objects.set(key, { bucket, name, bytes: ctx.body, contentType: ctx.header('content-type') ?? '', headers, via: 'put' });
      send(ctx.res, 200, { Key: key });
      return;
    }
    const pub = /^object\/public\/(.+)$/.exec(rest);
    if (pub && (ctx.method === 'GET' || ctx.method === 'HEAD')) {
      const file = this.store.publicFiles.get(decodeURIComponent(pub[1]));
      if (!file) throw new HttpError(400, { statusCode: '404', error: 'not_found', message: 'Object not found' });
      ctx.res.writeHead(200, { 'Content-Type': file.contentType, 'Content-Length': String(file.bytes.length) });
      ctx.res.end(ctx.method === 'HEAD' ? undefined : file.bytes);
      return;
    }
    throw new HttpError(404, { statusCode: '404', error: 'not_found', message: `no route ${ctx.method} /storage/v1/${rest}` });
  }

  close(): void {
    fs.rmSync(this.tusDir, { recursive: true, force: true });
  }
}
