// The feedback board's rules: one entry from a server row, the two validators at their edges, the
// counters in two languages, the vote step, and the board's state over loads and votes that answer
// late or fail, with the backend calls against the fake backend.
import { beforeEach, describe, expect, it } from "vitest";
import { en } from "../src/i18n/tables/en";
import { de } from "../src/i18n/tables/de";
import { formatText, makeLocaleBundle, loadTextTable } from "../src/i18n/locale";
import {
  canPublish,
  characterCounter,
  flipVote,
  itemTitle,
  kindLabel,
  loadFeedbackBoard,
  publishFeedback,
  statusLabel,
  toFeedbackItem,
  toggleFeedbackVote,
  validateFeedbackMessage,
  validateFeedbackTitle,
  type FeedbackItem,
  type FeedbackSort,
} from "../src/feedback/board";
import { BoardModel, type BoardState } from "../src/feedback/boardState";
import { useSignedInBackend } from "./support/signedInBackend";
import { deferred } from "./support/deferred";

describe("a board entry from a server row", () => {
  it.each([
    ["all fields", { id: 7, title: "Dark mode", message: "Please", kind: "feature", status: "planned", created_at: "2026-01-02T00:00:00Z", vote_count: 3, has_voted: true },
      { id: "7", title: "Dark mode", message: "Please", kind: "feature", status: "planned", createdAt: "2026-01-02T00:00:00Z", voteCount: 3, hasVoted: true }],
    ["empty title and message, no count", { id: "a", title: "", message: null, kind: "bug", status: "new", created_at: "x" },
      { id: "a", title: "", message: "", kind: "bug", status: "new", createdAt: "x", voteCount: 0, hasVoted: false }],
    ["an unknown status becomes new", { id: "b", title: "T", status: "open\" onclick=\"x", vote_count: "2" },
      { id: "b", title: "T", message: "", kind: "", status: "new", createdAt: "", voteCount: 2, hasVoted: false }],
    ["a negative or broken count is 0", { id: "c", title: "T", status: "in_progress", vote_count: -4, has_voted: "yes" },
      { id: "c", title: "T", message: "", kind: "", status: "in_progress", createdAt: "", voteCount: 0, hasVoted: false }],
  ])("%s", (_name, row, item) => {
    expect(toFeedbackItem(row)).toEqual(item);
  });

  it.each([
    ["en", en, "", "Untitled request", "Vote for Untitled request"],
    ["de", de, "", de.feedback.untitled, formatText(de.feedback.vote, { title: de.feedback.untitled })],
    ["de, a title of its own", de, "Dark mode", "Dark mode", formatText(de.feedback.vote, { title: "Dark mode" })],
  ])("an entry's title in %s, also in its vote button's name", (_code, table, title, shown, vote) => {
    const item = toFeedbackItem({ id: "a", title });
    expect(itemTitle(item, table)).toBe(shown);
    expect(formatText(table.feedback.vote, { title: itemTitle(item, table) })).toBe(vote);
    expect(de.feedback.untitled).not.toBe(en.feedback.untitled);
  });

  it.each([
    ["feature", "Feature"],
    ["bug", "Bug"],
    ["other", "Idea"],
    ["question", "Idea"],
    ["", "Idea"],
  ])("kind %j reads %s", (kind, label) => {
    expect(kindLabel(kind, en)).toBe(label);
  });

  it("labels the five statuses", () => {
    const labels = (["new", "planned", "in_progress", "shipped", "closed"] as const).map((s) => statusLabel(s, en));
    expect(labels).toEqual(["Open", "Planned", "In progress", "Shipped", "Closed"]);
  });
});

