// A 150 MB bundle from the update server on 127.0.0.1 (tools/update-fixture over TLS with the fake
// backend's test CA): the updater's download with both signatures checked, and its check of the
// file on disk alone, each against curl fetching the same file from the same server. Then the
// install step of a bundle of the real program (scripts/bundle-tree of this build, packed as
// scripts/release-bundle packs it) against tar unpacking the same archive followed by one sync.
import { execFileSync, spawn } from "node:child_process";
import { closeSync, copyFileSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, statSync, writeFileSync, writeSync } from "node:fs";
import { randomFillSync } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { compare } from "../lib/bench.mjs";
import { buildDir } from "../lib/desktop.mjs";
import { lines, runTool, stopTree } from "../lib/process.mjs";

const BYTES = 150_000_000;
const NAME = "parlune-9.9.9-linux-x86_64.tar.gz";

const work = mkdtempSync(join(tmpdir(), "parlune-bench-updater-"));
let fixture;
try {
  const serve = join(work, "serve");
  mkdirSync(serve);
  const bundle = join(serve, NAME);
  const fd = openSync(bundle, "w");
  const block = Buffer.alloc(1 << 20);
  for (let left = BYTES; left > 0; left -= block.length) writeSync(fd, randomFillSync(block), 0, Math.min(left, block.length));
  closeSync(fd);
  execFileSync("minisign", ["-G", "-W", "-p", join(work, "key.pub"), "-s", join(work, "key.sec")], { stdio: "ignore" });
  execFileSync("minisign", ["-S", "-s", join(work, "key.sec"), "-m", bundle, "-x", join(work, "sig"), "-t", `version:9.9.9 file:${NAME}`], { stdio: "ignore" });
  const key = readFileSync(join(work, "key.pub")).toString("base64");

  fixture = spawn(process.execPath, [join(buildDir(), "js/tools/update-fixture/cli.js"), "--dir", serve], { stdio: ["ignore", "pipe", "inherit"] });
  const info = await new Promise((resolve, reject) => {
    lines(fixture.stdout, (line) => resolve(JSON.parse(line)));
    fixture.once("exit", (code) => reject(new Error(`the update fixture ended (${code})`)));
  });
  const url = `${info.url}/${NAME}`;
  writeFileSync(join(serve, "latest.json"), JSON.stringify({
    version: "9.9.9", notes: "", pub_date: "2026-12-01T10:00:00Z",
    platforms: { "linux-x86_64": { url, signature: readFileSync(join(work, "sig"), "utf8") } },
  }));
  const manifest = `${info.url}/latest.json`;
  const driver = join(buildDir(), "tests/updater/update_bench_driver");
  const updates = join(work, "updates");
  const seconds = (r) => ({ value: r.wallMs / 1000, rssKiB: r.rssKiB });
  const curl = {
    label: "curl to a file",
    before: () => rmSync(join(work, "curl.out"), { force: true }),
    run: async () => seconds(await runTool(["curl", "-sS", "--fail", "--cacert", info.caFile, "-o", join(work, "curl.out"), url])),
  };

  await compare({
    work: "update, 150 MB download with both signatures checked",
    unit: "s",
    pairs: 5,
    parlune: {
      label: "download_update",
      before: () => rmSync(updates, { recursive: true, force: true }),
      run: async () => seconds(await runTool([driver, "download", manifest, key, info.caFile, updates])),
    },
    reference: curl,
  });
  await compare({
    work: "update, 150 MB signature check of the file on disk",
    unit: "s",
    pairs: 5,
    parlune: {
      label: "hash and verify",
      run: async () => seconds(await runTool([driver, "verify", manifest, key, info.caFile, bundle])),
    },
    reference: curl,
  });

  // The install step. Both sides start from a flushed disk (the copy of the bundle and the removal
  // of the last run are synced before the clock starts) and end with what they wrote on disk.
  const stage = join(work, "stage");
  const version = execFileSync("bash", ["scripts/bundle-tree", buildDir(), stage], { encoding: "utf8" }).trim();
  const programName = `parlune-${version}-linux-x86_64.tar.gz`;
  const program = join(work, programName);
  execFileSync("tar", ["--sort=name", "--owner=0", "--group=0", "--numeric-owner", "-C", stage, "-czf", program, "parlune", "parlune-desktop", "parlune-desktop-entry"]);
  const unpackedMB = ["parlune", "parlune-desktop", "parlune-desktop-entry"].reduce((sum, f) => sum + statSync(join(stage, f)).size, 0) / 1e6;
  execFileSync("minisign", ["-S", "-s", join(work, "key.sec"), "-m", program, "-x", join(work, "program.sig"), "-t", `version:${version} file:${programName}`], { stdio: "ignore" });
  const endpoint = "https://127.0.0.1/latest.json";
  const programManifest = join(work, "program.json");
  writeFileSync(programManifest, JSON.stringify({
    version, notes: "", pub_date: "2026-12-01T10:00:00Z",
    platforms: { "linux-x86_64": { url: `https://127.0.0.1/${programName}`, signature: readFileSync(join(work, "program.sig"), "utf8") } },
  }));
  const installRoot = join(work, "app");
  const tarOut = join(work, "tar-out");
  await compare({
    work: `update, install step of the program's bundle (${(statSync(program).size / 1e6).toFixed(1)} MB, ${unpackedMB.toFixed(1)} MB unpacked)`,
    unit: "s",
    pairs: 10,
    parlune: {
      label: "install_update",
      before: () => {
        rmSync(installRoot, { recursive: true, force: true });
        rmSync(updates, { recursive: true, force: true });
        mkdirSync(installRoot, { mode: 0o755 });
        mkdirSync(updates, { mode: 0o700 });
        copyFileSync(program, join(updates, programName));
        execFileSync("sync");
      },
      run: async () => seconds(await runTool([driver, "install", programManifest, endpoint, key, join(updates, programName), installRoot])),
    },
    reference: {
      label: "tar -xzf, then sync",
      before: () => {
        rmSync(tarOut, { recursive: true, force: true });
        mkdirSync(tarOut);
        execFileSync("sync");
      },
      run: async () => seconds(await runTool(["sh", "-c", 'tar -xzf "$1" -C "$2" && sync', "sh", program, tarOut])),
    },
  });
} finally {
  if (fixture) await stopTree(fixture.pid);
  rmSync(work, { recursive: true, force: true });
}
