// Start-up, the single instance with its deep-link hand-over, window closes and the exit path.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { childrenOf, freshHome, launch, running, sleep, startProgram, waitFor } from "./harness.mjs";
import { clientWindows, run, windowNamed } from "./x11.mjs";

const binary = process.env.PARLUNE_BIN;
const clipboardText = () => {
  try {
    // A bounded read: a request that reaches an owner on its way out is never answered.
    return execFileSync("xclip", ["-o", "-selection", "clipboard", "-t", "UTF8_STRING"], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
      timeout: 10000,
    });
  } catch {
    return "";  // nobody owns the clipboard, or its owner did not answer
  }
};
const noWindows = () => !clientWindows().some((w) => w.name === "Parlune" || w.name === "Parlune Dictation");

test("a second launch hands its links to the running program, shows main and exits 0", async (t) => {
  const app = await startProgram({ binary });
  try {
    assert.equal((await app.call("plugin:deep-link|get_current")).value, null);
    const links = await app.listen("deep-link://new-url");
    assert.equal((await app.call("plugin:window|hide", { label: "main" })).ok, true);
    await waitFor("main to hide", async () => (await app.call("plugin:window|is_visible", { label: "main" })).value === false);

    const started = Date.now();
    const second = launch(binary, ["parlune://auth/callback?code=x", "https://example.invalid/"], app.home.env);
    // It ends by itself, before any window of its own: a guard against a hang or a second program,
    // not a timing (the time is reported, not asserted).
    const { code } = await Promise.race([second.exited, sleep(60000).then(() => ({ code: "still running" }))]);
    await second.stop();
    assert.equal(code, 0);
    t.diagnostic(`the second launch ended after ${Date.now() - started} ms`);

    const got = await waitFor("the deep link", async () => (await app.messages(links))[0]);
    assert.deepEqual(got.payload, ["parlune://auth/callback?code=x"]);
    await waitFor("main to show", async () => (await app.call("plugin:window|is_visible", { label: "main" })).value);
    // The running program shows main after the hand-over; the count is read once it has, so a
    // window of a second program would be seen and a main not mapped yet is not miscounted.
    await waitFor("main to be mapped", () => clientWindows().some((w) => w.name === "Parlune"));
    assert.equal(clientWindows().filter((w) => w.name === "Parlune").length, 1);
    // A launch without links raises no event.
    assert.equal((await launch(binary, ["--nothing"], app.home.env).exited).code, 0);
    await sleep(300);
    assert.equal((await app.messages(links)).length, 1);
  } finally {
    await app.stop();
    app.home.remove();
  }
});

test("a program started with a parlune: link answers it from get_current", async () => {
  const app = await startProgram({ binary, args: ["PARLUNE://auth/callback?code=first", "mailto:x@example.com"] });
  try {
    assert.deepEqual((await app.call("plugin:deep-link|get_current")).value, ["PARLUNE://auth/callback?code=first"]);
  } finally {
    await app.stop();
    app.home.remove();
  }
});

test("closing the overlay is refused; closing main hides it or asks the page", async () => {
  const app = await startProgram({ binary });
  try {
    const overlay = await waitFor("the overlay", () => windowNamed("Parlune Dictation"));
    run("wmctrl", ["-i", "-c", overlay]);
    await sleep(400);
    assert.equal((await app.call("plugin:window|is_visible", { label: "overlay" })).value, true);
    assert.equal(windowNamed("Parlune Dictation"), overlay);

    // With a listener, the page decides (here: it does nothing, so main stays).
    const closes = await app.listen("window://close-requested", { kind: "Window", label: "main" });
    run("wmctrl", ["-i", "-c", windowNamed("Parlune")]);
    const got = await waitFor("the close request", async () => (await app.messages(closes))[0]);
    assert.equal(got.payload, null);
    assert.equal((await app.call("plugin:window|is_visible", { label: "main" })).value, true);
    // Without one, main only hides; the program keeps running.
    await app.call("plugin:event|unlisten", { event: "window://close-requested", eventId: got.id });
    run("wmctrl", ["-i", "-c", windowNamed("Parlune")]);
    await waitFor("main to hide", async () => (await app.call("plugin:window|is_visible", { label: "main" })).value === false);
    assert.deepEqual((await app.call("plugin:window|get_all_windows")).value, ["main", "overlay"]);
  } finally {
    await app.stop();
    app.home.remove();
  }
});

test("SIGTERM ends the program with exit code 0", async () => {
  const home = freshHome();
  const p = launch(binary, [], home.env);
  try {
    await waitFor("the windows", () => windowNamed("Parlune Dictation"));
    process.kill(p.pid, "SIGTERM");
    assert.deepEqual(await p.exited, { code: 0, signal: null });
  } finally {
    await p.stop();
    home.remove();
  }
});

