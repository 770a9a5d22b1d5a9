// An update of the real program, tried as a new user would: the test build installed with
// scripts/install-user in a fresh home (0.4.33), the same program linked again at 0.4.34 (the
// build's parlune-next-version) packed and signed with scripts/release-bundle by a key made for the
// run, served by tools/update-fixture over loopback HTTPS, and a user signed in by a stored
// session. The top bar offers the update; the settings say "Parlune 0.4.34 is ready". A tampered
// bundle shows the error row and changes nothing; the signed one downloads with its percentages,
// installs, and the program comes back as 0.4.34 with the same user still signed in (the fake
// backend refuses a refresh token used twice, and every start refreshes, so the session must have
// been on disk before the relaunch).
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep, startProgram, waitFor } from "../app/harness.mjs";
import { run, windowNamed } from "../app/x11.mjs";
import { buildDir, click, clickPath, signInWithStoredSession, signedIn, startFakes, storedSession } from "../program/harness.mjs";
import { attachAfterRelaunch, identifier, installHome, installUser, makeKeys, releaseBundle, startUpdateFixture } from "./install.mjs";

const nextBuildDir = process.env.PARLUNE_NEXT_BUILD_DIR ?? join(buildDir, "next-version");
const shots = process.env.PARLUNE_ARTIFACTS ?? join(buildDir, "artifacts/program-updates");

let fakes;
let fixture;
let home;
let app;
let relaunched;
let session;
let bundle;
let signed;

const text = (page, css) => page.exec(`return document.querySelector(arguments[0])?.textContent ?? null;`, [css]);
const version = async (page) => (await page.call("plugin:app|version", {})).value;
const exe = () => readlinkSync(`/proc/${app.pid}/exe`);
const refreshes = async () => (await fakes.requests({ method: "POST", path: "/auth/v1/token" })).filter((r) => r.query?.grant_type === "refresh_token").length;

function screenshot(name) {
  mkdirSync(shots, { recursive: true });
  const id = windowNamed("Parlune");
  assert.ok(id, "the main window is on the screen");
  run("import", ["-window", id, join(shots, name)]);
}

const installButton = "//*[contains(@class,'update-panel')]//button[normalize-space()='Update now & relaunch']";

before(async () => {
  fakes = await startFakes();
  // Short-lived sessions: the page refreshes (and so rotates the refresh token) every half minute or
  // so, and the relaunched version refreshes soon after its start with the token the old one stored
  // last. Above the page's 90 s refresh margin, so one refresh is enough each time.
  await fakes.backend("config", { accessTokenSeconds: 100 });
  home = installHome();
  installUser(home, buildDir);

  const releases = join(home.dir, "releases");
  mkdirSync(releases, { recursive: true });
  fixture = await startUpdateFixture(releases);
  const keys = makeKeys(join(home.dir, "keys"));
  // the bundle comes in small pieces, so the page has percentages to show
  ({ bundle } = releaseBundle({ buildDir: nextBuildDir, keys, url: `${fixture.url}/throttle`, out: releases, notes: "Faster start." }));
  signed = readFileSync(bundle);

  app = await startProgram({
    binary: home.launcher,
    home,
    logFile: join(home.dir, "program.log"),
    env: {
      PARLUNE_TEST_UPDATER_PUBKEY: keys.pubkeyBase64,
      PARLUNE_TEST_UPDATER_ENDPOINT: `${fixture.url}/latest.json`,
      PARLUNE_TEST_UPDATER_CA: fixture.caFile,
    },
  });
  session = await signInWithStoredSession(app, fakes, { email: "update-user@example.test" });
});

after(async () => {
  await relaunched?.stop();
  await app?.stop();
  if (process.env.PARLUNE_E2E_LOG && home && existsSync(join(home.dir, "program.log"))) {
    writeFileSync(process.env.PARLUNE_E2E_LOG, readFileSync(join(home.dir, "program.log")), { flag: "a" });
  }
  home?.remove();
  await fixture?.stop();
  await fakes?.stop();
});

