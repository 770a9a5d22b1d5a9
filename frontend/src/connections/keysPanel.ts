// The history keys panel's state apart from the view: the list, the form, the key shown once, the
// busy flag and the error and status lines. Every call is made for the panel's user; an answer that
// arrives after the panel closed, or for another account, changes nothing. The new key's token is
// held here only, in memory, until it is hidden, revoked or the panel closes.
import type { UiMessage } from "../errors/translate";
import { formatText } from "../i18n/locale";
import { copyText } from "../platform/bridge";
import {
  DEFAULT_EXPIRY_DAYS,
  HISTORY_KEY_LIMIT,
  HistoryKeysError,
  activeKeyCount,
  createHistoryKey,
  keysOf,
  listHistoryKeys,
  revokeHistoryKey,
  callHistoryKeys,
  withCreatedKey,
  withRevokedKey,
  type CreatedKey,
  type HistoryKey,
} from "./historyKeys";

export interface ShownKey {
  id: string;
  token: string;
}

export interface KeysPanelState {
  keys: readonly HistoryKey[];
  /** Null until the user edits the name: the localised default is shown. */
  name: string | null;
  days: number;
  shown: ShownKey | null;
  busy: boolean;
  error: UiMessage;
  status: UiMessage;
}

export interface KeysServices {
  list(userId: string): Promise<unknown>;
  refresh(userId: string): Promise<HistoryKey[]>;
  create(userId: string, name: string, days: number): Promise<CreatedKey>;
  revoke(userId: string, id: string): Promise<void>;
  copy(text: string): Promise<void>;
  now(): number;
}

export const BACKEND_KEYS: KeysServices = {
  list: (userId) => callHistoryKeys(userId),
  refresh: (userId) => listHistoryKeys(userId),
  create: (userId, name, days) => createHistoryKey(userId, name, days),
  revoke: (userId, id) => revokeHistoryKey(userId, id),
  copy: copyText,
  now: () => Date.now(),
};

export class KeysPanelModel {
  private state: KeysPanelState = { keys: [], name: null, days: DEFAULT_EXPIRY_DAYS, shown: null, busy: true, error: null, status: null };
  private closed = false;

  constructor(
    readonly userId: string,
    private services: KeysServices,
    private onChange: (state: KeysPanelState) => void,
  ) {}

  get current(): KeysPanelState {
    return this.state;
  }

  /** The name the form holds: the user's text, or the default in the current language. */
  nameText(defaultName: string): string {
    return this.state.name ?? defaultName;
  }

  canCreate(defaultName: string): boolean {
    const s = this.state;
    return !s.busy && !s.shown && this.nameText(defaultName).trim() !== "" && activeKeyCount(s.keys, this.services.now()) < HISTORY_KEY_LIMIT;
  }

  atLimit(): boolean {
    return activeKeyCount(this.state.keys, this.services.now()) >= HISTORY_KEY_LIMIT;
  }

  /** Forgets the new key and drops every later answer. */
  close(): void {
    this.closed = true;
    this.state = { ...this.state, shown: null };
  }

  private set(next: Partial<KeysPanelState>): void {
    if (this.closed) return;
    this.state = { ...this.state, ...next };
    this.onChange(this.state);
  }

  setName(name: string): void {
    this.set({ name });
  }

  setDays(days: number): void {
    this.set({ days });
  }

  async start(): Promise<void> {
    this.set({ busy: true });
    try {
      const keys = keysOf(await this.services.list(this.userId));
      if (keys) this.set({ keys });
      else this.set({ error: (t) => t.history.unavailable });
    } catch (error) {
      const answered = error instanceof HistoryKeysError && error.code === "request_failed" && error.answered;
      this.set({ error: answered ? (t) => t.history.unavailable : (t) => t.history.loadFailed });
    }
    this.set({ busy: false });
  }

  async refresh(): Promise<void> {
    this.set({ busy: true, error: null });
    try {
      this.set({ keys: await this.services.refresh(this.userId) });
    } catch {
      this.set({ error: (t) => t.history.loadFailedConnection });
    }
    this.set({ busy: false });
  }

  async create(defaultName: string): Promise<void> {
    if (!this.canCreate(defaultName)) return;
    this.set({ busy: true, error: null, status: null });
    try {
      const created = await this.services.create(this.userId, this.nameText(defaultName).trim(), this.state.days);
      this.set({ keys: withCreatedKey(this.state.keys, created.key), shown: { id: created.key.id, token: created.token } });
    } catch {
      this.set({ error: (t) => t.history.createFailed });
    }
    this.set({ busy: false });
  }

  async revoke(key: HistoryKey): Promise<void> {
    if (this.state.busy) return;
    this.set({ busy: true, error: null, status: null });
    try {
      await this.services.revoke(this.userId, key.id);
      this.set({
        keys: withRevokedKey(this.state.keys, key.id, this.services.now()),
        shown: this.state.shown?.id === key.id ? null : this.state.shown,
        status: (t) => formatText(t.history.revoked, { name: key.name }),
      });
    } catch {
      this.set({ error: (t) => t.history.revokeFailed });
    }
    this.set({ busy: false });
  }

  hideKey(): void {
    this.set({ shown: null, status: (t) => t.history.keyHidden });
  }

  async copyKey(): Promise<void> {
    const token = this.state.shown?.token;
    if (!token) return;
    await this.copy(token, (t) => t.history.keyCopied, (t) => t.history.keyCopyFailed);
  }

  /** Copies a text without a secret and reports it in the status or error line. */
  async copy(value: string, done: UiMessage, failed: UiMessage): Promise<void> {
    try {
      await this.services.copy(value);
      this.set({ status: done, error: null });
    } catch {
      this.set({ error: failed, status: null });
    }
  }
}
