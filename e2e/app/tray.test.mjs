// The notification-area icon of the running program, seen from the test tray host on the session bus.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";

import { alive, childrenOf, freshHome, launch, sleep, startProgram, waitFor } from "./harness.mjs";
import { run } from "./x11.mjs";

const binary = process.env.PARLUNE_BIN;
const hostDir = join(import.meta.dirname, "../../tools/tray_host");
const python = "/usr/bin/python3";

// The test tray host; `entry()` answers the program's registered item once the host has seen it.
function startHost() {
  const child = spawn(python, [join(hostDir, "sni_host.py")], { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  const exited = new Promise((r) => child.on("exit", r));
  return {
    ready: () => out.includes("watcher ready"),
    entry: () => /^item (\S+) id=parlune-tray/m.exec(out)?.[1],
    stop: async () => {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

// The item's menu as the host reads it now: [[id, shown text], ...] in menu order.
function menuOf(entry) {
  const script = `import sys, json, dbus; sys.path.insert(0, sys.argv[1]); import sni_host
item = sni_host.Item(dbus.SessionBus(), sys.argv[2])
if sys.argv[3] == "menu": print(json.dumps([[i, l] for i, l, _ in item.menu_entries()]))
else: item.click(int(sys.argv[3]))`;
  return { read: () => JSON.parse(run(python, ["-c", script, hostDir, entry, "menu"])), click: (id) => run(python, ["-c", script, hostDir, entry, String(id)]) };
}

const labels = (menu) => menu.map(([, text]) => text);

test("the menu shows its four items in order and Quit ends the program with 0", async () => {
  const host = startHost();
  const home = freshHome();
  let program;
  try {
    await waitFor("the tray host", host.ready);
    program = launch(binary, [], home.env);
    const entry = await waitFor("the program's tray item", host.entry, { timeout: 20000 });
    const menu = menuOf(entry);
    const items = menu.read();
    assert.deepEqual(labels(items), ["Start hands-free dictation", "Open Parlune", "Show microphone icon", "Quit Parlune"]);
    const helpers = childrenOf(program.pid);
    menu.click(items[3][0]);
    const { code } = await Promise.race([program.exited, sleep(15000).then(() => ({ code: "still running" }))]);
    assert.equal(code, 0);
    // The web view's helper processes end after the program; they still write into its folders.
    await waitFor("the program's helper processes to end", () => !helpers.some(alive), { timeout: 30000 });
  } finally {
    await program?.stop();
    await host.stop();
    home.remove();
  }
});

test("without a tray host the program runs; its labels follow set_tray_labels once a host appears", async () => {
  const app = await startProgram({ binary });
  let host;
  try {
    const answer = await app.call("set_tray_labels", {
      labels: { open: "Öffnen_1", showOverlay: "Mikrofon zeigen", quit: "Beenden", tooltip: "Parlune (de)" },
    });
    assert.deepEqual([answer.ok, answer.value], [true, null]);
    assert.equal((await app.call("set_tray_hands_free", { label: "Freihändig" })).ok, true);
    const missing = await app.call("set_tray_labels", { labels: { open: "a", showOverlay: "b", quit: "c" } });
    assert.equal(missing.error, "invalid args `labels` for command `set_tray_labels`: missing field `tooltip`");

    host = startHost();
    const entry = await waitFor("the program's tray item", host.entry, { timeout: 20000 });
    assert.deepEqual(labels(menuOf(entry).read()), ["Freihändig", "Öffnen_1", "Mikrofon zeigen", "Beenden"]);
  } finally {
    await host?.stop();
    await app.stop();
    app.home.remove();
  }
});