test("what the program last copied stays on the clipboard after it quits, held by the clipboard manager", async () => {
  const scratch = mkdtempSync(join(tmpdir(), "parlune-manager-"));
  const log = join(scratch, "manager.log");
  const managerLog = () => (existsSync(log) ? readFileSync(log, "utf8") : "");
  const manager = launch(process.env.PARLUNE_CLIPBOARD_MANAGER, ["--log", log]);
  const app = await startProgram({ binary });
  try {
    await waitFor("the clipboard manager", () => managerLog().includes("ready"));
    const last = "the last copied text, Grüße ✓";
    assert.equal((await app.call("copy_text", { text: last })).ok, true);
    await waitFor("the copy on the clipboard", () => clipboardText() === last);
    const pid = app.pid;
    process.kill(pid, "SIGTERM");
    await waitFor("the program to end", () => !running(pid), { timeout: 60000 });
    assert.match(managerLog(), new RegExp(`saved ${last}`));
    await waitFor("the manager to serve the clipboard", () => managerLog().includes("owning"));
    await waitFor("the last copy on the clipboard", () => clipboardText() === last);
  } finally {
    await app.stop();
    await manager.stop();
    app.home.remove();
    rmSync(scratch, { recursive: true, force: true });
  }
});

test("a failure while building the context ends the process with 101 before any window", async () => {
  const home = freshHome();
  const p = launch(binary, [], { ...home.env, PARLUNE_TEST_FAIL_CONTEXT: "1" });
  try {
    assert.equal((await p.exited).code, 101);
    assert.match(p.output(), /\[Parlune\] the generated application context failed while it was being created/);
    assert.ok(noWindows());
  } finally {
    home.remove();
  }
});

test("an exit waits for a live capture thread, with one finaliser for several requests", async () => {
  const home = freshHome();
  const p = launch(binary, [], { ...home.env, PARLUNE_TEST_FAKE_CAPTURE_MS: "1500" });
  try {
    await waitFor("the windows", () => windowNamed("Parlune Dictation"));
    process.kill(p.pid, "SIGTERM");
    await sleep(300);
    process.kill(p.pid, "SIGINT");
    await sleep(700);
    assert.ok(!(await Promise.race([p.exited.then(() => true), sleep(0).then(() => false)])), "exited too early");
    assert.deepEqual(await p.exited, { code: 0, signal: null });
    const out = p.output();
    assert.equal(out.split("exit held back until the meeting recording is secured").length - 1, 1, out);
    assert.ok(out.indexOf("test capture thread ended") > out.indexOf("exit held back"), out);
  } finally {
    await p.stop();
    home.remove();
  }
});

test("the opener refuses other schemes and control characters; autostart writes, reports and removes its entry", async () => {
  const app = await startProgram({ binary });
  try {
    for (const url of ["file:///etc/passwd", "javascript:alert(1)", "https://example.com/\nrm -rf /", "ftp://example.com/"]) {
      const r = await app.call("plugin:opener|open_url", { url });
      assert.equal(r.ok, false, url);
    }
    assert.equal((await app.call("plugin:opener|open_url", { url: "file:///etc/passwd" })).error, "Not allowed to open url file:///etc/passwd");
    const entry = join(app.home.env.XDG_CONFIG_HOME, "autostart", `${process.env.PARLUNE_IDENTIFIER}.desktop`);
    assert.equal((await app.call("plugin:autostart|is_enabled")).value, false);
    assert.equal((await app.call("plugin:autostart|enable")).ok, true);
    assert.equal((await app.call("plugin:autostart|is_enabled")).value, true);
    assert.match(readFileSync(entry, "utf8"), new RegExp(`\\nExec=${binary.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\\n`));
    assert.equal((await app.call("plugin:autostart|disable")).ok, true);
    assert.equal(existsSync(entry), false);
    assert.equal((await app.call("plugin:autostart|is_enabled")).value, false);
  } finally {
    await app.stop();
    app.home.remove();
  }
});

test("restart goes through the exit path and starts the program again in the same process", async () => {
  const app = await startProgram({ binary });
  try {
    const pid = app.pid;
    await waitFor("the main window", () => windowNamed("Parlune"));
    // The web processes belong to one run of the program; a restart starts new ones.
    const before = new Set(childrenOf(pid));
    // Posted after the script returns: the program goes away without answering.
    await app.exec(`setTimeout(() => window.__PARLUNE_BRIDGE__.post(JSON.stringify({ id: 5, cmd: "plugin:process|restart", args: {} })), 100)`);
    await waitFor("the program to start again", () => {
      const now = childrenOf(pid);
      return now.length > 0 && now.every((c) => !before.has(c)) && windowNamed("Parlune") && windowNamed("Parlune Dictation");
    }, { timeout: 20000 });
    assert.equal(app.pid, pid);
    assert.match(readFileSync(`/proc/${pid}/cmdline`, "utf8"), /--automation/);
  } finally {
    await app.stop();
    app.home.remove();
  }
});
