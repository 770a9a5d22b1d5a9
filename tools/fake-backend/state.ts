// What the fake backend holds: users and their sessions, table rows, dictation sessions, jobs,
// stored objects, the mail it "sent", the faults a test armed and every request it received.
import crypto from 'node:crypto';

export type Row = Record<string, any>;

export interface User {
  id: string;
  email: string;
  created_at: string;
  provider: string;
  full_name?: string;
}

export interface TableSchema {
  owner: string;            // column that holds the owning user's id (filled from the token)
  key: string[];            // primary / unique key used by upserts without on_conflict
  columns: string[];
  defaults?: Record<string, () => unknown>;
}

const uuid = () => crypto.randomUUID();
const now = () => new Date().toISOString();

export const SCHEMAS: Record<string, TableSchema> = {
  transcriptions: {
    owner: 'user_id', key: ['id'],
    columns: ['id', 'user_id', 'title', 'title_user_edited', 'transcript', 'language', 'duration_seconds', 'source',
      'status', 'created_at', 'speaker_segments', 'speaker_labels', 'ai_insights_status', 'ai_insights',
      'ai_insights_language', 'ai_insights_language_regenerations', 'original_filename', 'recording_started_at',
      'recording_ended_at', 'recording_time_source', 'source_activity', 'word_timestamps', 'transcript_edited_at',
      'desktop_only'],
    defaults: { id: uuid, created_at: now, title_user_edited: () => false, desktop_only: () => false,
      ai_insights_language_regenerations: () => 0 },
  },
  transcription_jobs: {
    owner: 'user_id', key: ['id'],
    columns: ['id', 'request_id', 'user_id', 'status', 'transcription_id', 'error_code', 'error_detail', 'created_at',
      'updated_at'],
    defaults: { id: uuid, created_at: now, updated_at: now },
  },
  quick_dictations: {
    owner: 'user_id', key: ['user_id', 'id'],
    columns: ['user_id', 'id', 'created_at', 'duration_seconds', 'text', 'updated_at'],
    defaults: { updated_at: now },
  },
  users: {
    owner: 'id', key: ['id'],
    columns: ['id', 'email', 'smart_notes_language', 'created_at'],
    defaults: { created_at: now },
  },
  product_feedback: {
    owner: 'user_id', key: ['id'],
    columns: ['id', 'user_id', 'kind', 'title', 'message', 'is_public', 'platform', 'app_version', 'status', 'created_at'],
    defaults: { id: uuid, created_at: now, status: () => 'new' },
  },
  signup_attribution: {
    owner: 'user_id', key: ['user_id'],
    columns: ['user_id', 'platform', 'app_version', 'signup_method', 'device_locale', 'region', 'created_at'],
    defaults: { created_at: now },
  },
  acquisition_survey: {
    owner: 'user_id', key: ['user_id'],
    columns: ['user_id', 'source', 'source_detail', 'other_text', 'platform', 'placement', 'option_order', 'locale',
      'app_version', 'created_at'],
    defaults: { created_at: now },
  },
};

/** One armed fault. `method`, `path` and `query` select requests (path: exact, or a prefix ending
 *  in "*"; query: parameters the request must carry with these values); the first `skip` matching
 *  requests pass, then `times` of them (default 1; 0 = every one) get the
 *  action. */
export interface Fault {
  method?: string;
  path: string;
  query?: Record<string, string>;
  skip?: number;
  times?: number;
  status?: number;          // answer this status instead
  body?: unknown;           // body of that answer: JSON, or a string sent as text ("" = empty; default {"error": "injected"})
  cutAfterBytes?: number;   // with status: announce the whole body, send this many bytes of it, then cut the connection
  headers?: Record<string, string>;
  delayMs?: number;         // wait this long first (then the request is handled, or the status is sent)
  drop?: boolean;           // destroy the connection without an answer
  swallowAnswer?: boolean;  // handle the request as usual, then cut the connection instead of answering
  answerHeaders?: Record<string, string>;  // handle as usual, answering with these headers replaced
  hold?: string;            // wait until the test releases this name (then the request is handled, or the status is sent)
  seen?: number;
  fired?: number;
}

