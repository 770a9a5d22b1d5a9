// The list shown after a reload of the local history: recent commits that the read missed are kept,
// other users' records never show, and a commit the read already saw is forgotten.
import { describe, expect, it } from "vitest";
import { addCommittedDictation, forgetCommitsBefore, mergeLocalHistory, type RecentCommit } from "../src/history/mergeLocalHistory";
import type { QuickDictation } from "../src/history/quickDictations";

const ME = "user-me";
const OTHER = "user-other";

function record(id: string, createdAt: string, userId = ME): QuickDictation {
  return { id, userId, text: `text ${id}`, createdAt, durationSeconds: 1 };
}
const commit = (entry: QuickDictation, committedAt = 10): RecentCommit => ({ record: entry, committedAt });

const a = record("a", "2026-12-14T09:00:00.000Z");
const b = record("b", "2026-12-14T10:00:00.000Z");
const c = record("c", "2026-12-14T11:00:00.000Z");
const foreign = record("x", "2026-12-14T12:00:00.000Z", OTHER);

describe("mergeLocalHistory", () => {
  const cases: { name: string; stored: QuickDictation[]; recent: RecentCommit[]; ids: string[] }[] = [
    { name: "nothing recent: the stored list as read", stored: [b, a], recent: [], ids: ["b", "a"] },
    { name: "a recent commit the read already holds is not doubled", stored: [b, a], recent: [commit(b)], ids: ["b", "a"] },
    { name: "a commit saved during the read goes in by its time", stored: [c, a], recent: [commit(b)], ids: ["c", "b", "a"] },
    { name: "the newest commit missing from the read comes first", stored: [b, a], recent: [commit(c)], ids: ["c", "b", "a"] },
    { name: "another user's recent commit never shows", stored: [b, a], recent: [commit(foreign)], ids: ["b", "a"] },
    { name: "when merging, another user's stored record is filtered out too", stored: [foreign, a], recent: [commit(b)], ids: ["b", "a"] },
    { name: "an empty read keeps what was committed", stored: [], recent: [commit(a), commit(c)], ids: ["c", "a"] },
  ];
  it.each(cases)("$name", ({ stored, recent, ids }) => {
    expect(mergeLocalHistory(ME, stored, recent).map((entry) => entry.id)).toEqual(ids);
  });
});

describe("forgetCommitsBefore", () => {
  it("forgets commits made before the read began and keeps those made during it", () => {
    const recent = new Map<string, RecentCommit>([
      ["a", commit(a, 5)],
      ["b", commit(b, 10)],
      ["c", commit(c, 11)],
    ]);
    forgetCommitsBefore(recent, 10);
    expect([...recent.keys()]).toEqual(["b", "c"]);
  });
});

describe("addCommittedDictation", () => {
  it("puts a new record in front and leaves the list alone when it is already there", () => {
    const list = [b, a];
    expect(addCommittedDictation(list, c).map((entry) => entry.id)).toEqual(["c", "b", "a"]);
    expect(addCommittedDictation(list, a)).toBe(list);
  });
});
