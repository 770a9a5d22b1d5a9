// A 150 MB bundle from the update server on 127.0.0.1 (tools/update-fixture over TLS with the fake
// backend's test CA): the updater's download with both signatures checked, and its check of the
// file on disk alone, each against curl fetching the same file from the same server.
import { execFileSync, spawn } from "node:child_process";
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from "node:fs";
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
} finally {
  if (fixture) await stopTree(fixture.pid);
  rmSync(work, { recursive: true, force: true });
}
