// Remote procedures under /rest/v1/rpc/<name>.
import { HttpError, send, type Ctx } from './http-util.js';
import type { Jobs } from './jobs.js';
import type { Row, Store } from './state.js';

const notFound = (name: string) => new HttpError(404, {
  code: 'PGRST202', details: null, hint: null,
  message: `Could not find the function public.${name} without parameters in the schema cache`,
});

export class Rpc {
  constructor(private store: Store, private jobs: Jobs) {}

  handle(ctx: Ctx, name: string, userId: string | null): void {
    if (ctx.method !== 'POST') throw new HttpError(405, { code: 'PGRST117', message: 'Unsupported HTTP method', details: null, hint: null });
    const args: Row = ctx.json() ?? {};
    if (!userId) throw new HttpError(401, { code: '42501', message: 'permission denied: not signed in', details: null, hint: null });
    const done = () => send(ctx.res, 204);
    const answer = (v: unknown) => send(ctx.res, 200, v);
    switch (name) {
      case 'track_events': {
        if (!Array.isArray(args.p_events)) throw notFound(name);
        if (args.p_events.length > 50) throw new HttpError(400, { code: '22023', message: 'too many events in one call', details: null, hint: null });
        for (const e of args.p_events) this.store.events.push({ ...e, user_id: userId });
        return done();
      }
      case 'acquisition_survey_answered':
        return answer(this.store.table('acquisition_survey').some((r) => r.user_id === userId));
      case 'get_desktop_recovery_transcriptions': {
        if (typeof args.p_limit !== 'number') throw notFound(name);
        const rows = this.store.table('transcriptions').filter((r) => r.user_id === userId && r.desktop_only === true)
          .sort((a, b) => Date.parse(b.created_at) - Date.parse(a.created_at)).slice(0, args.p_limit)
          .map((r) => ({ id: r.id, created_at: r.created_at, duration_seconds: r.duration_seconds, transcript: r.transcript }));
        return answer(rows);
      }
      case 'get_desktop_recovery_result': {
        if (typeof args.p_job_id !== 'string') throw notFound(name);
        const job = this.jobs.row(args.p_job_id);
        const t = job && job.user_id === userId && job.transcription_id
          ? this.store.table('transcriptions').find((r) => r.id === job.transcription_id) : undefined;
        const rows = t ? [{ transcript: t.transcript, duration_seconds: t.duration_seconds, created_at: t.created_at }] : [];
        return answer(this.store.recoveryResultAsList ? rows : rows[0] ?? null);
      }
      case 'get_public_product_feedback': {
        if (!('p_sort' in args) || !('p_limit' in args)) throw notFound(name);
        const rows = this.store.table('product_feedback').filter((r) => r.is_public && (args.p_status == null || r.status === args.p_status))
          .map((r) => {
            const votes = [...this.store.votes].filter((v) => v.endsWith(`:${r.id}`)).length;
            return { id: r.id, title: r.title, message: r.message, kind: r.kind, status: r.status, created_at: r.created_at,
              vote_count: votes, has_voted: this.store.votes.has(`${userId}:${r.id}`) };
          })
          .sort((a, b) => (args.p_sort === 'top' && b.vote_count !== a.vote_count ? b.vote_count - a.vote_count : 0)
            || Date.parse(b.created_at) - Date.parse(a.created_at));
        const offset = Number(args.p_offset ?? 0);
        return answer(rows.slice(offset, offset + Number(args.p_limit)));
      }
      case 'toggle_product_feedback_vote': {
        const row = this.store.table('product_feedback').find((r) => r.id === args.p_feedback_id && r.is_public);
        if (!row) throw new HttpError(400, { code: 'P0002', message: 'feedback not found', details: null, hint: null });
        const key = `${userId}:${row.id}`;
        if (this.store.votes.has(key)) this.store.votes.delete(key); else this.store.votes.add(key);
        return done();
      }
      case 'get_referral_status': {
        const own = this.store.referrals.get(userId) ?? this.store.referral;
        return answer(this.store.referralAsList ? [own] : own);
      }
      default:
        throw notFound(name);
    }
  }
}
