// Helpers of the tests on a Wayland session (tests/env's headless compositor): text fields of other
// programs, native Wayland or on XWayland, and a native terminal (foot), the focus through the
// compositor's IPC, and the seat's clipboard through data control (wl-copy, wl-paste).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { stopPid, waitFor } from "../app/harness.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "../..");
const buildDir = process.env.PARLUNE_BUILD_DIR ?? join(root, "build");

/** The insertion texts every road is tested with (tests/cases/insertion_texts.json). */
export const INSERTION_TEXTS = JSON.parse(readFileSync(join(root, "tests/cases/insertion_texts.json"), "utf8")).map((c) => ({
  name: c.name,
  text: c.text ?? c.repeat.repeat(c.times),
  fault: c.fault,
}));

// The environment of a native Wayland client: GTK and foot find the compositor's socket by its name
// in the runtime folder, not by a path.
function nativeEnv() {
  return {
    ...process.env,
    XDG_RUNTIME_DIR: dirname(process.env.WAYLAND_DISPLAY),
    WAYLAND_DISPLAY: basename(process.env.WAYLAND_DISPLAY),
  };
}

/**
 * A GTK text view of another program: `backend` "wayland" makes it a native Wayland client, "x11"
 * an XWayland one. `text()` is its whole buffer; `focus()` gives it the keyboard again.
 */
export async function startField(backend, title) {
  const dir = mkdtempSync(join(tmpdir(), "parlune-wayland-field-"));
  const out = join(dir, "field.txt");
  const child = spawn(join(buildDir, "tools/paste-target/paste-target"), ["--out", out, "--title", title], {
    env: { ...nativeEnv(), GDK_BACKEND: backend },
    stdio: "ignore",
  });
  return shown({ title, xwayland: backend === "x11", dir, out, child }, async () => {
    await waitFor(`the ${backend} field's window`, () => existsSync(`${out}.window`));
    const id = readFileSync(`${out}.window`, "utf8").trim();
    if ((backend === "wayland") !== (id === "wayland")) throw new Error(`the field runs on ${id}, not ${backend}`);
    return id;
  });
}

/**
 * foot, Debian's Wayland terminal, running a shell that writes every byte it receives to a file:
 * raw, so that control characters arrive as they are, but with the terminal's Enter (a carriage
 * return) read as the newline it stands for, as a shell reads a line. The same surface as a field.
 */
export async function startTerminal(title) {
  const dir = mkdtempSync(join(tmpdir(), "parlune-wayland-foot-"));
  const out = join(dir, "received");
  const shell = `stty raw -echo icrnl; exec cat > '${out}'`;
  const child = spawn("foot", ["--title", title, "sh", "-c", shell], { env: nativeEnv(), stdio: "ignore" });
  return shown({ title, xwayland: false, dir, out, child }, async () => {
    // the file is there once the shell is in raw mode and cat has it
    await waitFor("foot's shell", () => existsSync(out));
    return "wayland";
  });
}

// Waits for the window of another program to show (`started` answers its id), gives it the keyboard
// and answers its surface; a window that does not get there is stopped.
async function shown({ title, xwayland, dir, out, child }, started) {
  const stop = async () => {
    await stopPid(child.pid);
    rmSync(dir, { recursive: true, force: true });
  };
  let id;
  // an XWayland window has the keyboard once the X side names it the active window; a native one
  // once the X side names none (a program started just before may still be named)
  const activate = async () => {
    await focus(title);
    if (xwayland) {
      await waitFor(`XWayland's focus on ${title}`, () => activeXWindow() === Number(id));
      return;
    }
    let checks = 0;
    await waitFor(`XWayland's focus away from X windows for ${title}`, async () => {
      if (activeXWindow() === 0) return true;
      // On a loaded machine XWayland's window manager was seen naming the program's overlay
      // active for good after the compositor had moved the keyboard to the native field; the
      // focus on an X window and back moves its name on.
      if (++checks % 40 !== 0) return false;
      sway('[shell="xwayland"] focus');
      await focus(title);
      return activeXWindow() === 0;
    });
  };
  try {
    id = await started();
    await activate();
  } catch (error) {
    // a window left running would keep the test file's process alive after its last test
    await stop();
    throw error;
  }
  return {
    title,
    id,
    text: () => (existsSync(out) ? readFileSync(out, "utf8") : ""),
    focus: activate,
    stop,
  };
}

/** Runs a command of the compositor (swaymsg). */
export function sway(...command) {
  return execFileSync("swaymsg", ["-t", "command", ...command], { encoding: "utf8" });
}

/** The window the compositor has focused: its title and whether it is an XWayland one. */
export function focused() {
  const find = (node) => {
    if (node.focused) return node;
    for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) {
      const hit = find(child);
      if (hit) return hit;
    }
    return null;
  };
  const node = find(JSON.parse(execFileSync("swaymsg", ["-t", "get_tree"], { encoding: "utf8" })));
  return node ? { title: node.name, xwayland: node.shell === "xwayland" } : null;
}

/** Gives the window of that exact title the focus and waits until the compositor says so. */
export async function focus(title) {
  await waitFor(`the focus on ${title}`, () => {
    sway(`[title="^${title}$"] focus`);
    return focused()?.title === title;
  });
}

function activeXWindow() {
  const out = execFileSync("xprop", ["-root", "_NET_ACTIVE_WINDOW"], { encoding: "utf8" });
  const hex = out.match(/0x[0-9a-f]+/i);
  return hex ? Number.parseInt(hex[0], 16) : 0;
}

/** The seat's clipboard as text ("" when it holds none). */
export function clipboardText() {
  try {
    return execFileSync("wl-paste", ["--no-newline"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return "";
  }
}

/** Another client owns the clipboard with `text` in the format `type`, until it is stopped or loses it. */
export async function ownClipboard(text, type = "text/plain;charset=utf-8") {
  const child = spawn("wl-copy", ["--foreground", "--type", type], { stdio: ["pipe", "ignore", "ignore"] });
  child.stdin.end(text);
  const types = () => {
    try {
      return execFileSync("wl-paste", ["--list-types"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    } catch {
      return "";
    }
  };
  await waitFor("the clipboard's owner", () => types().split("\n").includes(type));
  return { stop: () => stopPid(child.pid) };
}

/** Waits until the field holds exactly `text`; a field that holds more or other text fails at once. */
export async function waitForText(field, text) {
  const now = await waitFor("the text in the field", () => {
    const held = field.text();
    return held === text || (held.length > 0 && !text.startsWith(held)) ? { held } : null;
  });
  assert.equal(now.held, text);
}

/** Waits until the seat's clipboard holds `expected` again. */
export async function waitForClipboard(expected) {
  await waitFor("the user's clipboard back", () => clipboardText() === expected, { timeout: 20000 });
}

/** Remembers the focused window and inserts `text` there; answers the command's answer. */
export async function dictate(app, text) {
  const remembered = await app.call("remember_insertion_target", {});
  assert.deepEqual([remembered.ok, remembered.value], [true, true], remembered.error);
  return app.call("inject_text", { text });
}
