// Accounts: PKCE sign-in through a provider redirect or an e-mail link, code exchange, refresh
// with rotating refresh tokens, the current user, and sign-out.
import crypto from 'node:crypto';
import { HttpError, send, type Ctx } from './http-util.js';
import { signJwt, verifyJwt } from './jwt.js';
import type { Store, User } from './state.js';

const PROVIDERS = new Set(['google', 'apple']);
const CODE_LIFETIME_MS = 5 * 60 * 1000;

const authError = (status: number, code: string, msg: string) =>
  new HttpError(status, { code, error_code: code, msg }, { 'X-Supabase-Api-Version': '2024-01-01' });

export class Auth {
  /** `fixedAnonKey`: the public client key a page was built with, accepted as the anonymous key. */
  constructor(private store: Store, private secret: string, private fixedAnonKey?: string) {}

  readonly anonKey = (): string =>
    this.fixedAnonKey ||
    signJwt({ iss: 'parlune-fake-backend', role: 'anon', iat: 1_700_000_000, exp: 4_000_000_000 }, this.secret);

  userJson(u: User): Record<string, unknown> {
    return {
      id: u.id, aud: 'authenticated', role: 'authenticated', email: u.email,
      email_confirmed_at: u.created_at, phone: '', confirmed_at: u.created_at, last_sign_in_at: new Date().toISOString(),
      app_metadata: { provider: u.provider, providers: [u.provider] },
      user_metadata: u.full_name ? { full_name: u.full_name, name: u.full_name, email: u.email } : { email: u.email },
      identities: [], created_at: u.created_at, updated_at: u.created_at, is_anonymous: false,
    };
  }

  /** Finds the user with this e-mail or makes one. */
  ensureUser(fields: Partial<User> & { email: string }): User {
    for (const u of this.store.users.values()) if (u.email === fields.email) return u;
    const u: User = {
      id: fields.id ?? crypto.randomUUID(),
      email: fields.email,
      created_at: fields.created_at ?? new Date().toISOString(),
      provider: fields.provider ?? 'email',
      full_name: fields.full_name,
    };
    this.store.users.set(u.id, u);
    this.store.table('users').push({ id: u.id, email: u.email, smart_notes_language: null, created_at: u.created_at });
    return u;
  }

  /** A fresh session for a user, as the token endpoint answers it. */
  session(userId: string, sessionId: string = crypto.randomUUID()): Record<string, unknown> {
    const u = this.store.users.get(userId)!;
    const iat = Math.floor(Date.now() / 1000);
    const exp = iat + this.store.accessTokenSeconds;
    const access = signJwt({ sub: u.id, email: u.email, role: 'authenticated', aud: 'authenticated', session_id: sessionId, iat, exp }, this.secret);
    const refresh = crypto.randomBytes(16).toString('base64url');
    this.store.refreshTokens.set(refresh, { userId, sessionId, used: false });
    return {
      access_token: access, token_type: 'bearer', expires_in: this.store.accessTokenSeconds, expires_at: exp,
      refresh_token: refresh, user: this.userJson(u),
    };
  }

  /** The signed-in user of a request, or null for the anonymous key. Bad tokens throw `fail`. */
  userOf(ctx: Ctx, fail: (reason: string) => HttpError, checkSession = false): string | null {
    const header = ctx.header('authorization') ?? '';
    const m = /^Bearer (.+)$/i.exec(header);
    if (!m || (this.fixedAnonKey && m[1] === this.fixedAnonKey)) return null;
    const check = verifyJwt(m[1], this.secret);
    if (!check.ok) throw fail(check.reason === 'expired' ? 'JWT expired' : 'invalid JWT');
    if (check.claims.role !== 'authenticated') return null;
    // Access tokens stay valid until they expire, as with a stateless token check; only the user
    // endpoint asks whether the session still exists.
    if (checkSession && this.store.revokedSessions.has(check.claims.session_id)) throw fail('session revoked');
    if (!this.store.users.has(check.claims.sub)) throw fail('user not found');
    return check.claims.sub;
  }

  private checkChallenge(challenge: unknown, method: unknown): string {
    if (typeof challenge !== 'string' || challenge === '') throw authError(400, 'validation_failed', 'PKCE flow requires code_challenge');
    if (typeof method !== 'string' || method.toLowerCase() !== 's256') {
      throw authError(400, 'validation_failed', 'code challenge method not supported: use s256');
    }
    return challenge;
  }

  private issueCode(userId: string, challenge: string): string {
    const code = crypto.randomUUID();
    this.store.codes.set(code, { userId, challenge, expiresAt: Date.now() + CODE_LIFETIME_MS });
    return code;
  }

