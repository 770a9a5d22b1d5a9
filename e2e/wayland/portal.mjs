// The stand-in for the desktop's portal (tools/portal-stand-in) on the test desktop's session bus:
// started for a test with the interfaces and answers it asks for, stopped by its process id. It
// records what it was asked and fires a bound shortcut's Activated and Deactivated on command, or
// takes the shortcut back.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { stopPid, waitFor } from "../app/harness.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "../..");
const standIn = join(root, "tools/portal-stand-in/portal-stand-in.py");

function nameOwned() {
  try {
    const out = execFileSync(
      "gdbus",
      ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
        "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.portal.Desktop"],
      { encoding: "utf8" },
    );
    return out.includes("true");
  } catch {
    return false;
  }
}

/**
 * Starts the stand-in portal. `interfaces`: "global-shortcuts", "remote-desktop" or both (comma
 * separated); `flags`: "--refuse-shortcuts", "--decline-remote-desktop", "--forward-keys" (the keys
 * its remote-desktop keyboard gets reach the compositor's focused window through wtype).
 */
export async function startPortal({ interfaces = "global-shortcuts,remote-desktop", flags = [] } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "parlune-portal-"));
  const record = join(dir, "calls.jsonl");
  const ready = join(dir, "ready");
  const child = spawn("/usr/bin/python3", [standIn, "--record", record, "--ready", ready, "--interfaces", interfaces, ...flags], {
    // wtype finds the compositor's socket by its name in the runtime folder
    env: {
      ...process.env,
      XDG_RUNTIME_DIR: dirname(process.env.WAYLAND_DISPLAY),
      WAYLAND_DISPLAY: basename(process.env.WAYLAND_DISPLAY),
    },
    stdio: ["ignore", "ignore", "inherit"],
  });
  await waitFor("the stand-in portal on the session bus", () => existsSync(ready));
  const calls = () =>
    existsSync(record)
      ? readFileSync(record, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line))
      : [];
  const fire = (method, shortcut) => {
    const out = execFileSync(
      "gdbus",
      ["call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path", "/org/parlune/test/PortalStandIn",
        "--method", `org.parlune.test.PortalStandIn.${method}`, shortcut],
      { encoding: "utf8" },
    );
    // gdbus writes "(uint32 1,)"
    return Number(out.match(/uint32 (\d+)/)[1]);
  };
  return {
    /** Every call it was asked, in order: {interface, method, args, sender}. */
    calls,
    /** The calls of one method (of one interface, when given). */
    callsOf: (method, iface) => calls().filter((c) => c.method === method && (!iface || c.interface === iface)),
    /** Fires Activated for the bound shortcut; answers how many sessions it went to. */
    activate: (shortcut) => fire("Activate", shortcut),
    deactivate: (shortcut) => fire("Deactivate", shortcut),
    /** Closes the sessions that hold the shortcut, as a desktop taking it back does (Session.Closed). */
    closeSession: (shortcut) => fire("CloseSession", shortcut),
    /** Drops the shortcut from its sessions' lists, as the desktop's settings do (ShortcutsChanged). */
    removeShortcut: (shortcut) => fire("RemoveShortcut", shortcut),
    async stop() {
      await stopPid(child.pid);
      await waitFor("the portal's name given up", () => !nameOwned());
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** The keysyms and states the remote-desktop keyboard was sent, in order: [[keysym, state], ...]. */
export function keysSent(portal) {
  return portal.callsOf("NotifyKeyboardKeysym").map((c) => [c.args[2], c.args[3]]);
}
