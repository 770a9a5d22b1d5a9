// The real program (build/parlune, with the real front end) against the fake backend and the fake
// speech-to-text service on ports picked for the run, under the private desktop of
// tests/env/testenv.sh (DISPLAY, PULSE_SERVER, DBUS_SESSION_BUS_ADDRESS set).
//
//   const fakes = await startFakes();                  // backend and speech service on free ports
//   const home = programHome();                        // own XDG folders, browser and link handler
//   const app = await startRealProgram(home);          // through WebKitWebDriver, page loaded
//   await signInThroughBrowser(app, home);             // the road a user takes (Google)
//   // or: await signInWithStoredSession(app, fakes);  // the fast road for tests of other features
//   ...
//   await app.stop(); await home.stopStrays(); home.remove(); await fakes.stop();
//
// Two ways in:
// - signInThroughBrowser clicks "Continue with Google". The program asks the desktop to open the
//   authorize address; the desktop (GIO, reading the home's mimeapps.list) starts the scripted
//   browser (scripted-browser.sh), which follows the fake backend's redirect and hands the
//   parlune://auth/callback?code=... link to xdg-open; xdg-open finds the program's desktop entry
//   (installed by scripts/install-desktop-entry for x-scheme-handler/parlune) and starts a second
//   program, which hands the link over the session bus to the running one; the page exchanges the
//   code with its stored verifier. With `hold` the hand-over waits until released, so the program
//   can be closed first and the link starts it cold.
// - signInWithStoredSession makes a user in the fake backend and stores its session where the
//   page's backend client keeps it (the web view's local storage), then reloads the page: the
//   client restores it exactly as after a restart. Use it wherever sign-in itself is not the subject.
import { execFileSync } from "node:child_process";
import { appendFileSync, chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { spawn } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { alive, freshHome, sleep, startProgram, stopPid, waitFor } from "../app/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, "../..");
export const buildDir = process.env.PARLUNE_BUILD_DIR ?? join(root, "build");
export const programBinary = join(buildDir, "parlune");

// The test build's public client key (the page is built with it); the fake backend is started with it.
export const ANON_KEY = "parlune-local-test-key";
/** Where the page's backend client keeps its session: "sb-" + the first label of the host + "-auth-token". */
export const SESSION_STORAGE_KEY = "sb-127-auth-token";

/**
 * Starts the fake backend with the fake speech service wired to it, each on a free loopback port
 * (or on `port` and `sttPort`, for a program built with its addresses fixed).
 * Their addresses go into this process's environment (PARLUNE_TEST_BACKEND_URL,
 * PARLUNE_TEST_SPEECH_URL), which a test build of the program reads at start: every program the test
 * starts, directly or through the desktop, talks to these fakes. `backend(op, body)` and
 * `stt(op, body)` call their control APIs (GET without a body, POST with one).
 */
export async function startFakes({ port, sttPort } = {}) {
  const ports = [...(port ? ["--port", String(port)] : []), ...(sttPort ? ["--stt-port", String(sttPort)] : [])];
  const child = spawn(
    process.execPath,
    [join(buildDir, "js/tools/fake-backend/cli.js"), "--anon-key", ANON_KEY, "--stt", "--stdin", ...ports],
    { stdio: ["pipe", "pipe", "pipe"] },
  );
  let errors = "";
  let serving = false;
  child.stderr.on("data", (d) => {
    if (serving) process.stderr.write(d);
    else errors += d;
  });
  const first = await new Promise((resolveLine) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => resolveLine(line));
    child.once("close", () => resolveLine(null));
  });
  if (first === null) throw new Error(`the fake backend ended before it served: ${errors.slice(-300)}`);
  serving = true;
  process.stderr.write(errors);
  const info = JSON.parse(first);
  const control = (base) => async (op, body) => {
    const res = await fetch(`${base}/__control/${op}`, {
      method: body === undefined ? "GET" : "POST",
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`control ${op}: ${res.status} ${text}`);
    return text === "" ? null : JSON.parse(text);
  };
  const sttHttp = info.sttUrl.replace(/^ws/, "http");
  process.env.PARLUNE_TEST_BACKEND_URL = info.url;
  process.env.PARLUNE_TEST_SPEECH_URL = info.sttUrl;
  return {
    ...info,
    pid: child.pid,
    backend: control(info.url),
    stt: control(sttHttp),
    /** The requests the backend saw, optionally filtered by method and path. */
    requests: (filter = {}) => control(info.url)(`requests?${new URLSearchParams(filter)}`),
    async stop() {
      child.stdin.end();
      await stopPid(child.pid);
    },
  };
}

