// Drives the real program under the private desktop (tests/env/testenv.sh) through WebKitWebDriver
// over plain HTTP. Every process started here is stopped by its id.
//
//   const app = await startProgram({ binary, args, env });
//   await app.call("plugin:app|version", {});          // -> { ok, value } | { ok: false, error }
//   const ch = await app.channel(); ... await app.messages(ch)
//   await app.stop();
//
// The harness talks to the page's bridge itself (reply ids and channel ids from 1e9 up), so it works
// with the fixture page and with the real front end alike.
import { spawn } from "node:child_process";
import { closeSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// The ceiling is only there to end a hang: a loaded two-core machine may take many times the usual
// time, so no wait gives up in under two minutes, whatever its caller expects.
const SHORTEST_CEILING = 120000;

export async function waitFor(what, check, { timeout = 30000, interval = 50 } = {}) {
  const end = Date.now() + Math.max(timeout, SHORTEST_CEILING);
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(interval);
  }
}

// Live (not zombie) child processes of `pid`.
export function childrenOf(pid) {
  const out = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === pid && fields[0] !== "Z") out.push(Number(entry));
    } catch {}
  }
  return out;
}

/** Whether `pid` still runs: an ended process that its parent has not reaped yet (a zombie) does not. */
export function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Stops a process and then waits for the processes it had started (the web view's helpers), so
// nothing still writes into a test's folders afterwards.
export async function stopPid(pid, ms = 5000) {
  if (!alive(pid)) return;
  const helpers = childrenOf(pid);
  try { process.kill(pid, "SIGTERM"); } catch {}
  const end = Date.now() + ms;
  while (alive(pid) && Date.now() < end) await sleep(25);
  if (alive(pid)) try { process.kill(pid, "SIGKILL"); } catch {}
  for (const h of helpers) {
    const until = Date.now() + ms;
    while (alive(h) && Date.now() < until) await sleep(25);
    if (alive(h)) try { process.kill(h, "SIGKILL"); } catch {}
  }
}

// A fresh home for one program run: data, config and cache folders.
export function freshHome() {
  const dir = mkdtempSync(join(tmpdir(), "parlune-e2e-"));
  return {
    dir,
    env: {
      XDG_DATA_HOME: join(dir, "data"),
      XDG_CONFIG_HOME: join(dir, "config"),
      XDG_CACHE_HOME: join(dir, "cache"),
    },
    remove: () => rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }),
  };
}