describe("the validators", () => {
  const pad = (n: number) => "x".repeat(n);
  it.each([
    ["title", "  abcd  ", { error: "Add a short title so people can find your idea." }],
    ["title", "abcde", { value: "abcde" }],
    ["title", `  ${pad(120)}  `, { value: pad(120) }],
    ["title", pad(121), { error: "Keep the title under 120 characters." }],
    ["message", `   ${pad(9)}\n`, { error: "Add a little more detail so we can understand the request." }],
    ["message", pad(10), { value: pad(10) }],
    ["message", pad(5000), { value: pad(5000) }],
    ["message", pad(5001), { error: "Keep feedback under 5,000 characters." }],
  ])("%s %j", (field, input, outcome: { value?: string; error?: string }) => {
    const validate = field === "title" ? validateFeedbackTitle : validateFeedbackMessage;
    if (outcome.error) expect(() => validate(input, en)).toThrow(outcome.error);
    else expect(validate(input, en)).toBe(outcome.value);
  });

  it("enables publishing only from 5 and 10 trimmed characters", () => {
    expect(canPublish(" abcd ", "0123456789")).toBe(false);
    expect(canPublish("abcde", " 012345678 ")).toBe(false);
    expect(canPublish("abcde", "0123456789")).toBe(true);
  });

  it("writes the counters with the language's digit grouping", async () => {
    await loadTextTable("de");
    const english = makeLocaleBundle("en", "en");
    const german = makeLocaleBundle("de", "de");
    expect(characterCounter(4999, 5000, english.number)).toBe("4,999 / 5,000");
    expect(characterCounter(12, 5000, german.number)).toBe("12 / 5.000");
    expect(characterCounter(7, 120, german.number)).toBe("7 / 120");
    expect(de.feedback.publish).not.toBe(en.feedback.publish);
  });
});

describe("the vote step", () => {
  const item = (hasVoted: boolean, voteCount: number): FeedbackItem => ({ id: "i", title: "T", message: "", kind: "bug", status: "new", createdAt: "", voteCount, hasVoted });
  it.each([
    [false, 0, true, 1],
    [false, 4, true, 5],
    [true, 4, false, 3],
    [true, 0, false, 0],
  ])("voted %s with %d becomes voted %s with %d", (voted, count, nowVoted, nowCount) => {
    expect(flipVote(item(voted, count))).toMatchObject({ hasVoted: nowVoted, voteCount: nowCount });
  });
});

const row = (id: string, voteCount = 0, hasVoted = false): FeedbackItem => ({ id, title: id, message: "", kind: "feature", status: "new", createdAt: "", voteCount, hasVoted });

function boardWith(services: { load?: (sort: FeedbackSort) => Promise<FeedbackItem[]>; toggle?: (id: string) => Promise<void> }) {
  const states: BoardState[] = [];
  const model = new BoardModel(
    { load: services.load ?? (async () => []), toggle: services.toggle ?? (async () => undefined) },
    (state) => states.push(state),
  );
  return { model, states };
}

describe("the board's state", () => {
  it("applies only the newest load, so a late top answer never replaces the newest list", async () => {
    const top = deferred<FeedbackItem[]>();
    const { model } = boardWith({ load: (sort) => (sort === "top" ? top.promise : Promise.resolve([row("newest")])) });
    const first = model.load();
    await model.setSort("new");
    top.resolve([row("most voted")]);
    await first;
    expect(model.current.items.map((i) => i.id)).toEqual(["newest"]);
    expect(model.current.loading).toBe(false);
  });

  it("keeps the items of the last good load when a load fails, and shows the failure", async () => {
    let fail = false;
    const { model } = boardWith({ load: async () => { if (fail) throw new Error("Failed to fetch"); return [row("a", 2)]; } });
    await model.load();
    fail = true;
    await model.load();
    expect(model.current.items.map((i) => i.id)).toEqual(["a"]);
    expect(model.current.error).toBe("Failed to fetch");
  });

  it("changes the voted item at once, disables only its button and shows the server's counts after", async () => {
    const sent = deferred<void>();
    const server = [row("a", 2), row("b", 5, true)];
    const { model } = boardWith({ load: async () => server.map((i) => ({ ...i })), toggle: () => sent.promise });
    await model.load();
    const voting = model.vote("a");
    expect(model.current.items[0]).toMatchObject({ hasVoted: true, voteCount: 3 });
    expect([...model.current.voting]).toEqual(["a"]);
    server[0] = row("a", 3, true);
    sent.resolve();
    await voting;
    expect(model.current.items[0]).toMatchObject({ hasVoted: true, voteCount: 3 });
    expect(model.current.voting.size).toBe(0);
  });

  it("ignores a second click on an item whose vote is being sent", async () => {
    const sent = deferred<void>();
    let toggles = 0;
    const { model } = boardWith({ load: async () => [row("a", 2)], toggle: () => { toggles++; return sent.promise; } });
    await model.load();
    const first = model.vote("a");
    await model.vote("a");
    sent.resolve();
    await first;
    expect(toggles).toBe(1);
  });

  it("on a failed vote whose reload fails too, shows the vote's failure and the old count", async () => {
    let loads = 0;
    const { model, states } = boardWith({
      load: async () => { if (loads++ > 0) throw new Error("Failed to fetch"); return [row("a", 2)]; },
      toggle: async () => { throw new Error("permission denied"); },
    });
    await model.load();
    await model.vote("a");
    expect(model.current.items[0]).toMatchObject({ hasVoted: false, voteCount: 2 });
    expect(model.current.error).toBe("permission denied");
    // the old count was back before the reload ran
    const restored = states.findIndex((s) => s.error === "permission denied");
    expect(states[restored].items[0].voteCount).toBe(2);
  });

  it("keeps a vote in flight on items a reload of another vote reads", async () => {
    const sentB = deferred<void>();
    const votes = new Set<string>();
    const { model } = boardWith({
      load: async () => ["a", "b"].map((id) => row(id, votes.has(id) ? 1 : 0, votes.has(id))),
      toggle: async (id) => { if (id === "b") await sentB.promise; votes.add(id); },
    });
    await model.load();
    const voteA = model.vote("a");
    const voteB = model.vote("b");
    await voteA;
    // a's reload answered before b reached the server: b still shows its vote
    expect(model.current.items.map((i) => [i.id, i.voteCount, i.hasVoted])).toEqual([["a", 1, true], ["b", 1, true]]);
    expect([...model.current.voting]).toEqual(["b"]);
    sentB.resolve();
    await voteB;
    expect(model.current.items.map((i) => [i.id, i.voteCount])).toEqual([["a", 1], ["b", 1]]);
  });

  it("changes nothing after the view closed", async () => {
    const answer = deferred<FeedbackItem[]>();
    const { model, states } = boardWith({ load: () => answer.promise });
    const load = model.load();
    model.close();
    const seen = states.length;
    answer.resolve([row("late")]);
    await load;
    expect(states.length).toBe(seen);
  });
});