function sh(quoted) {
  return `'${quoted.replace(/'/g, `'\\''`)}'`;
}

/**
 * A fresh home for the program: its own data, config and cache folders, the scripted browser as
 * the handler of http and https, and the program's desktop entry for parlune: links. The entry
 * starts the program through a small launcher that notes each pid in `state/program-pids`.
 */
export function programHome({ binary = programBinary } = {}) {
  const home = freshHome();
  const state = join(home.dir, "browser");
  const bin = join(home.dir, "bin");
  const apps = join(home.env.XDG_DATA_HOME, "applications");
  for (const d of [state, bin, apps, home.env.XDG_CONFIG_HOME]) mkdirSync(d, { recursive: true });

  const launcher = join(bin, "parlune");
  writeFileSync(launcher, `#!/bin/sh\necho $$ >> ${sh(join(state, "program-pids"))}\nexec ${sh(binary)} "$@"\n`);
  chmodSync(launcher, 0o755);
  const env = { ...process.env, ...home.env };
  execFileSync(join(root, "scripts/install-desktop-entry"), [launcher], { env, stdio: "ignore" });

  writeFileSync(
    join(apps, "scripted-browser.desktop"),
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=Scripted browser",
      `Exec=${join(here, "scripted-browser.sh")} ${state} %u`,
      "Terminal=false",
      "MimeType=x-scheme-handler/http;x-scheme-handler/https;",
      "",
    ].join("\n"),
  );
  for (const scheme of ["http", "https"]) {
    execFileSync("xdg-mime", ["default", "scripted-browser.desktop", `x-scheme-handler/${scheme}`], { env, stdio: "ignore" });
  }

  const read = (name) => (existsSync(join(state, name)) ? readFileSync(join(state, name), "utf8").split("\n").filter(Boolean) : []);
  return {
    ...home,
    state,
    /** Output of the program and the driver. */
    log: join(home.dir, "program.log"),
    /** Output of the browser and of what it started (second launches, a cold-started program). */
    browserLog: join(state, "browser.log"),
    opened: () => read("opened"),
    links: () => read("links"),
    programPids: () => read("program-pids").map(Number),
    hold() {
      writeFileSync(join(state, "hold"), "");
    },
    release() {
      execFileSync("rm", ["-f", join(state, "hold")]);
    },
    /** Every log collected for this home, as one text. */
    logs() {
      return [this.log, this.browserLog].filter(existsSync).map((f) => readFileSync(f, "utf8")).join("\n");
    },
    /** Stops, by their ids, browsers and programs that the desktop started for this home. */
    async stopStrays() {
      for (const pid of [...read("pids").map(Number), ...this.programPids()]) if (alive(pid)) await stopPid(pid);
    },
  };
}

/** The real program through WebKitWebDriver, with this home's folders; its output goes to home.log. */
export async function startRealProgram(home, { args = [], env = {} } = {}) {
  const app = await startProgram({ binary: programBinary, args, env, home, logFile: home.log });
  // the application screen shows while the stored session is read (aria-busy); then one of the three
  await waitFor(
    "the main window's interface",
    () => app.exec(`return !!document.querySelector('.auth-shell, .app-shell:not([aria-busy="true"]), .onboarding-shell');`),
    { timeout: 20000 },
  );
  return app;
}

