// Transcription jobs: created or found by request id, given upload addresses, submitted by the
// completion call, then moved through a scripted list of states (by default "processing", then
// "completed"), one step per look at the job (a read of its row, a reconcile call) or per
// explicit `advance`.
import crypto from 'node:crypto';
import { HttpError } from './http-util.js';
import type { JobExtra, JobStep, Row, Store } from './state.js';
import { signJwt, verifyJwt } from './jwt.js';

export const AUDIO_BUCKET = 'transcription-audio';
export const DEFAULT_SCRIPT: JobStep[] = ['processing', 'completed'];
const ENDED = new Set(['completed', 'failed', 'cancelled', 'canceled']);

const EXTENSIONS: Record<string, string> = {
  'audio/wav': 'wav', 'audio/mp4': 'm4a', 'audio/ogg': 'ogg', 'audio/webm': 'webm', 'audio/mpeg': 'mp3',
};

export class Jobs {
  constructor(private store: Store, private secret: string, private baseUrl: () => string) {}

  private rows() {
    return this.store.table('transcription_jobs');
  }

  row(jobId: string): Row | undefined {
    return this.rows().find((r) => r.id === jobId);
  }

  /** Puts a job in place for a request id, as if an earlier attempt had made it (for "already
   *  processing", "cancelled" and similar answers). */
  seed(userId: string, requestId: string, fields: Row = {}): Row {
    const id = fields.id ?? crypto.randomUUID();
    const row: Row = {
      id, request_id: requestId, user_id: userId, status: 'awaiting_upload', transcription_id: null,
      error_code: null, error_detail: null, created_at: new Date().toISOString(), updated_at: new Date().toISOString(), ...fields,
    };
    this.rows().push(row);
    const storagePath = `${userId}/${id}.webm`;
    this.store.jobs.set(id, {
      requestId, userId, storagePath, request: {}, script: [...DEFAULT_SCRIPT], submitted: false,
      completionToken: crypto.randomBytes(18).toString('base64url'),
      uploadToken: crypto.randomBytes(18).toString('base64url'),
      objectToken: signJwt({ url: `${AUDIO_BUCKET}/${storagePath}`, iat: Math.floor(Date.now() / 1000) }, this.secret),
    });
    return row;
  }

  prepare(userId: string, body: Row): Row {
    const required: [string, string][] = [['requestId', 'string'], ['durationSeconds', 'number'], ['source', 'string'],
      ['mimeType', 'string'], ['originalFilename', 'string'], ['desktopOnly', 'boolean']];
    for (const [key, type] of required) {
      if (typeof body?.[key] !== type) throw new HttpError(400, { error: 'invalid_request', message: `${key} must be a ${type}` });
    }
    let row = this.rows().find((r) => r.user_id === userId && r.request_id === body.requestId);
    if (!row) {
      const id = crypto.randomUUID();
      const ext = EXTENSIONS[String(body.mimeType).split(';')[0]] ?? 'bin';
      row = this.seed(userId, body.requestId, { id });
      const extra = this.store.jobs.get(id)!;
      extra.storagePath = `${userId}/${id}.${ext}`;
      extra.objectToken = signJwt({ url: `${AUDIO_BUCKET}/${extra.storagePath}`, iat: Math.floor(Date.now() / 1000) }, this.secret);
      extra.request = body;
      if (this.store.nextJobScript) {
        extra.script = [...this.store.nextJobScript];
        this.store.nextJobScript = null;
      }
    }
    return this.answer(row);
  }

  answer(row: Row): Row {
    const extra = this.store.jobs.get(row.id)!;
    const out: Row = { jobId: row.id, status: row.status };
    if (row.status === 'awaiting_upload') {
      const base = this.baseUrl();
      out.uploadUrl = `${base}/storage/v1/object/upload/sign/${AUDIO_BUCKET}/${extra.storagePath}?token=${extra.objectToken}`;
      out.completionUrl = `${base}/functions/v1/submit-transcription`;
      out.completionToken = extra.completionToken;
      out.uploadToken = extra.uploadToken;
      out.storagePath = extra.storagePath;
    }
    if (row.transcription_id) out.transcriptionId = row.transcription_id;
    return out;
  }

  /** The job whose signed upload token this is, if any. */
  byObjectToken(bucket: string, objectPath: string, token: string): JobExtra | undefined {
    const check = verifyJwt(token, this.secret);
    if (!check.ok || check.claims.url !== `${bucket}/${objectPath}`) return undefined;
    for (const extra of this.store.jobs.values()) if (extra.objectToken === token) return extra;
    return undefined;
  }

  byUploadToken(token: string): JobExtra | undefined {
    for (const extra of this.store.jobs.values()) if (extra.uploadToken === token) return extra;
    return undefined;
  }

  submit(jobId: unknown, token: string | undefined): void {
    const row = typeof jobId === 'string' ? this.row(jobId) : undefined;
    if (!row) throw new HttpError(404, { error: 'job_not_found' });
    const extra = this.store.jobs.get(row.id)!;
    if (!token || token !== extra.completionToken) throw new HttpError(401, { error: 'unauthorized' });
    if (ENDED.has(row.status)) throw new HttpError(409, { error: 'job_ended' });
    if (!this.store.objects.has(`${AUDIO_BUCKET}/${extra.storagePath}`)) throw new HttpError(409, { error: 'upload_missing' });
    if (!extra.submitted) {
      extra.submitted = true;
      this.set(row, { status: 'submitted' });
    }
  }

  /** One step along the job's script, once it was submitted (or seeded past the upload). */
  advance(jobId: string): Row | undefined {
    const row = this.row(jobId);
    if (!row) return undefined;
    const extra = this.store.jobs.get(jobId)!;
    if (ENDED.has(row.status) || row.status === 'awaiting_upload') return row;
    const step = extra.script.shift();
    if (step === undefined) return row;
    const next = typeof step === 'string' ? { status: step } : step;
    this.set(row, next);
    if (next.status === 'completed' && !row.transcription_id) {
      const req = extra.request;
      const t: Row = {
        id: crypto.randomUUID(), user_id: row.user_id, title: req.originalFilename ?? 'Transcript',
        title_user_edited: false, transcript: 'Hello world. This is a dictation test.', language: 'en',
        duration_seconds: req.durationSeconds ?? 1, source: req.source ?? 'recording', status: 'completed',
        created_at: new Date().toISOString(), original_filename: req.originalFilename ?? null,
        desktop_only: req.desktopOnly ?? false, ai_insights_status: 'completed', ai_insights_language_regenerations: 0,
        recording_started_at: null, recording_ended_at: null, recording_time_source: null,
      };
      this.store.table('transcriptions').push(t);
      row.transcription_id = t.id;
    }
    return row;
  }

  set(row: Row, fields: Row): void {
    Object.assign(row, fields, { updated_at: new Date().toISOString() });
  }
}