describe("an update of the installed program", () => {
  it("is offered in the top bar and the settings say it is ready", async () => {
    assert.equal(await version(app), "0.4.33");
    // the automatic check runs a while after the session arrived
    await waitFor("the update pill", () => text(app, ".update-ready-pill"), { timeout: 60000 });
    assert.equal((await text(app, ".update-ready-pill")).trim(), "Review update 0.4.34");
    await click(app, ".update-ready-pill");
    await waitFor("the update status", async () => (await text(app, ".update-status-label")) === "Parlune 0.4.34 is ready", { timeout: 20000 });
    assert.equal(await text(app, ".update-version.available"), "v0.4.34");
    await sleep(800);
    screenshot("update-ready.png");
  });

  it("a tampered bundle shows the error row and leaves 0.4.33 running and current", async () => {
    const tampered = Buffer.from(signed);
    tampered[Math.floor(tampered.length / 2)] ^= 0x01;
    writeFileSync(bundle, tampered);
    await clickPath(app, installButton);
    await waitFor("the error row", () => text(app, ".update-error [role='alert']"), { timeout: 60000 });
    const error = await text(app, ".update-error [role='alert']");
    assert.doesNotMatch(error, /127\.0\.0\.1|https?:/, "no address in the error");
    await waitFor("the install button enabled again", () =>
      app.exec(`return [...document.querySelectorAll(".update-panel button.primary")].some((b) => !b.disabled);`),
    );
    assert.equal(await version(app), "0.4.33");
    assert.equal(home.current(), "versions/0.4.33");
    assert.deepEqual(readdirSync(join(home.appDir, "versions")), ["0.4.33"]);
    // the refused download is gone too
    const updates = join(home.env.XDG_DATA_HOME, identifier, "updates");
    assert.deepEqual(existsSync(updates) ? readdirSync(updates) : [], []);
    await sleep(500);
    screenshot("update-tampered.png");
  });

  it("the signed bundle downloads with percentages, installs and relaunches as 0.4.34 with the user still signed in", async () => {
    writeFileSync(bundle, signed);
    // checking again clears the error and offers the update afresh
    await clickPath(app, "//*[contains(@class,'update-panel')]//button[normalize-space()='Check for updates']");
    await waitFor("the error row gone", async () => (await text(app, ".update-error [role='alert']")) === null, { timeout: 30000 });
    await waitFor("the update offered again", async () => (await text(app, ".update-status-label")) === "Parlune 0.4.34 is ready", { timeout: 30000 });
    const pid = app.pid;
    // what the progress line says, as the page changes it
    await app.exec(`
      window.__progressSeen = [];
      new MutationObserver(() => {
        const t = document.querySelector(".update-progress-text")?.textContent;
        if (t && window.__progressSeen.at(-1) !== t) window.__progressSeen.push(t);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
    await clickPath(app, installButton);
    let seen = [];
    await waitFor(
      "the relaunch into 0.4.34",
      async () => {
        try {
          seen = await app.exec(`return window.__progressSeen;`);
        } catch {}
        return exe().endsWith("/versions/0.4.34/parlune-desktop");
      },
      { timeout: 120000, interval: 100 },
    );
    assert.ok(seen.some((t) => /^\d+% downloaded$/.test(t)), `percentages shown: ${JSON.stringify(seen)}`);
    assert.equal(app.pid, pid, "the same process, relaunched in place");
    const refreshesBefore = await refreshes();

    relaunched = await attachAfterRelaunch(app, home);
    assert.equal(await version(relaunched), "0.4.34");
    assert.equal(home.current(), "versions/0.4.34");
    // the new version refreshed the session with the token the old one stored last, and stayed in
    await waitFor("the new version's session refresh", async () => (await refreshes()) > refreshesBefore, { timeout: 60000 });
    await waitFor("the application, signed in", () => signedIn(relaunched), { timeout: 30000 });
    await sleep(1500);
    assert.equal(await signedIn(relaunched), true, "still signed in after the refresh");
    assert.equal((await storedSession(relaunched))?.user?.id, session.user.id);

    // what the user sees: the account in the settings, and the installed version under Updates
    await clickPath(relaunched, "//nav[@aria-label='Main navigation']//button[normalize-space()='Settings']");
    await waitFor("the account in the settings", () => relaunched.exec(`return document.body.innerText.includes("update-user@example.test");`), { timeout: 20000 });
    await sleep(800);
    screenshot("update-relaunched-account.png");
    await clickPath(relaunched, "//nav[@aria-label='Settings sections']//button[normalize-space()='Updates']");
    await waitFor("the installed version", async () => (await text(relaunched, ".update-panel .settings-group-footer"))?.startsWith("Installed version 0.4.34."), { timeout: 20000 });
    assert.equal(await text(relaunched, ".update-status-label"), "Parlune is up to date");
    await sleep(800);
    screenshot("update-relaunched-version.png");
  });
});