/**
 * Whether the web view's local storage on disk (the SQLite file of the app:// origin) holds `key`:
 * what a program not driven by the tests (a cold start from a link) has stored.
 */
export function storedOnDisk(home, key = SESSION_STORAGE_KEY) {
  const script = `
import glob, sqlite3, sys
found = False
for path in glob.glob(sys.argv[1] + "/*/webview/localstorage/*.localstorage"):
    db = sqlite3.connect(path, timeout=2)
    try:
        found = found or db.execute("select count(*) from ItemTable where key = ?", (sys.argv[2],)).fetchone()[0] > 0
    except sqlite3.Error:
        pass
    finally:
        db.close()
print("yes" if found else "no")`;
  return execFileSync("python3", ["-c", script, home.env.XDG_DATA_HOME, key]).toString().trim() === "yes";
}

/** Clicks the element `css` through the driver, as a user would. */
export async function click(app, css) {
  const found = await app.wd("POST", "/element", { using: "css selector", value: css });
  const id = Object.values(found)[0];
  await app.wd("POST", `/element/${id}/click`, {});
}

/** Clicks, through the driver as a user would, the element the XPath names. */
export async function clickPath(app, xpath) {
  const found = await app.wd("POST", "/element", { using: "xpath", value: xpath });
  await app.wd("POST", `/element/${Object.values(found)[0]}/click`, {});
}

/** Past the sign-in screen: the application (no longer reading the stored session) or the onboarding. */
export function signedIn(app) {
  return app.exec(`return !!document.querySelector('.app-shell:not([aria-busy="true"]), .onboarding-shell');`);
}

/** Marks the onboarding finished, with the release notes seen as finishing it marks them; the main window reads both when its page starts. */
export function finishOnboarding(app) {
  return app.exec(`localStorage.setItem("parlune.desktop.onboarding.v5", "done"); localStorage.setItem("parlune.desktop.releaseNotesSeen.v1", "0.4.25");`);
}

export function signInScreenShown(app) {
  return app.exec(`return !!document.querySelector(".auth-shell");`);
}

export function storedSession(app) {
  return app.exec(`const raw = localStorage.getItem(arguments[0]); return raw ? JSON.parse(raw) : null;`, [SESSION_STORAGE_KEY]);
}

/** Google sign-in through the scripted browser while the program runs; answers the stored session. */
export async function signInThroughBrowser(app, home, { timeout = 20000 } = {}) {
  await click(app, "button.google");
  await waitFor("the application after sign-in", () => signedIn(app), { timeout });
  return storedSession(app);
}

/** A new fake-backend user signed in by its stored session (see the head of this file). */
export async function signInWithStoredSession(app, fakes, user = { email: "dictation-user@example.test" }) {
  const { session } = await fakes.backend("user", user);
  // the onboarding is not the subject of the tests that come this way, nor the connections welcome
  // card, which would stand over the page's bottom right
  await finishOnboarding(app);
  await app.exec(`localStorage.setItem(arguments[0], "done");`, [`parlune.connections.0.4.13.${session.user.id}`]);
  await app.exec(`localStorage.setItem(arguments[0], arguments[1]); location.reload();`, [SESSION_STORAGE_KEY, JSON.stringify(session)]);
  await sleep(200);
  await waitFor("the reloaded page", () => app.exec(`return document.readyState === "complete" && typeof window.__PARLUNE_BRIDGE__ === "object";`), { timeout: 20000 });
  await waitFor("the application", () => signedIn(app), { timeout: 20000 });
  return session;
}

/** The end of a test file's run: the program, what the desktop started for its home, the home (its logs kept under PARLUNE_E2E_LOG), the fakes. */
export async function stopProgramRun({ app, home, fakes }) {
  await app?.stop();
  await home?.stopStrays();
  if (process.env.PARLUNE_E2E_LOG && home) appendFileSync(process.env.PARLUNE_E2E_LOG, home.logs());
  home?.remove();
  await fakes?.stop();
}