describe("the board on the backend", () => {
  const fake = useSignedInBackend();
  let userId: string;
  beforeEach(async () => {
    fake.backend.store.table("product_feedback").length = 0;
    fake.backend.clearFaults();
    userId = await fake.signInNewUser();
  });

  it("reads 50 entries, votes, and publishes the request row", async () => {
    fake.backend.seedRows("product_feedback", Array.from({ length: 60 }, (_, i) => ({ user_id: userId, kind: "feature", title: `Idea ${i}`, message: "m", is_public: true, created_at: new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString() })));
    const board = await loadFeedbackBoard("new");
    expect(board).toHaveLength(50);
    expect(board[0]).toMatchObject({ title: "Idea 59", status: "new", voteCount: 0, hasVoted: false });
    const [call] = fake.backend.requests({ path: "/rest/v1/rpc/get_public_product_feedback" });
    expect(JSON.parse(call.bodyText!)).toEqual({ p_sort: "new", p_status: null, p_limit: 50, p_offset: 0 });

    await toggleFeedbackVote(board[3].id);
    expect((await loadFeedbackBoard("top"))[0]).toMatchObject({ id: board[3].id, voteCount: 1, hasVoted: true });

    await publishFeedback("bug", "  Crash on start ", " It closes at once. ", "0.4.40");
    const mine = fake.backend.rows("product_feedback").find((r) => r.title === "Crash on start");
    expect(mine).toMatchObject({ user_id: userId, kind: "bug", message: "It closes at once.", is_public: true, platform: "browser-preview", app_version: "0.4.40", status: "new" });
  });

  it("passes backend failures on and checks the session and the texts before writing", async () => {
    fake.backend.addFault({ path: "/rest/v1/rpc/get_public_product_feedback", status: 500, body: { code: "XX000", message: "board down" } });
    await expect(loadFeedbackBoard("top")).rejects.toMatchObject({ message: "board down" });
    fake.backend.addFault({ path: "/rest/v1/rpc/toggle_product_feedback_vote", status: 400, body: { code: "P0002", message: "feedback not found" } });
    await expect(toggleFeedbackVote("nope")).rejects.toMatchObject({ message: "feedback not found" });

    await expect(publishFeedback("feature", "abcd", "long enough text", "1")).rejects.toThrow(en.errors.feedbackTitleShort);
    await expect(publishFeedback("feature", "abcd", "short", "1")).rejects.toThrow(en.errors.feedbackTitleShort);
    await fake.client.auth.signOut({ scope: "local" });
    await expect(publishFeedback("feature", "A good title", "long enough text", "1")).rejects.toThrow("Sign in before sending feedback.");
    expect(fake.backend.rows("product_feedback")).toHaveLength(0);
  });
});