// Runs the program without the driver, for exit codes and signals. Resolves the handle at once.
export function launch(binary, args = [], env = {}) {
  const child = spawn(binary, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return {
    pid: child.pid,
    exited,
    output: () => output,
    stop: () => stopPid(child.pid),
  };
}

const HARNESS = `
if (!window.__harness) {
  const h = { next: 1e9, pending: {}, channels: {}, nextChannel: 1e9, page: undefined };
  const receive = (text) => {
    let m;
    try { m = JSON.parse(text); } catch { return h.page && h.page(text); }
    if (m.type === "reply" && m.id >= 1e9) {
      const done = h.pending[m.id];
      delete h.pending[m.id];
      if (done) done({ r: m.ok ? { ok: true, value: m.value, raw: text } : { ok: false, error: m.error, raw: text } });
      return;
    }
    if (m.type === "channel" && m.channel >= 1e9) {
      (h.channels[m.channel] = h.channels[m.channel] || []).push(m.message);
      return;
    }
    return h.page && h.page(text);
  };
  h.page = window.__PARLUNE_RECEIVE__;
  Object.defineProperty(window, "__PARLUNE_RECEIVE__", {
    configurable: true,
    get: () => receive,
    set: (f) => { h.page = f; },
  });
  window.__harness = h;
}`;

export class Program {
  constructor(driverPid, port, session, home) {
    this.driverPid = driverPid;
    this.base = `http://127.0.0.1:${port}/session/${session}`;
    this.home = home;
  }

  get pid() {
    return childrenOf(this.driverPid)[0];
  }

  async wd(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (json.value && json.value.error) throw new Error(`${path}: ${json.value.error}: ${json.value.message}`);
    return json.value;
  }

  exec(script, args = []) {
    return this.wd("POST", "/execute/sync", { script, args });
  }

  execAsync(script, args = []) {
    return this.wd("POST", "/execute/async", { script, args });
  }

  async install() {
    await this.exec(HARNESS);
  }

  // One bridge call from the current window's page.
  async call(cmd, args = {}) {
    await this.install();
    const { r } = await this.execAsync(
      `const [cmd, args, done] = arguments;
       const id = ++window.__harness.next;
       window.__harness.pending[id] = done;
       window.__PARLUNE_BRIDGE__.post(JSON.stringify({ id, cmd, args }));`,
      [cmd, args],
    );
    return r;
  }

  // A channel argument whose messages the harness keeps.
  async channel() {
    await this.install();
    const id = await this.exec(`return ++window.__harness.nextChannel;`);
    return { __channel__: id };
  }

  messages(channel) {
    return this.exec(`return window.__harness.channels[arguments[0]] || [];`, [channel.__channel__]);
  }

  // Listens to an event from this page; answers the channel whose messages are the deliveries.
  async listen(event, target = { kind: "Any" }) {
    const handler = await this.channel();
    const r = await this.call("plugin:event|listen", { event, target, handler });
    if (!r.ok) throw new Error(`listen ${event}: ${r.error}`);
    return handler;
  }

  async handles() {
    return this.wd("GET", "/window/handles");
  }

  async switchTo(handle) {
    await this.wd("POST", "/window", { handle });
  }

  // Switches to the window whose page has the bridge label `label`.
  async switchToLabel(label) {
    for (const h of await this.handles()) {
      await this.switchTo(h);
      const l = await this.exec(`return window.__PARLUNE_BRIDGE__ ? window.__PARLUNE_BRIDGE__.label : null;`);
      if (l === label) return h;
    }
    throw new Error(`no window labelled ${label}`);
  }

  async stop() {
    const pid = this.pid;
    if (pid) await stopPid(pid);
    try {
      await fetch(this.base, { method: "DELETE" });
    } catch {}
    await stopPid(this.driverPid);
  }
}

// Starts WebKitWebDriver and, through it, the program with `args`; waits until the main page has
// loaded and has the bridge.
export async function startProgram({ binary, args = [], env = {}, home = freshHome(), logFile = process.env.PARLUNE_E2E_LOG }) {
  const port = await freePort();
  // `logFile` (default: PARLUNE_E2E_LOG) names a file that gets the driver's and the program's output.
  const log = logFile ? openSync(logFile, "a") : "ignore";
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: { ...process.env, ...home.env, ...env },
    stdio: ["ignore", log, log],
  });
  if (typeof log === "number") closeSync(log);
  await waitFor("WebKitWebDriver", async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, { timeout: 20000 });
  let json = {};
  try {
    const res = await fetch(`http://127.0.0.1:${port}/session`, {
      method: "POST",
      signal: AbortSignal.timeout(30000),
      headers: { "content-type": "application/json" },
      body: JSON.stringify({
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] } } },
      }),
    });
    json = await res.json();
  } catch {}
  if (!json.value || !json.value.sessionId) {
    for (const pid of childrenOf(driver.pid)) await stopPid(pid);
    await stopPid(driver.pid);
    throw new Error(`no session: ${JSON.stringify(json)}`);
  }
  const program = new Program(driver.pid, port, json.value.sessionId, home);
  await program.wd("POST", "/timeouts", { script: SHORTEST_CEILING });
  await waitFor(
    "the page",
    () => program.exec(`return document.readyState === "complete" && typeof window.__PARLUNE_BRIDGE__ === "object";`),
    { timeout: 30000 },
  );
  return program;
}
