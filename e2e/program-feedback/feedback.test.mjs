// The feedback view in the real program, as a new user meets it: the board of requests with its
// form (a screenshot to look at), and a click on a vote button that changes the count at once and
// leaves the user's vote at the backend.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { waitFor } from "../app/harness.mjs";
import { click, programHome, signInWithStoredSession, startFakes, startRealProgram, stopProgramRun } from "../program/harness.mjs";
import { screenshot } from "./screen.mjs";
let fakes;
let home;
let app;

before(async () => {
  fakes = await startFakes();
  home = programHome();
  app = await startRealProgram(home);
});

after(() => stopProgramRun({ app, home, fakes }));

const count = (id) => app.exec(`return document.querySelector('[data-feedback-id="' + arguments[0] + '"] .feedback-vote-count')?.textContent ?? null;`, [id]);

describe("the feedback view in the program", () => {
  it("shows the board and takes a vote with one click", async () => {
    const { user: author } = await fakes.backend("user", { email: "author@example.test" });
    const base = { user_id: author.id, is_public: true, platform: "linux", app_version: "0.4.30", message: "" };
    await fakes.backend("rows", {
      table: "product_feedback",
      rows: [
        { ...base, id: "f-search", kind: "feature", status: "planned", title: "Search inside meeting transcripts", message: "Find the moment a decision was made.", created_at: "2026-11-02T09:00:00Z" },
        { ...base, id: "f-crash", kind: "bug", status: "in_progress", title: "The microphone icon hides behind full-screen apps", message: "It should stay on top.", created_at: "2026-11-20T09:00:00Z" },
        { ...base, id: "f-idea", kind: "other", status: "shipped", title: "Export notes as Markdown", message: "Done in the last release.", created_at: "2026-10-12T09:00:00Z" },
      ],
    });
    const session = await signInWithStoredSession(app, fakes, { email: "feedback-user@example.test" });
    await click(app, '.nav-item[title="Feedback"]');
    await waitFor("the board", () => app.exec(`return document.querySelectorAll('.feedback-item').length === 3;`), { timeout: 20000 });
    await screenshot(app, "feedback");

    assert.equal(await count("f-crash"), "0");
    await click(app, '[data-feedback-id="f-crash"] .feedback-vote');
    await waitFor("the vote at the backend", async () => (await fakes.backend("votes")).includes(`${session.user.id}:f-crash`), { timeout: 20000 });
    await waitFor("the count", async () => (await count("f-crash")) === "1", { timeout: 20000 });
    await waitFor("the vote sent", () => app.exec(`return !document.querySelector('[data-feedback-id="f-crash"] .feedback-vote').disabled;`), { timeout: 20000 });
    assert.equal(await app.exec(`return document.querySelector('[data-feedback-id="f-crash"] .feedback-vote').getAttribute('aria-label');`), "Remove vote from The microphone icon hides behind full-screen apps");
    await screenshot(app, "feedback-voted");
  });
});