  handle(ctx: Ctx, rest: string): void {
    if (rest === 'authorize' && ctx.method === 'GET') {
      const provider = ctx.query.get('provider') ?? '';
      if (!PROVIDERS.has(provider)) throw authError(400, 'validation_failed', `Unsupported provider: ${provider}`);
      const redirect = ctx.query.get('redirect_to');
      if (!redirect) throw authError(400, 'validation_failed', 'redirect_to is required');
      const challenge = this.checkChallenge(ctx.query.get('code_challenge'), ctx.query.get('code_challenge_method'));
      const wanted = this.store.nextOAuthUser ?? {};
      if (wanted.error_description) {
        // the provider refused: back to the program with the reason and no code
        const target = new URL(redirect);
        target.searchParams.set('error', 'access_denied');
        target.searchParams.set('error_description', wanted.error_description);
        ctx.res.writeHead(302, { Location: target.toString() });
        ctx.res.end();
        return;
      }
      const user = this.ensureUser({ email: wanted.email ?? `${provider}-user@example.test`, provider, full_name: wanted.full_name ?? 'Test Person', created_at: wanted.created_at });
      const code = this.issueCode(user.id, challenge);
      const target = new URL(redirect);
      target.searchParams.set('code', code);
      ctx.res.writeHead(302, { Location: target.toString() });
      ctx.res.end();
      return;
    }
    if (rest === 'otp' && ctx.method === 'POST') {
      const body = ctx.json() ?? {};
      if (typeof body.email !== 'string' || !/^[^@\s]+@[^@\s]+$/.test(body.email)) throw authError(400, 'validation_failed', 'Unable to validate email address: invalid format');
      const challenge = this.checkChallenge(body.code_challenge, body.code_challenge_method);
      const known = [...this.store.users.values()].some((u) => u.email === body.email);
      if (!known && body.create_user === false) throw authError(422, 'otp_disabled', 'Signups not allowed for otp');
      const user = this.ensureUser({ email: body.email, provider: 'email' });
      const code = this.issueCode(user.id, challenge);
      const redirect = ctx.query.get('redirect_to') ?? 'http://localhost/';
      const link = new URL(redirect);
      link.searchParams.set('code', code);
      this.store.mails.push({ email: body.email, link: link.toString(), at: Date.now() });
      send(ctx.res, 200, {});
      return;
    }
    if (rest === 'token' && ctx.method === 'POST') {
      const grant = ctx.query.get('grant_type');
      const body = ctx.json() ?? {};
      if (grant === 'pkce') {
        const entry = typeof body.auth_code === 'string' ? this.store.codes.get(body.auth_code) : undefined;
        if (!entry || entry.expiresAt < Date.now()) throw authError(404, 'flow_state_not_found', 'invalid flow state, no valid flow state found');
        const verifier = typeof body.code_verifier === 'string' ? body.code_verifier : '';
        const digest = crypto.createHash('sha256').update(verifier).digest('base64url');
        if (digest !== entry.challenge) throw authError(403, 'bad_code_verifier', 'code challenge does not match previously saved code verifier');
        this.store.codes.delete(body.auth_code);
        send(ctx.res, 200, this.session(entry.userId));
        return;
      }
      if (grant === 'refresh_token') {
        const entry = typeof body.refresh_token === 'string' ? this.store.refreshTokens.get(body.refresh_token) : undefined;
        if (!entry || this.store.revokedSessions.has(entry.sessionId)) throw authError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
        if (entry.used) throw authError(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
        entry.used = true;
        send(ctx.res, 200, this.session(entry.userId, entry.sessionId));
        return;
      }
      throw authError(400, 'unsupported_grant_type', `unsupported grant_type ${grant}`);
    }
    if (rest === 'user' && ctx.method === 'GET') {
      const userId = this.userOf(ctx, (reason) => authError(reason === 'session revoked' ? 403 : 401,
        reason === 'session revoked' ? 'session_not_found' : 'bad_jwt', reason === 'session revoked' ? 'Session from session_id claim in JWT does not exist' : `invalid JWT: ${reason}`), true);
      if (!userId) throw authError(401, 'no_authorization', 'This endpoint requires a valid Bearer token');
      send(ctx.res, 200, this.userJson(this.store.users.get(userId)!));
      return;
    }
    if (rest === 'logout' && ctx.method === 'POST') {
      const header = ctx.header('authorization') ?? '';
      const check = verifyJwt(header.replace(/^Bearer /i, ''), this.secret);
      if (!check.ok || check.claims.role !== 'authenticated') throw authError(401, 'bad_jwt', 'invalid JWT');
      this.store.revokedSessions.add(check.claims.session_id);
      send(ctx.res, 204);
      return;
    }
    throw authError(404, 'not_found', `no route ${ctx.method} /auth/v1/${rest}`);
  }
}
