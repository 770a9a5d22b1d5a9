// Server functions under /functions/v1/<name>.
import crypto from 'node:crypto';
import { HttpError, send, type Ctx } from './http-util.js';
import type { Jobs } from './jobs.js';
import type { Row, Store } from './state.js';

const CALENDAR_PROVIDERS = new Set(['google', 'microsoft']);
/** Active history keys one user may hold. */
const HISTORY_KEY_LIMIT = 10;

export class Functions {
  constructor(private store: Store, private jobs: Jobs, private issueSttKey: () => string) {}

  /** Names that authenticate by their own header rather than a session token. */
  static readonly OPEN = new Set(['submit-transcription']);

  handle(ctx: Ctx, name: string, userId: string | null): void {
    if (name === 'submit-transcription') {
      if (ctx.method !== 'POST') throw new HttpError(405, { error: 'method_not_allowed' });
      this.jobs.submit(ctx.json()?.jobId, ctx.header('x-parlune-job-token'));
      send(ctx.res, 200, { ok: true });
      return;
    }
    if (!userId) throw new HttpError(401, { error: 'unauthorized', message: 'A signed-in session is required' });
    const body: Row = ctx.method === 'GET' ? {} : (ctx.json() ?? {});
    const answer = (value: unknown) => send(ctx.res, 200, value);
    const bad = (code: string) => { throw new HttpError(400, { error: code }); };

    switch (name) {
      case 'create-dictation-session': {
        if (ctx.method === 'GET') return answer({ ok: true });
        const max = body.maxDurationSeconds;
        if (typeof max !== 'number' || !(max > 0)) bad('invalid_max_duration');
        const session = { sessionId: crypto.randomUUID(), userId, apiKey: this.issueSttKey(), maxDurationSeconds: max };
        this.store.dictationSessions.set(session.sessionId, session);
        return answer({ apiKey: session.apiKey, sessionId: session.sessionId, maxDurationSeconds: max });
      }
      case 'complete-dictation-session': {
        const session = this.store.dictationSessions.get(body.sessionId);
        if (!session || session.userId !== userId) throw new HttpError(404, { error: 'session_not_found' });
        const failed = body.failed === true;
        if (!failed && !(typeof body.durationSeconds === 'number' && body.durationSeconds >= 0.1)) bad('invalid_duration');
        session.completion = failed ? { failed: true } : { durationSeconds: body.durationSeconds };
        return answer({ ok: true });
      }
      case 'prepare-transcription':
        return answer(this.jobs.prepare(userId, body));
      case 'reconcile-transcription': {
        const row = typeof body.jobId === 'string' ? this.jobs.row(body.jobId) : undefined;
        if (!row || row.user_id !== userId) throw new HttpError(404, { error: 'job_not_found' });
        this.jobs.advance(row.id);
        return answer({ status: row.status });
      }
      case 'retry-transcript-insights': {
        const row = this.store.table('transcriptions').find((r) => r.id === body.transcriptionId && r.user_id === userId);
        if (!row) throw new HttpError(404, { error: 'transcription_not_found' });
        if (typeof body.targetLanguage !== 'string' || body.targetLanguage === '') bad('invalid_language');
        if ((row.ai_insights_language_regenerations ?? 0) >= 1) throw new HttpError(409, { error: 'language_change_used' });
        Object.assign(row, { ai_insights_status: 'pending', ai_insights_language: body.targetLanguage,
          ai_insights_language_regenerations: (row.ai_insights_language_regenerations ?? 0) + 1 });
        return answer({ ok: true });
      }
      case 'history-api-keys': {
        const shown = ({ user_id: _u, token: _t, ...k }: Row) => k;
        const mine = () => this.store.apiKeys.filter((k) => k.user_id === userId);
        if (ctx.method === 'GET') return answer({ keys: mine().map(shown) });
        if (body.action === 'create') {
          if (typeof body.name !== 'string' || body.name.trim() === '') return answer({ error: 'name_required' });
          const days = body.expires_in_days;
          if (typeof days !== 'number' || !Number.isInteger(days) || days < 1 || days > 365) return answer({ error: 'invalid_expiry' });
          const active = mine().filter((k) => !k.revoked_at && Date.parse(k.expires_at) > Date.now()).length;
          if (active >= HISTORY_KEY_LIMIT) return answer({ error: 'key_limit_reached' });
          const token = `plk_${crypto.randomBytes(32).toString('hex')}`;
          const key = { id: crypto.randomUUID(), user_id: userId, name: body.name, token_prefix: token.slice(0, 12), token,
            created_at: new Date().toISOString(), last_used_at: null,
            expires_at: new Date(Date.now() + days * 86_400_000).toISOString(), revoked_at: null };
          this.store.apiKeys.push(key);
          const given = this.store.malformedKeyToken ? token.toUpperCase() : token;
          return answer({ key: shown(key), token: given });
        }
        if (body.action === 'revoke') {
          const key = this.store.apiKeys.find((k) => k.id === body.id && k.user_id === userId && !k.revoked_at);
          if (!key) return answer({ error: 'key_not_found' });
          key.revoked_at = new Date().toISOString();
          return answer({ ok: true });
        }
        return answer({ error: 'invalid_action' });
      }
      case 'calendar-oauth': {
        const connected = this.store.calendarConnections.get(userId) ?? new Set<string>();
        this.store.calendarConnections.set(userId, connected);
        if (body.action === 'status') {
          return answer({ connections: [...CALENDAR_PROVIDERS].filter((p) => connected.has(p)).map((p) => ({ provider: p })) });
        }
        if (!CALENDAR_PROVIDERS.has(body.provider)) bad('unsupported_provider');
        if (body.action === 'begin') {
          const consent = this.store.calendarProviders.get(body.provider)?.consentUrl;
          return answer({ authorizationUrl: consent ?? `https://calendar.example.test/oauth/${body.provider}?state=${crypto.randomUUID()}` });
        }
        if (body.action === 'disconnect') {
          connected.delete(body.provider);
          return answer({ ok: true });
        }
        bad('invalid_action');
        return;
      }
      case 'calendar-events': {
        if (!this.store.calendarConnections.get(userId)?.has(body.provider)) bad('not_connected');
        const start = Date.parse(body.range?.start); const end = Date.parse(body.range?.end);
        if (Number.isNaN(start) || Number.isNaN(end) || end < start) bad('invalid_range');
        const behaviour = this.store.calendarProviders.get(body.provider) ?? {};
        if (behaviour.failure) throw new HttpError(behaviour.failure.status, { error: behaviour.failure.error });
        const events = this.store.calendarEvents.filter((e) => e.userId === userId && e.provider === body.provider
          && e.event.end.timestampMs > start && e.event.start.timestampMs < end).map((e) => e.event);
        return answer({ events, truncated: behaviour.truncated === true });
      }
      default:
        throw new HttpError(404, { code: 'NOT_FOUND', message: 'Requested function was not found' });
    }
  }
}
