// The main window's poll of re-submitted dictation backups: while the signed-in user's list holds a
// "queued" record with a job, every such record is checked at once and then every 8 s, never two
// checks of one record at a time. A completed transcript goes into the local history under the
// record's id before the record is deleted; a history write that fails leaves the record "queued",
// so the next round completes it again (the write replaces by id). One notice per round tells about
// the texts that arrived, each record once for the life of the window. A round's answers reach only
// the account that started it: after a sign-out or a switch they change nothing (the record stays
// queued and is completed when its account is back), and no notice shows another user's text.
import type { QuickDictation } from "../history/quickDictations";
import type { BackupCheck } from "./resubmit";
import type { DictationBackup } from "./store";

export const BACKUP_POLL_INTERVAL_MS = 8_000;

export interface RecoveredText {
  text: string;
  createdAt: string;
}

export interface BackupPollDependencies {
  check(record: DictationBackup): Promise<BackupCheck>;
  saveHistory(entry: QuickDictation): Promise<void>;
  keepAudio(entry: { id: string; userId: string; audio: Blob; mimeType: string }): Promise<unknown>;
  deleteBackup(id: string): Promise<void>;
  /** After a round in which a record completed or failed: the lists and the library read again. */
  refresh(): void;
  /** The texts collected in one round, in the order their checks ended. */
  notify(texts: RecoveredText[]): void;
  setInterval(handler: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const polled = (record: DictationBackup) => record.status === "queued" && !!record.jobId;

/** The records the poll works on, as one text: the poll restarts only when it changes. */
function pollKey(records: readonly DictationBackup[]): string {
  return records
    .filter(polled)
    .map((record) => `${record.id}:${record.jobId}`)
    .join(",");
}

export class BackupPoller {
  private records: DictationBackup[] = [];
  private key = "";
  private timer: unknown = undefined;
  private readonly checking = new Set<string>();
  private readonly announced = new Set<string>();
  private disposed = false;
  /** The signed-in account (undefined until told); a change ends what the poll did for the last one. */
  private account: string | null | undefined = undefined;

  constructor(private readonly deps: BackupPollDependencies) {}

  /** The signed-in user: rounds that another account started change nothing from now on. */
  setAccount(account: string | null): void {
    if (account === this.account) return;
    this.account = account;
    this.records = [];
    this.key = "";
    this.stopTimer();
  }

  /** The signed-in user's current list. */
  setList(records: readonly DictationBackup[]): void {
    if (this.disposed) return;
    this.records = [...records];
    const key = pollKey(records);
    if (key === this.key) return;
    this.key = key;
    this.stopTimer();
    if (key === "") return;
    void this.round();
    this.timer = this.deps.setInterval(() => void this.round(), BACKUP_POLL_INTERVAL_MS);
  }

  dispose(): void {
    this.disposed = true;
    this.stopTimer();
  }

  /** One round over the records not being checked already; answers when all its checks ended. */
  async round(): Promise<void> {
    const due = this.records.filter((record) => polled(record) && !this.checking.has(record.id));
    if (due.length === 0) return;
    const account = this.account;
    const current = () => !this.disposed && this.account === account;
    let changed = false;
    const collected: RecoveredText[] = [];
    await Promise.all(
      due.map(async (record) => {
        this.checking.add(record.id);
        try {
          const outcome = await this.settle(record, current);
          if (outcome === "failed") changed = true;
          else if (outcome) {
            changed = true;
            if (!this.announced.has(record.id)) {
              this.announced.add(record.id);
              collected.push(outcome);
            }
          }
        } catch {
          // a failed check is tried again on the next round
        } finally {
          this.checking.delete(record.id);
        }
      }),
    );
    if (!current()) return;
    if (changed) this.deps.refresh();
    if (collected.length > 0) this.deps.notify(collected);
  }

  /** Checks one record: "failed", the recovered text once it is in the history, or nothing. */
  private async settle(record: DictationBackup, current: () => boolean): Promise<"failed" | RecoveredText | undefined> {
    const result = await this.deps.check(record);
    if (!current()) return undefined;
    if (result.state === "failed") return "failed";
    if (result.state !== "completed") return undefined;
    const createdAt = result.createdAt || record.createdAt;
    // the text first: until it is stored the record is its only way back
    await this.deps.saveHistory({
      id: record.id,
      userId: record.userId,
      text: result.text,
      createdAt,
      durationSeconds: result.durationSeconds || record.durationSeconds,
      ...(result.transcriptionId ? { recoveredFrom: result.transcriptionId } : {}),
    });
    await this.deps.keepAudio({ id: record.id, userId: record.userId, audio: record.audio, mimeType: record.mimeType }).catch(() => undefined);
    await this.deps.deleteBackup(record.id);
    return { text: result.text, createdAt };
  }

  private stopTimer(): void {
    if (this.timer !== undefined) this.deps.clearInterval(this.timer);
    this.timer = undefined;
  }
}

/** The newest of the collected texts by `createdAt`. */
export function newestRecovered(texts: readonly RecoveredText[]): RecoveredText | undefined {
  // the server's times may carry "+00:00" where the page's carry "Z": compare instants where both parse
  const later = (a: RecoveredText, b: RecoveredText) => {
    const [x, y] = [Date.parse(a.createdAt), Date.parse(b.createdAt)];
    return Number.isFinite(x) && Number.isFinite(y) ? x > y : a.createdAt > b.createdAt;
  };
  return texts.reduce<RecoveredText | undefined>((newest, item) => (!newest || later(item, newest) ? item : newest), undefined);
}
