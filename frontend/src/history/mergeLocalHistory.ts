// How the main window's list of quick dictations is put together after a reload. A dictation saved
// while the reload was reading the store may be missing from what the store answered; the records
// the controller committed during this run fill that gap until a later reload reads them itself.
import type { QuickDictation } from "./quickDictations";

/** A record saved during this run, with the monotonic time of its save. */
export interface RecentCommit {
  record: QuickDictation;
  committedAt: number;
}

/** Drops every recent commit made before `readStartedAt`: a read that began after it sees the record. */
export function forgetCommitsBefore(recent: Map<string, RecentCommit>, readStartedAt: number): void {
  for (const [id, entry] of recent) {
    if (entry.committedAt < readStartedAt) recent.delete(id);
  }
}

function newestFirst(a: QuickDictation, b: QuickDictation): number {
  return a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0;
}

/**
 * The list to show for `userId`: the stored records as read (newest first), or, when recent commits
 * of this user are missing from them, both together, filtered to the user and sorted newest first.
 */
export function mergeLocalHistory(userId: string, stored: readonly QuickDictation[], recent: Iterable<RecentCommit>): QuickDictation[] {
  const known = new Set(stored.map((record) => record.id));
  const missing = [...recent].map((entry) => entry.record).filter((record) => record.userId === userId && !known.has(record.id));
  if (missing.length === 0) return [...stored];
  return [...missing, ...stored].filter((record) => record.userId === userId).sort(newestFirst);
}

/** The list after the controller committed `entry`: in front, unless it is already there. */
export function addCommittedDictation(list: QuickDictation[], entry: QuickDictation): QuickDictation[] {
  return list.some((item) => item.id === entry.id) ? list : [entry, ...list];
}
