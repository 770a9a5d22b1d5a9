// Both windows share one origin and one persistent storage.
import assert from "node:assert/strict";
import { test } from "node:test";

import { childrenOf, freshHome, running, startProgram, waitFor } from "./harness.mjs";

const binary = process.env.PARLUNE_BIN;

test("localStorage and IndexedDB written in one run are read in the next", async () => {
  const home = freshHome();
  try {
    let app = await startProgram({ binary, home });
    await app.execAsync(`
      const done = arguments[0];
      localStorage.setItem("kept", "value from the first run");
      const open = indexedDB.open("keep", 1);
      open.onupgradeneeded = () => open.result.createObjectStore("kv");
      open.onsuccess = () => {
        const tx = open.result.transaction("kv", "readwrite");
        tx.objectStore("kv").put({ n: 42 }, "answer");
        tx.oncomplete = () => done(true);
      };`);
    await app.stop();
    app = await startProgram({ binary, home });
    try {
      assert.equal(await app.exec(`return localStorage.getItem("kept")`), "value from the first run");
      const stored = await app.execAsync(`
        const done = arguments[0];
        const open = indexedDB.open("keep", 1);
        open.onsuccess = () => {
          const get = open.result.transaction("kv").objectStore("kv").get("answer");
          get.onsuccess = () => done(get.result);
        };
        open.onerror = () => done("open failed");`);
      assert.deepEqual(stored, { n: 42 });
    } finally {
      await app.stop();
    }
  } finally {
    home.remove();
  }
});

test("storage written just before SIGTERM is there at the next start; no web view helper outlives the program", async () => {
  const home = freshHome();
  try {
    let app = await startProgram({ binary, home });
    const pid = app.pid;
    const helpers = childrenOf(pid);
    assert.ok(helpers.length >= 2, `the web view's page and network processes: ${helpers}`);
    // a write the web view keeps for a while before it is on disk, then the end at once
    await app.exec(`localStorage.setItem("bulk", "x".repeat(500000)); localStorage.setItem("last", "written just before the end");`);
    process.kill(pid, "SIGTERM");
    await waitFor("the program to end", () => !running(pid), { timeout: 60000 });
    assert.deepEqual(helpers.filter(running), [], "web view helpers still running after the program ended");
    await app.stop();
    app = await startProgram({ binary, home });
    try {
      assert.equal(await app.exec(`return localStorage.getItem("last")`), "written just before the end");
      assert.equal(await app.exec(`return localStorage.getItem("bulk").length`), 500000);
    } finally {
      await app.stop();
    }
  } finally {
    home.remove();
  }
});

test("a storage write in main fires a storage event in the overlay", async () => {
  const app = await startProgram({ binary });
  try {
    await app.switchToLabel("overlay");
    await app.exec(`
      window.storageSeen = [];
      window.addEventListener("storage", (e) => window.storageSeen.push([e.key, e.newValue]));`);
    await app.switchToLabel("main");
    assert.equal(await app.exec(`return location.origin`), "app://localhost");
    await app.exec(`localStorage.setItem("shared", "written in main")`);
    await app.switchToLabel("overlay");
    const seen = await waitFor("the storage event", async () => {
      const s = await app.exec(`return window.storageSeen`);
      return s.length > 0 && s;
    });
    assert.deepEqual(seen, [["shared", "written in main"]]);
  } finally {
    await app.stop();
    app.home.remove();
  }
});
