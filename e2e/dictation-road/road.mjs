// Helpers of the dictation road's tests and bench: the other program's text field, the keyboard,
// the virtual microphone, the clipboard and the page's local history.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { sleep, stopPid, waitFor } from "../app/harness.mjs";
import { buildDir } from "../program/harness.mjs";

/** What the virtual microphone says, and what the speech service is scripted to answer. */
export const SPOKEN = "Parlune puts these words into the other program.";
export const PUSH_TO_TALK = "CommandOrControl+Shift+Space";
export const PASTE_LAST = "CommandOrControl+Alt+V";

/** The GTK text view of another program; `text()` is its whole buffer. */
export async function startPasteTarget(dir, title = "Road paste target") {
  const out = join(dir, "field.txt");
  const child = spawn(join(buildDir, "tools/paste-target/paste-target"), ["--out", out, "--title", title], { stdio: "ignore" });
  await waitFor("the paste target's window", () => existsSync(`${out}.window`));
  const xid = readFileSync(`${out}.window`, "utf8").trim();
  return {
    title,
    xid,
    text: () => (existsSync(out) ? readFileSync(out, "utf8") : ""),
    focus() {
      execFileSync("xdotool", ["windowactivate", "--sync", xid]);
    },
    stop: () => stopPid(child.pid),
  };
}

/** Moves the first window of that exact name; a missing window is no error (it may be placed later). */
export function placeWindow(name, x, y) {
  try {
    const ids = execFileSync("xdotool", ["search", "--name", `^${name}$`], { encoding: "utf8" }).trim().split("\n");
    for (const id of ids) execFileSync("xdotool", ["windowmove", id, String(x), String(y)]);
  } catch {
    // not mapped yet
  }
}

/** The push-to-talk keys, held and released as a user does. */
export const pushToTalk = {
  down: async () => execFileSync("xdotool", ["keydown", "ctrl+shift+space"]),
  up: async () => execFileSync("xdotool", ["keyup", "space", "shift", "ctrl"]),
};

/**
 * Waits until the page holds all three shortcuts and push-to-talk takes key events (it does so
 * 650 ms after its registration, which comes before paste last's in the page's one chain).
 */
export async function useShortcutWhenArmed(app) {
  await waitFor(
    "the page's shortcuts",
    async () => {
      const answer = await app.call("plugin:global-shortcut|is_registered", { shortcut: PASTE_LAST });
      return answer.ok && answer.value === true;
    },
    { timeout: 20000, interval: 100 },
  );
  await sleep(800);
}

/** Plays a file into the sink whose monitor is the program's microphone. */
export function play(file) {
  const child = spawn("paplay", ["--device=micfeed", file], { stdio: "ignore" });
  return new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`paplay ended with ${code}`))));
  });
}

export function clipboardText() {
  try {
    return execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return "";
  }
}

/** Another client owns the clipboard with `text` (until it loses it or is stopped). */
export async function ownClipboard(text) {
  const child = spawn("xclip", ["-quiet", "-selection", "clipboard", "-i"], { stdio: ["pipe", "ignore", "ignore"] });
  child.stdin.end(text);
  await waitFor("the clipboard's owner", () => clipboardText() === text);
  return { stop: () => stopPid(child.pid) };
}

/** The page's local dictation history, every record, read from its IndexedDB. */
export function readHistory(app) {
  return app.execAsync(
    `const done = arguments[0];
     const open = indexedDB.open("parlune-desktop-dictations", 1);
     open.onerror = () => done({ error: String(open.error) });
     open.onsuccess = () => {
       const request = open.result.transaction("history", "readonly").objectStore("history").getAll();
       request.onsuccess = () => { open.result.close(); done(request.result); };
       request.onerror = () => done({ error: String(request.error) });
     };`,
  );
}


/**
 * From now on, every state and text the overlay's pill shows, in order, each change once; `seen()`
 * answers them as "state text" ("listening Speak now") without the idle pill's. Leaves the driver
 * in the main window.
 */
export async function watchOverlay(app) {
  await app.switchToLabel("overlay");
  await app.exec(`window.__pillSeen = [];
    const note = () => {
      const pill = document.querySelector(".desktop-overlay");
      if (!pill) return;
      const now = pill.className.replace(/^desktop-overlay /, "") + " " + (pill.querySelector(".overlay-text")?.textContent ?? "");
      if (window.__pillSeen.at(-1) !== now) window.__pillSeen.push(now);
    };
    window.__pillWatch?.disconnect();
    window.__pillWatch = new MutationObserver(note);
    window.__pillWatch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    note();`);
  await app.switchToLabel("main");
  return {
    async seen() {
      await app.switchToLabel("overlay");
      const seen = await app.exec(`return window.__pillSeen ?? ["the overlay's page was reloaded"];`);
      await app.switchToLabel("main");
      return seen.filter((s) => !s.startsWith("idle"));
    },
  };
}
