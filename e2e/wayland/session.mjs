// Helpers of the tests on a Wayland session (tests/env's headless compositor): text fields of other
// programs, native Wayland or on XWayland, the focus through the compositor's IPC, and the seat's
// clipboard through data control (wl-copy, wl-paste).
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

/**
 * A GTK text view of another program: `backend` "wayland" makes it a native Wayland client, "x11"
 * an XWayland one. `text()` is its whole buffer.
 */
export async function startField(backend, title) {
  const dir = mkdtempSync(join(tmpdir(), "parlune-wayland-field-"));
  const out = join(dir, "field.txt");
  const child = spawn(join(buildDir, "tools/paste-target/paste-target"), ["--out", out, "--title", title], {
    // GTK finds the compositor's socket by its name in the runtime folder, not by a path
    env: {
      ...process.env,
      GDK_BACKEND: backend,
      XDG_RUNTIME_DIR: dirname(process.env.WAYLAND_DISPLAY),
      WAYLAND_DISPLAY: basename(process.env.WAYLAND_DISPLAY),
    },
    stdio: "ignore",
  });
  const stop = async () => {
    await stopPid(child.pid);
    rmSync(dir, { recursive: true, force: true });
  };
  let id;
  try {
    await waitFor(`the ${backend} field's window`, () => existsSync(`${out}.window`));
    id = readFileSync(`${out}.window`, "utf8").trim();
    if ((backend === "wayland") !== (id === "wayland")) throw new Error(`the field runs on ${id}, not ${backend}`);
    await focus(title);
    // an XWayland window has the keyboard once the X side names it the active window; a native one
    // once the X side names none (a program started just before may still be named)
    if (backend === "x11") await waitFor(`XWayland's focus on ${title}`, () => activeXWindow() === Number(id));
    else {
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
    }
  } catch (error) {
    // a field left running would keep the test file's process alive after its last test
    await stop();
    throw error;
  }
  return {
    title,
    id,
    text: () => (existsSync(out) ? readFileSync(out, "utf8") : ""),
    focus: () => focus(title),
    stop,
  };
}

function sway(...command) {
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
