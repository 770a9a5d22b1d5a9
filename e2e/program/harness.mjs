// The real program (build/parlune, with the real front end) against the fake backend and the fake
// speech-to-text service on the test build's fixed ports, under the private desktop of
// tests/env/testenv.sh (DISPLAY, PULSE_SERVER, DBUS_SESSION_BUS_ADDRESS set).
//
//   const fakes = await startFakes();                  // backend :54321, speech service :54322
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
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { spawn } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { alive, freshHome, sleep, startProgram, stopPid, waitFor } from "../app/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, "../..");
export const buildDir = process.env.PARLUNE_BUILD_DIR ?? join(root, "build");
export const programBinary = join(buildDir, "parlune");

// The test build's settings (the page is built with them).
export const BACKEND_PORT = 54321;
export const STT_PORT = 54322;
export const ANON_KEY = "parlune-local-test-key";
export const BACKEND_URL = `http://127.0.0.1:${BACKEND_PORT}`;
/** Where the page's backend client keeps its session: "sb-" + the first label of the host + "-auth-token". */
export const SESSION_STORAGE_KEY = "sb-127-auth-token";

/**
 * Starts the fake backend with the fake speech service wired to it. `backend(op, body)` and
 * `stt(op, body)` call their control APIs (GET without a body, POST with one).
 */
export async function startFakes() {
  const child = spawn(
    process.execPath,
    [join(buildDir, "js/tools/fake-backend/cli.js"), "--port", String(BACKEND_PORT), "--anon-key", ANON_KEY, "--stt", "--stt-port", String(STT_PORT), "--stdin"],
    { stdio: ["pipe", "pipe", "inherit"] },
  );
  const first = await new Promise((resolveLine, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => resolveLine(line));
    child.once("exit", (code) => reject(new Error(`the fake backend ended with ${code} before it served`)));
  });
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
  await waitFor("the main window's interface", () => app.exec(`return !!document.querySelector(".auth-shell, .app-shell");`), { timeout: 20000 });
  return app;
}

/** Clicks the element `css` through the driver, as a user would. */
export async function click(app, css) {
  const found = await app.wd("POST", "/element", { using: "css selector", value: css });
  const id = Object.values(found)[0];
  await app.wd("POST", `/element/${id}/click`, {});
}

export function signedIn(app) {
  return app.exec(`return !!document.querySelector(".app-shell");`);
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
  await app.exec(`localStorage.setItem(arguments[0], arguments[1]); location.reload();`, [SESSION_STORAGE_KEY, JSON.stringify(session)]);
  await sleep(200);
  await waitFor("the reloaded page", () => app.exec(`return document.readyState === "complete" && typeof window.__PARLUNE_BRIDGE__ === "object";`), { timeout: 20000 });
  await waitFor("the application", () => signedIn(app), { timeout: 20000 });
  return session;
}
