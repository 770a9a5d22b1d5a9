// The updater plugin in the real program: an install laid out per user, a newer release on a
// loopback HTTPS server (tools/update-fixture) signed by a key made for the run, then check,
// download_and_install with its progress channel, and the relaunch into the new version.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { test } from "node:test";

import { freshHome, startProgram, stopPid, waitFor } from "./harness.mjs";
import { windowNamed } from "./x11.mjs";

const binary = process.env.PARLUNE_BIN;
const build = process.env.PARLUNE_BUILD_DIR;
const identifier = process.env.PARLUNE_IDENTIFIER;
const LAUNCHER = '#!/bin/sh\nexec "$(dirname "$(readlink -f "$0")")/parlune-desktop" "$@"\n';

function versionFolder(dir) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "parlune"), LAUNCHER);
  chmodSync(join(dir, "parlune"), 0o755);
  copyFileSync(binary, join(dir, "parlune-desktop"));
  chmodSync(join(dir, "parlune-desktop"), 0o755);
}

// The update server over the fake backend's test CA; answers {url, caFile, stop}.
async function startFixture(dir) {
  const child = spawn("node", [join(build, "js/tools/update-fixture/cli.js"), "--dir", dir, "--stdin"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const line = await new Promise((resolve) => createInterface({ input: child.stdout }).once("line", resolve));
  return { ...JSON.parse(line), stop: () => stopPid(child.pid) };
}

test("check offers the newer release, download_and_install reports progress and the program comes back as it", async () => {
  const work = mkdtempSync(join(tmpdir(), "parlune-update-"));
  const home = freshHome();
  let fixture;
  let app;
  try {
    const root = join(home.env.XDG_DATA_HOME, identifier, "app");
    versionFolder(join(root, "versions", "0.4.33"));
    symlinkSync("versions/0.4.33", join(root, "current"));

    const name = "parlune-0.4.34-linux-x86_64.tar.gz";
    const serve = join(work, "serve");
    versionFolder(join(work, "bundle"));
    mkdirSync(serve);
    execFileSync("tar", ["-czf", join(serve, name), "-C", join(work, "bundle"), "parlune", "parlune-desktop"]);
    execFileSync("minisign", ["-G", "-W", "-p", join(work, "key.pub"), "-s", join(work, "key.sec")], { stdio: "ignore" });
    execFileSync("minisign", ["-S", "-s", join(work, "key.sec"), "-m", join(serve, name), "-x", join(work, "sig"),
      "-t", `version:0.4.34 file:${name}`], { stdio: "ignore" });
    fixture = await startFixture(serve);
    const manifest = {
      version: "0.4.34",
      notes: "Faster start",
      pub_date: "2026-12-01T10:00:00Z",
      platforms: { "linux-x86_64": { url: `${fixture.url}/${name}`, signature: readFileSync(join(work, "sig"), "utf8") } },
    };
    writeFileSync(join(serve, "latest.json"), JSON.stringify(manifest));

    app = await startProgram({
      binary: join(root, "current", "parlune"),
      args: ["parlune://auth/callback?code=once"],
      home,
      env: {
        PARLUNE_TEST_UPDATER_ENDPOINT: `${fixture.url}/latest.json`,
        PARLUNE_TEST_UPDATER_PUBKEY: Buffer.from(readFileSync(join(work, "key.pub"))).toString("base64"),
        PARLUNE_TEST_UPDATER_CA: fixture.caFile,
      },
    });
    const pid = app.pid;
    const check = await app.call("plugin:updater|check", { timeout: 15000 });
    assert.equal(check.ok, true, check.error);
    const { rid, ...handle } = check.value;
    assert.equal(typeof rid, "number");
    assert.deepEqual(handle, {
      available: true, currentVersion: "0.4.33", version: "0.4.34", date: "2026-12-01T10:00:00Z",
      body: "Faster start", rawJson: manifest,
    });

    const channel = await app.channel();
    const done = await app.call("plugin:updater|download_and_install", { onEvent: channel, rid, timeout: 120000, restartAfterInstall: false });
    assert.equal(done.ok, true, done.error);
    const events = await app.messages(channel);
    const size = statSync(join(serve, name)).size;
    assert.deepEqual(events[0], { event: "Started", data: { contentLength: size } });
    assert.deepEqual(events.at(-1), { event: "Finished" });
    const progress = events.slice(1, -1);
    assert.ok(progress.every((e) => e.event === "Progress"));
    assert.equal(progress.reduce((sum, e) => sum + e.data.chunkLength, 0), size);
    assert.equal(readlinkSync(join(root, "current")), "versions/0.4.34");
    assert.deepEqual(readdirSync(join(root, "versions")).sort(), ["0.4.33", "0.4.34"]);
    assert.deepEqual(readdirSync(join(home.env.XDG_DATA_HOME, identifier, "updates")), []);

    // Both asks of the page; the program starts once, as the new version, without the deep link.
    await app.exec(`setTimeout(() => window.__PARLUNE_BRIDGE__.post(JSON.stringify({ id: 7, cmd: "plugin:process|restart", args: {} })), 100)`);
    await waitFor("the new version to run", () => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === join(root, "versions", "0.4.34", "parlune-desktop") &&
          windowNamed("Parlune") && windowNamed("Parlune Dictation");
      } catch {
        return false;
      }
    }, { timeout: 60000 });
    const args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
    assert.equal(args[0], join(root, "versions", "0.4.34", "parlune-desktop"));
    assert.ok(args.includes("--automation"));
    assert.ok(!args.some((a) => a.toLowerCase().startsWith("parlune:")), args.join(" "));
  } finally {
    await app?.stop();
    await fixture?.stop();
    home.remove();
    rmSync(work, { recursive: true, force: true });
  }
});
