// Upload of a 200 MB file over TLS to the upload test peers (tools/upload-rigs/rig.mjs) on
// 127.0.0.1, each followed by the completion POST: the program's signed PUT against curl -T of the
// same file to the same address, and its tus upload (6 MiB chunks through the rig's proxy into
// @tus/file-store) against tus-js-client with the same chunk size on the same path.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, openSync, closeSync, rmSync, writeSync } from "node:fs";
import { randomFillSync } from "node:crypto";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { compare } from "../lib/bench.mjs";
import { buildDir } from "../lib/desktop.mjs";
import { lines, runTool, stopTree } from "../lib/process.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "../..");
const BYTES = 200_000_000;
const CHUNK = 6_291_456;
const TOKEN = "bench-signature";

const work = mkdtempSync(join(tmpdir(), "parlune-bench-upload-"));
let rig;
try {
  const cert = join(work, "cert.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", join(work, "key.pem"), "-out", cert, "-days", "2", "-subj", "/CN=localhost",
    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"], { stdio: "ignore" });
  mkdirSync(join(work, "store"));
  const recovery = join(work, "meeting-recovery");
  mkdirSync(recovery);
  const file = join(recovery, "bench.wav");
  const fd = openSync(file, "w");
  const block = Buffer.alloc(1 << 20);
  for (let left = BYTES; left > 0; left -= block.length) writeSync(fd, randomFillSync(block), 0, Math.min(left, block.length));
  closeSync(fd);

  rig = spawn(process.execPath, [join(root, "tools/upload-rigs/rig.mjs"), "--cert", cert, "--key", join(work, "key.pem"), "--store", join(work, "store"), "--token", TOKEN], { cwd: root, stdio: ["ignore", "pipe", "inherit"] });
  const ports = await new Promise((resolve, reject) => {
    lines(rig.stdout, (line) => resolve(JSON.parse(line)));
    rig.once("exit", (code) => reject(new Error(`the upload rig ended (${code})`)));
  });
  const reset = () => fetch(`http://127.0.0.1:${ports.control}/reset`, { method: "POST", body: "{}" }).then((r) => r.text());
  const backend = `https://localhost:${ports.backend}`;
  const completion = `${backend}/functions/v1/submit-transcription`;
  const seconds = (r) => ({ value: r.wallMs / 1000, rssKiB: r.rssKiB });
  const driver = (mode) => ({
    label: mode === "put" ? "signed PUT" : "tus, 6 MiB chunks",
    before: reset,
    run: async () =>
      seconds(await runTool([join(buildDir(), "tests/audio_upload/upload_bench_driver"), recovery, file, String(ports.backend), String(ports.storage), cert, mode, TOKEN])),
  });

  await compare({
    work: "upload, 200 MB signed PUT",
    unit: "s",
    pairs: 5,
    parlune: driver("put"),
    reference: {
      label: "curl -T",
      before: reset,
      run: async () =>
        seconds(
          await runTool(["curl", "-sS", "--fail", "--cacert", cert, "-o", "/dev/null",
            "-T", file, "-H", "Content-Type: audio/wav", `${backend}/storage/v1/object/upload/sign/transcription-audio/bench.wav?token=t`,
            "--next", "-sS", "--fail", "--cacert", cert, "-o", "/dev/null",
            "-H", "Content-Type: application/json", "-H", "x-parlune-job-token: bench", "--data", '{"jobId":"bench"}', completion]),
        ),
    },
  });
  await compare({
    work: "upload, 200 MB tus",
    unit: "s",
    pairs: 5,
    parlune: driver("tus"),
    reference: {
      label: "tus-js-client, 6 MiB chunks",
      before: reset,
      run: async () =>
        seconds(
          await runTool([process.execPath, join(here, "tus_client.mjs"), file, `https://127.0.0.1:${ports.storage}/storage/v1/upload/resumable`, TOKEN, String(CHUNK), "bench/bench.wav", completion], {
            env: { ...process.env, NODE_EXTRA_CA_CERTS: cert },
          }),
        ),
    },
  });
} finally {
  if (rig) await stopTree(rig.pid);
  rmSync(work, { recursive: true, force: true });
}
