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
 * A GTK text view of another program (tools/paste-target), focused. `waitFor(expected, from,
 * ceilingMs)` answers the nanosecond stamp at which the whole buffer first equalled `expected`,
 * and throws with what the field held when the ceiling passed.
 */
export async function startTextField(title = "Bench text field") {
  const dir = mkdtempSync(join(tmpdir(), "parlune-bench-field-"));
  const out = join(dir, "field.txt");
  const child = spawn(join(buildDir(), "tools/paste-target/paste-target"), ["--out", out, "--title", title], { stdio: "ignore" });
  for (let i = 0; !existsSync(`${out}.window`) || readFileSync(`${out}.window`, "utf8").trim() === ""; i++) {
    if (i > 400) throw new Error("the text field's window did not show");
    await sleep(25);
  }
  const xid = readFileSync(`${out}.window`, "utf8").trim();
  const text = () => {
    try {
      return readFileSync(out, "utf8");
    } catch {
      return "";
    }
  };
  // every rename of the field's file (one per change) is a moment to look
  let wake = () => {};
  const watcher = watch(dir, () => wake());
  return {
    xid,
    text,
    focus() {
      execFileSync("xdotool", ["windowactivate", "--sync", xid], { stdio: "ignore" });
    },
    async waitFor(expected, ceilingMs = 5000) {
      const end = Date.now() + ceilingMs;
      for (;;) {
        const seen = nowNs();
        if (text() === expected) return seen;
        if (Date.now() > end) throw new Error(`the text did not arrive; the field holds ${JSON.stringify(text().slice(-80))}`);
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
    async stop() {
      watcher.close();
      await stopTree(child.pid);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
