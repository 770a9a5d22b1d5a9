// The calendar in the real program, as a new user meets it: Settings shows the calendar rows; Connect
// hands the fake's consent address to the user's browser (the scripted one); with Google connected
// at the fake, a meeting's details dialog suggests the meeting, and a participant picked for a
// speaker is saved as that speaker's name at the backend. Screenshots go to
// $PARLUNE_BUILD_DIR/screenshots/program-calendar/.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep, waitFor } from "../app/harness.mjs";
import { buildDir, clickPath, programHome, signInWithStoredSession, signedIn, startFakes, startRealProgram, stopProgramRun } from "../program/harness.mjs";

const shots = join(buildDir, "screenshots", "program-calendar");
// the consent page's host for this run: on loopback, where nothing answers (the browser only notes it)
const CONSENT_HOST = "127.0.0.1:9";
const CONSENT = `https://${CONSENT_HOST}/o/oauth2/v2/auth?state=program-run`;
let fakes;
let home;
let app;
let userId;

async function screenshot(name) {
  await app.execAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
  await sleep(300);
  execFileSync("import", ["-window", "root", join(shots, `${name}.png`)]);
}

const shown = (css) => app.exec(`return !!document.querySelector(arguments[0]);`, [css]);
const textOf = (css) => app.exec(`return document.querySelector(arguments[0])?.textContent ?? null;`, [css]);

before(async () => {
  mkdirSync(shots, { recursive: true });
  fakes = await startFakes();
  process.env.PARLUNE_TEST_GOOGLE_CONSENT_HOST = CONSENT_HOST;
  home = programHome();
  app = await startRealProgram(home);
  const session = await signInWithStoredSession(app, fakes, { email: "mia@example.test", full_name: "Mia Lund" });
  userId = session.user.id;
});

after(async () => {
  await stopProgramRun({ app, home, fakes });
  delete process.env.PARLUNE_TEST_GOOGLE_CONSENT_HOST;
});

describe("calendar in the program", () => {
  it("Settings shows the calendar rows, and Connect opens the consent page in the browser", async () => {
    await clickPath(app, "//nav//button[.//span[text()='Settings']]");
    await waitFor("the calendar rows", () => shown('#calendar-connections [data-provider="google"] button:enabled'), { timeout: 30_000 });
    // the page's own request to open the settings at the rows, as the connections card makes it
    await app.exec(`window.dispatchEvent(new CustomEvent("parlune-open-settings", { detail: "calendar-connections" }));`);
    await waitFor("the rows in view", () => app.exec(`const r = document.getElementById("calendar-connections").getBoundingClientRect(); return r.top >= 0 && r.top < window.innerHeight;`), { timeout: 20_000 });
    assert.equal(await textOf('#calendar-connections [data-provider="google"]'), "GGoogle CalendarPreview · Google verification pendingConnect");
    await screenshot("1-settings-rows");

    await fakes.backend("calendar/provider", { provider: "google", behaviour: { consentUrl: CONSENT } });
    await clickPath(app, "//*[@id='calendar-connections']//*[@data-provider='google']//button");
    await waitFor("the browser with the consent page", () => home.opened().includes(CONSENT), { timeout: 30_000 });
    await waitFor("the hint to finish in the browser", async () =>
      (await textOf('#calendar-connections .calendar-status [role="status"]')) === "Finish sign-in in your browser, then return here and click Refresh connections.", { timeout: 30_000 });
    assert.deepEqual(home.opened(), [CONSENT]);
  });

  it("a meeting's details dialog suggests the meeting, and a participant picked for a speaker is saved", async () => {
    await fakes.backend("calendar/connect", { userId, provider: "google" });
    const time = (iso) => ({ timestampMs: Date.parse(iso), timeZone: "Europe/Oslo" });
    await fakes.backend("calendar/events", {
      userId, provider: "google", events: [{
        id: "sync-1", title: "Roadmap sync", status: "confirmed", isAllDay: false, isOutOfOffice: false,
        start: time("2026-11-02T10:00:00Z"), end: time("2026-11-02T11:00:00Z"),
        attendees: [{ displayName: "Ana Berg", email: "ana@example.test", responseStatus: "accepted" }, { email: "mia@example.test" }],
      }],
    });
    await fakes.backend("rows", { table: "transcriptions", rows: [{
      id: "meeting-1", user_id: userId, title: "Roadmap", language: "en", duration_seconds: 3600, source: "recording", status: "completed",
      created_at: "2026-11-02T11:05:00.000Z", speaker_labels: null, ai_insights_status: "completed", ai_insights_language: "en",
      original_filename: "Parlune Desktop meeting started 2026-11-02T10-00-00Z.wav", recording_started_at: "2026-11-02T10:00:00Z",
      recording_ended_at: "2026-11-02T11:00:00Z", recording_time_source: "capture",
      transcript: "Shall we start? Yes, let us.", ai_insights: { summary: "Roadmap.", decisions: [], action_items: [], speaker_names: [] },
      speaker_segments: [{ speaker: 0, startMs: 0, endMs: 2000, text: "Shall we start?" }, { speaker: 1, startMs: 3000, endMs: 5000, text: "Yes, let us." }],
    }] });
    // the library reads its first page at sign-in; the row came after it
    await app.exec(`location.reload();`);
    await sleep(200);
    await waitFor("the application", () => signedIn(app), { timeout: 20_000 });
    await clickPath(app, "//nav//button[.//span[text()='Library']]");
    await waitFor("the meetings tab", () => shown('[role="tab"]'), { timeout: 30_000 });
    await clickPath(app, "//*[@role='tab'][contains(., 'Meetings & recordings')]");
    await waitFor("the meeting in the library", () => shown(".meeting-item"), { timeout: 30_000 });
    await clickPath(app, "//*[contains(@class, 'meeting-item')][contains(., 'Roadmap')]");
    await waitFor("the suggested meeting", () => shown(".calendar-event.selected"), { timeout: 30_000 });
    assert.match(await textOf(".calendar-event.selected"), /^Roadmap sync.*2 people.*Best time match$/);
    await app.exec(`document.querySelector(".calendar-match").scrollIntoView({ block: "start" });`);
    await screenshot("2-suggested-meeting");

    await clickPath(app, "//input[@aria-label='Name for Speaker 2']");
    await waitFor("the participants", () => shown(".attendee-list .attendee-option"), { timeout: 10_000 });
    await clickPath(app, "//ul[@aria-label='Participants: Name for Speaker 2']//button[contains(., 'Ana Berg')]");
    assert.equal(await app.exec(`return document.querySelector('input[aria-label="Name for Speaker 2"]').value;`), "Ana Berg");
    await screenshot("3-participant-picked");
    await clickPath(app, "//*[contains(@class, 'calendar-save')]//button");
    const labels = async () => (await fakes.backend("rows?table=transcriptions")).find((r) => r.id === "meeting-1")?.speaker_labels;
    await waitFor("the label at the backend", async () => JSON.stringify(await labels()) === JSON.stringify({ 1: "Ana Berg" }), { timeout: 30_000 });
    await waitFor("the saved state", async () => (await textOf(".calendar-save button")) === "Names saved", { timeout: 30_000 });
  });
});
