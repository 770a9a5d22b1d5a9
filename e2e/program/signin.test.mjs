// Signing in to the real program through the system browser (played by scripted-browser.sh) against
// the fake backend: the link returns through xdg-open and a second launch to the running program,
// or starts the program when it is closed; the session survives a restart; a link with tokens in
// its fragment signs nobody in; sign-out sends the queued usage events first; no token, code or key
// appears in anything the program, the browser or the second launches wrote.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, closeSync, openSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { sleep, stopPid, waitFor } from "../app/harness.mjs";
import {
  ANON_KEY,
  click,
  programHome,
  finishOnboarding,
  signedIn,
  signInScreenShown,
  signInThroughBrowser,
  startFakes,
  startRealProgram,
  storedOnDisk,
  storedSession,
} from "./harness.mjs";

let fakes;
let home;
let app;
const secrets = [ANON_KEY];

function noteSession(session) {
  if (session) secrets.push(session.access_token, session.refresh_token);
}

before(async () => {
  fakes = await startFakes();
  home = programHome();
});

after(async () => {
  await app?.stop();
  await home?.stopStrays();
  const logs = home ? home.logs() : "";
  const browsed = home ? home.opened().length > 0 : false;
  for (const link of home?.links() ?? []) {
    const url = new URL(link);
    secrets.push(url.searchParams.get("code") ?? "");
  }
  if (process.env.PARLUNE_E2E_LOG) appendFileSync(process.env.PARLUNE_E2E_LOG, logs);
  home?.remove();
  await fakes?.stop();
  const leaked = secrets.filter((s) => s && s.length >= 8 && logs.includes(s));
  assert.deepEqual(leaked.map((s) => s.slice(0, 6) + "…"), [], "secrets in the collected logs");
  if (browsed) assert.ok(logs.length > 0, "some output was collected");
});

