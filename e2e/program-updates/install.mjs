// The per-user install as the update tests use it: scripts/install-user and scripts/release-bundle
// run in a fresh home, minisign keys made for the run, and the installed program started through
// WebKitWebDriver from its `current` launcher.
//
//   const home = installHome();                         // own HOME and XDG folders
//   installUser(home, buildDir);                        // -> { app, current, launcher, version }
//   const keys = makeKeys(dir);                         // -> { pub, sec, pubkeyBase64 }
//   const { bundle, manifest } = releaseBundle({ buildDir, keys, url, out });
//   const fixture = await startUpdateFixture(dir);      // tools/update-fixture serving `dir`
//   const again = await attachAfterRelaunch(app, home); // a driver session on the relaunched program
import { execFileSync, spawn } from "node:child_process";
import { closeSync, mkdirSync, openSync, readFileSync, readlinkSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { Program, freePort, freshHome, stopPid, waitFor } from "../app/harness.mjs";
import { buildDir, root } from "../program/harness.mjs";

export const identifier = "app.parlune.desktop";

/** A fresh home whose HOME is its own too, so nothing the scripts write lands in the real one. */
export function installHome() {
  const home = freshHome();
  home.env.HOME = home.dir;
  mkdirSync(home.env.XDG_CONFIG_HOME, { recursive: true });
  home.appDir = join(home.env.XDG_DATA_HOME, identifier, "app");
  home.launcher = join(home.appDir, "current", "parlune");
  home.current = () => readlinkSync(join(home.appDir, "current"));
  return home;
}

function script(name, args, env) {
  return execFileSync(join(root, "scripts", name), args, { env: { ...process.env, ...env }, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}

/** scripts/install-user for this home, taking the program built in `buildDir`. */
export function installUser(home, buildDir) {
  return script("install-user", ["--build-dir", buildDir], home.env);
}

/** A minisign key pair without a password, made for this run. */
export function makeKeys(dir) {
  mkdirSync(dir, { recursive: true });
  const pub = join(dir, "update.pub");
  const sec = join(dir, "update.key");
  execFileSync("minisign", ["-G", "-W", "-f", "-p", pub, "-s", sec], { stdio: "ignore" });
  return { pub, sec, pubkeyBase64: readFileSync(pub).toString("base64") };
}

/** scripts/release-bundle: the bundle, its signature and the manifest, in `out`. */
export function releaseBundle({ buildDir, keys, url, out, notes = "" }) {
  const printed = script("release-bundle", ["--build-dir", buildDir, "--secret-key", keys.sec, "--url", url, "--out", out, "--notes", notes], {})
    .trim()
    .split("\n");
  const [bundle, manifest] = printed.slice(-2);
  return { bundle, manifest: JSON.parse(readFileSync(manifest, "utf8")), manifestPath: manifest };
}

/** tools/update-fixture serving the files of `dir` over loopback HTTPS; `url`, `caFile`, `stop()`. */
export async function startUpdateFixture(dir) {
  const child = spawn(process.execPath, [join(buildDir, "js/tools/update-fixture/cli.js"), "--dir", dir, "--stdin"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const first = await new Promise((resolveLine) => {
    createInterface({ input: child.stdout }).once("line", resolveLine);
    child.once("close", () => resolveLine(null));
  });
  if (first === null) throw new Error("the update fixture ended before it served");
  return {
    ...JSON.parse(first),
    async stop() {
      child.stdin.end();
      await stopPid(child.pid);
    },
  };
}

/**
 * A driver session on the program after it relaunched itself: the process stays (the relaunch is an
 * exec) and keeps the first driver's inspector address, where a second WebKitWebDriver attaches.
 * `stop()` ends that driver only; the first one's `stop()` still ends the program.
 */
export async function attachAfterRelaunch(app, home) {
  const pid = app.pid;
  const environ = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
  const target = environ.find((l) => l.startsWith("WEBKIT_INSPECTOR_SERVER="))?.split("=")[1];
  if (!target) throw new Error("the program has no inspector address");
  const port = await freePort();
  const log = openSync(join(home.dir, "program.log"), "a");
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, `--target=${target}`], { env: { ...process.env, ...home.env }, stdio: ["ignore", log, log] });
  closeSync(log);
  let session = null;
  try {
    await waitFor("the second WebKitWebDriver", async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, { timeout: 20000 });
    // the relaunched program opens its inspector once its web views exist
    await waitFor(
      "a session on the relaunched program",
      async () => {
        const res = await fetch(`http://127.0.0.1:${port}/session`, {
          method: "POST",
          headers: { "content-type": "application/json" },
          body: JSON.stringify({ capabilities: { alwaysMatch: { "webkitgtk:browserOptions": {} } } }),
        });
        session = (await res.json()).value?.sessionId ?? null;
        return session !== null;
      },
      { timeout: 30000, interval: 250 },
    );
  } catch (error) {
    await stopPid(driver.pid);
    throw error;
  }
  const attached = new Program(driver.pid, port, session, home);
  Object.defineProperty(attached, "pid", { get: () => pid });
  attached.stop = () => stopPid(driver.pid);
  await attached.wd("POST", "/timeouts", { script: 120000 });
  await waitFor("the relaunched page", () => attached.exec(`return document.readyState === "complete" && typeof window.__PARLUNE_BRIDGE__ === "object";`), { timeout: 30000 });
  return attached;
}
