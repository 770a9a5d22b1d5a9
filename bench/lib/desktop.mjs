// The desktop side of a bench (under the private desktop scripts/bench starts): one long-lived XTest
// key sender, and another program's text field whose text arrivals are stamped as they happen.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, watch } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { nowNs, sleep } from "./bench.mjs";
import { startDriver, stopTree } from "./process.mjs";

export const buildDir = () => {
  const dir = process.env.PARLUNE_BUILD_DIR;
  if (!dir) throw new Error("PARLUNE_BUILD_DIR names the build the bench uses (scripts/bench sets it)");
  return dir;
};

/**
 * The key sender (bench/lib/key_sender.c). `down`, `up` and `tap` take X keysym names and answer the
 * CLOCK_MONOTONIC nanoseconds (BigInt) just before the first event went to the X server.
 */
export async function startKeySender() {
  const sender = startDriver([join(buildDir(), "bench/bench-key-sender")]);
  const send = async (verb, keys) => BigInt(await sender.ask(`${verb} ${keys.join(" ")}`));
  return {
    down: (...keys) => send("down", keys),
    up: (...keys) => send("up", keys),
    tap: (...keys) => send("tap", keys),
    stop: () => sender.stop(),
  };
}

/**
 * Watches the file `out` (in the folder `dir`) that another program writes what it received to.
 * `waitFor(expected, ceilingMs)` answers the nanosecond stamp at which the whole file first equalled
 * `expected`, and throws with what it held when the ceiling passed.
 */
function watchedText(dir, out) {
  const text = () => {
    try {
      return readFileSync(out, "utf8");
    } catch {
      return "";
    }
  };
  // every change of the folder (a rename or a write) is a moment to look
  let wake = () => {};
  const watcher = watch(dir, () => wake());
  return {
    text,
    async waitFor(expected, ceilingMs = 5000) {
      const end = Date.now() + ceilingMs;
      for (;;) {
        const seen = nowNs();
        if (text() === expected) return seen;
        if (Date.now() > end) throw new Error(`the text did not arrive; the target holds ${JSON.stringify(text().slice(-80))}`);
        // a change wakes the wait at once; the poll only covers a missed notification
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, 20);
          wake = () => {
            clearTimeout(timer);
            resolve();
          };
        });
      }
    },
    close: () => watcher.close(),
  };
}

const activate = (xid) => execFileSync("xdotool", ["windowactivate", "--sync", xid], { stdio: "ignore" });

/**
 * A GTK text view of another program (tools/paste-target), focused. `waitFor(expected, ceilingMs)`
 * answers the nanosecond stamp at which the whole buffer first equalled `expected`. `env` is its
 * environment (a native Wayland field: GDK_BACKEND=wayland), `focus` how it gets the focus.
 */
export async function startTextField(title = "Bench text field", { env, focus } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "parlune-bench-field-"));
  const out = join(dir, "field.txt");
  const child = spawn(join(buildDir(), "tools/paste-target/paste-target"), ["--out", out, "--title", title], {
    stdio: "ignore",
    env: env ?? process.env,
  });
  for (let i = 0; !existsSync(`${out}.window`) || readFileSync(`${out}.window`, "utf8").trim() === ""; i++) {
    if (i > 400) throw new Error("the text field's window did not show");
    await sleep(25);
  }
  const xid = readFileSync(`${out}.window`, "utf8").trim();
  const watched = watchedText(dir, out);
  return {
    xid,
    kind: "gtk",
    text: watched.text,
    focus: focus ?? (() => activate(xid)),
    waitFor: watched.waitFor,
    async stop() {
      watched.close();
      await stopTree(child.pid);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * A terminal window (`xterm`, or `xfce4-terminal`, a VTE terminal) whose shell writes every byte it
 * receives to a file, raw, so that a paste or typed text arrives there exactly; the same surface as
 * `startTextField`.
 */
export async function startTerminal(program) {
  const dir = mkdtempSync(join(tmpdir(), `parlune-bench-${program}-`));
  const out = join(dir, "received");
  const shell = `stty raw -echo; exec cat > '${out}'`;
  const argv = program === "xterm" ? ["xterm", "-u8", "-e", "sh", "-c", shell] : [program, "--disable-server", "-x", "sh", "-c", shell];
  const child = spawn("env", ["LANG=C.UTF-8", ...argv], { stdio: "ignore" });
  let xid = "";
  for (let i = 0; !existsSync(out) || xid === ""; i++) {
    if (i > 800) throw new Error(`the ${program} window did not show`);
    await sleep(25);
    if (existsSync(out)) {
      try {
        xid = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(child.pid)], { encoding: "utf8" }).trim().split("\n")[0] ?? "";
      } catch {
        xid = "";
      }
    }
  }
  const watched = watchedText(dir, out);
  return {
    xid,
    kind: program,
    text: watched.text,
    focus: () => activate(xid),
    waitFor: watched.waitFor,
    async stop() {
      watched.close();
      await stopTree(child.pid);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * foot, the native Wayland terminal, on the compositor named by `env`, whose shell writes every
 * byte it receives to a file, raw but with the terminal's Enter read as a newline; the same surface
 * as `startTextField`, focused through `focus` (its title is `title`).
 */
export async function startFoot(title, { env, focus }) {
  const dir = mkdtempSync(join(tmpdir(), "parlune-bench-foot-"));
  const out = join(dir, "received");
  const shell = `stty raw -echo icrnl; exec cat > '${out}'`;
  const child = spawn("foot", ["--title", title, "sh", "-c", shell], { env, stdio: "ignore" });
  for (let i = 0; !existsSync(out); i++) {
    if (i > 800) throw new Error("foot's shell did not start");
    await sleep(25);
  }
  const watched = watchedText(dir, out);
  return {
    kind: "foot",
    text: watched.text,
    focus,
    waitFor: watched.waitFor,
    async stop() {
      watched.close();
      await stopTree(child.pid);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