export interface ReceivedRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: [string, string][];   // in the order they arrived, names lower-cased
  bodyText?: string;             // JSON and text bodies
  bodyBytes?: number;
  bodySha256?: string;
  at: number;
}

export type JobStep = string | { status: string; error_code?: string; error_detail?: string };

export interface JobExtra {
  requestId: string;
  userId: string;
  completionToken: string;
  uploadToken: string;
  objectToken: string;
  storagePath: string;
  request: Row;
  script: JobStep[];
  submitted: boolean;
}

export interface StoredObject {
  bucket: string;
  name: string;
  bytes: Buffer;
  contentType: string;
  headers: [string, string][];
  via: 'put' | 'tus' | 'control';
}

export interface DictationSession {
  sessionId: string;
  userId: string;
  apiKey: string;
  maxDurationSeconds: number;
  completion?: Row;
}

/** One event of a user's connected calendar, in the shape "calendar-events" answers. */
export interface CalendarEventRow {
  userId: string;
  provider: string;
  event: Row & { id: string; start: { timestampMs: number; timeZone: string }; end: { timestampMs: number; timeZone: string } };
}

/** How a calendar provider answers: a partial list, a failure, the consent address "begin" gives. */
export interface CalendarProviderBehaviour {
  truncated?: boolean;
  failure?: { status: number; error: string } | null;
  consentUrl?: string;
}

export class Store {
  users = new Map<string, User>();
  rows = new Map<string, Row[]>(Object.keys(SCHEMAS).map((t) => [t, []]));
  missingColumns = new Map<string, Set<string>>();
  codes = new Map<string, { userId: string; challenge: string; expiresAt: number }>();
  refreshTokens = new Map<string, { userId: string; sessionId: string; used: boolean }>();
  revokedSessions = new Set<string>();
  mails: { email: string; link: string; at: number }[] = [];
  nextOAuthUser: (Partial<User> & { error_description?: string }) | null = null;
  faults: Fault[] = [];
  requests: ReceivedRequest[] = [];
  jobs = new Map<string, JobExtra>();
  nextJobScript: JobStep[] | null = null;
  objects = new Map<string, StoredObject>();
  publicFiles = new Map<string, { bytes: Buffer; contentType: string }>();
  dictationSessions = new Map<string, DictationSession>();
  events: Row[] = [];
  votes = new Set<string>();     // `${userId}:${feedbackId}`
  apiKeys: Row[] = [];          // history keys, revoked ones kept with `revoked_at`
  malformedKeyToken = false;     // a created key's token comes back upper-cased
  calendarConnections = new Map<string, Set<string>>();   // userId -> providers
  calendarEvents: CalendarEventRow[] = [];
  calendarProviders = new Map<string, CalendarProviderBehaviour>();   // provider -> how it answers
  accessTokenSeconds = 3600;
  maxObjectBytes = Number.POSITIVE_INFINITY;
  recoveryResultAsList = true;
  referralAsList = false;
  referral = { referral_code: 'PARLUNE-TEST', rewarded_count: 0 };
  referrals = new Map<string, Row>();   // userId -> the answer for that user (any shape, e.g. without a code)
  holds = new Map<string, { released: Promise<void>; release: () => void }>();

  /** The gate of a held name, made on first use. */
  hold(name: string): { released: Promise<void>; release: () => void } {
    let gate = this.holds.get(name);
    if (!gate) {
      let release!: () => void;
      const released = new Promise<void>((resolve) => (release = resolve));
      gate = { released, release };
      this.holds.set(name, gate);
    }
    return gate;
  }

  table(name: string): Row[] {
    return this.rows.get(name)!;
  }

  isMissing(table: string, column: string): boolean {
    return this.missingColumns.get(table)?.has(column) ?? false;
  }
}