describe("sign-in in the real program", () => {
  it("Google while the program runs: the browser's link comes back through a second launch", async () => {
    app = await startRealProgram(home);
    assert.ok(await signInScreenShown(app));
    // the code challenge needs a secure context (else the client would fall back to "plain")
    assert.equal(await app.exec(`return window.isSecureContext && typeof crypto.subtle === "object";`), true);
    const session = await signInThroughBrowser(app, home);
    noteSession(session);
    assert.equal(session.user.app_metadata.provider, "google");

    const [opened] = home.opened();
    const address = new URL(opened);
    assert.equal(address.origin + address.pathname, `${fakes.url}/auth/v1/authorize`);
    assert.equal(address.searchParams.get("provider"), "google");
    assert.equal(address.searchParams.get("redirect_to"), "parlune://auth/callback");
    assert.equal(address.searchParams.get("code_challenge_method"), "s256");
    const [link] = home.links();
    assert.match(link, /^parlune:\/\/auth\/callback\?code=/);
    // the link reached the running program through a second launch, which ended by itself
    const second = home.programPids();
    assert.equal(second.length, 1);
    await waitFor("the second launch to end", () => !isAlive(second[0]), { timeout: 30000 });
  });

  it("the session survives a restart, and sign-out sends the queued usage events first", async () => {
    // the application's sign-out button is past the onboarding
    await finishOnboarding(app);
    await app.stop();
    app = await startRealProgram(home);
    await waitFor("the restored session", () => signedIn(app), { timeout: 30000 });
    // usage events left queued by an earlier run
    const events = [1, 2].map((n) => ({ event: "onboarding_skipped", occurred_at: new Date().toISOString(), platform: "linux", props: { step: `use_case`, n } }));
    await app.exec(`localStorage.setItem("parlune.analytics.buffer.v1", arguments[0]);`, [JSON.stringify(events)]);
    const seenBefore = (await fakes.requests()).length;
    await click(app, 'button[aria-label="Sign out"]');
    await waitFor("the sign-in screen", () => signInScreenShown(app), { timeout: 30000 });
    // only what this run sent: the onboarding's own events may have gone out before the restart
    const since = (await fakes.requests()).slice(seenBefore);
    const sent = since.filter((r) => r.method === "POST" && r.path === "/rest/v1/rpc/track_events");
    assert.equal(sent.length, 1, "one batch of usage events");
    const order = since.map((r) => `${r.method} ${r.path}`);
    const logout = order.findIndex((r) => r.endsWith(" /auth/v1/logout"));
    assert.ok(logout > order.indexOf("POST /rest/v1/rpc/track_events"), `the events go before the sign-out: ${order.join(", ")}`);
    assert.deepEqual(JSON.parse(sent[0].bodyText).p_events.map((e) => e.props.n), [1, 2]);
    assert.equal(await app.exec(`return localStorage.getItem("parlune.analytics.buffer.v1");`), null);
    assert.equal(await storedSession(app), null);
  });

  it("a link with tokens in its fragment leaves the user signed out", async () => {
    const { session } = await fakes.backend("user", { email: "someone-else@example.test" });
    noteSession(session);
    const before = home.programPids().length;
    const link = `parlune://auth/callback#access_token=${session.access_token}&refresh_token=${session.refresh_token}&token_type=bearer`;
    const out = openSync(home.browserLog, "a");
    try {
      execFileSync("xdg-open", [link], { env: { ...process.env, ...home.env }, stdio: ["ignore", out, out], timeout: 30000 });
    } finally {
      closeSync(out);
    }
    assert.equal(home.programPids().length, before + 1, "xdg-open started a second launch");
    await sleep(1000);
    assert.ok(await signInScreenShown(app));
    assert.equal(await app.exec(`return !!document.querySelector(".auth-error");`), false);
    assert.equal(await storedSession(app), null);
    // the page did not even try the tokens
    const tried = (await fakes.requests({ path: "/auth/v1/user" })).filter((r) => r.headers.some(([, v]) => v.includes(session.access_token)));
    assert.deepEqual(tried, []);
  });

  it("a provider's refusal comes back as plain text, cut to 300 characters", async () => {
    const description = "<b>Access</b> was denied by the provider. " + "x".repeat(400);
    await fakes.backend("oauth-user", { error_description: description });
    const opened = home.opened().length;
    await click(app, "button.google");
    await waitFor("the browser", () => home.opened().length === opened + 1, { timeout: 30000 });
    const shown = await waitFor("the error", () => app.exec(`const e = document.querySelector(".auth-error"); return e && { text: e.textContent, elements: e.children.length };`), { timeout: 30000 });
    assert.deepEqual(shown, { text: description.slice(0, 300), elements: 0 });
    assert.ok(await signInScreenShown(app));
    await fakes.backend("oauth-user", {});
  });

  it("Google while the program is closed: the link starts it and signs in", async () => {
    home.hold();
    await sleep(1600); // a second click within 1.5 s of the last one opens nothing
    const opened = home.opened().length;
    await click(app, "button.google");
    await waitFor("the browser", () => home.opened().length === opened + 1, { timeout: 30000 });
    await app.stop();
    app = undefined;
    assert.equal(storedOnDisk(home), false, "signed out before the link arrives");
    const started = home.programPids().length;
    home.release();
    await waitFor("a program started by the link", () => home.programPids().length === started + 1, { timeout: 30000 });
    const cold = home.programPids().at(-1);
    await waitFor("the code exchange", async () => (await fakes.requests({ method: "POST", path: "/auth/v1/token" })).length === 2, { timeout: 20000 });
    await waitFor("the session in the web view's storage", () => storedOnDisk(home), { timeout: 20000 });
    assert.ok(isAlive(cold), "the program started by the link keeps running");
    await stopPid(cold, 20000);

    app = await startRealProgram(home);
    await waitFor("the session stored by the cold start", () => signedIn(app), { timeout: 30000 });
    noteSession(await storedSession(app));
  });
});

function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}
