// The program's audio commands through the bridge: staging an imported file, the sound server's
// devices, a meeting recording from start to its mix, and a quit that waits for the mix.
import assert from "node:assert/strict";
import { createHash, randomBytes, randomUUID } from "node:crypto";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { sleep, startProgram, waitFor } from "./harness.mjs";

const binary = process.env.PARLUNE_BIN;
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// Gone or a zombie: the process has ended either way.
function ended(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].startsWith("Z");
  } catch {
    return true;
  }
}

// Every file below `dir` whose name satisfies `pick`.
function findFiles(dir, pick) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true })
    .map((name) => join(dir, String(name)))
    .filter((p) => pick(p) && statSync(p).isFile());
}

let app;
before(async () => {
  app = await startProgram({ binary });
});
after(async () => {
  await app?.stop();
  app?.home.remove();
});

test("a file staged in chunks through the bridge is an exact copy; a chunk at the wrong offset is refused", async () => {
  const source = randomBytes(300_001);
  const begun = await app.call("begin_audio_import", { extension: "WAV" });
  assert.equal(begun.ok, true, begun.error);
  const id = begun.value;
  for (let offset = 0; offset < source.length; offset += 65_536) {
    const data = source.subarray(offset, offset + 65_536).toString("base64");
    const r = await app.call("append_audio_import_chunk", { id, offset, data });
    assert.equal(r.ok, true, r.error);
  }
  const skipped = await app.call("append_audio_import_chunk", { id, offset: source.length + 5, data: "AAAA" });
  assert.equal(skipped.ok, false);
  const [staged] = findFiles(app.home.dir, (p) => p.endsWith(join(id, "source.wav")));
  assert.ok(staged, "the staged copy exists");
  assert.equal(sha256(readFileSync(staged)), sha256(source));
  assert.equal((await app.call("discard_audio_import", { id })).ok, true);
  assert.equal(existsSync(staged), false);
});

test("the sound server's virtual devices are listed with their defaults", async () => {
  const r = await app.call("list_audio_devices");
  assert.equal(r.ok, true, r.error);
  const names = (list) => list.map((d) => [d.name, d.isDefault]);
  assert.deepEqual(
    names(r.value.microphones).filter(([n]) => n === "FakeMic"),
    [["FakeMic", true]],
  );
  assert.deepEqual(
    names(r.value.outputs).filter(([n]) => n === "Speaker"),
    [["Speaker", true]],
  );
});

test("a meeting recording started and stopped through the bridge leaves its mix", async () => {
  const started = await app.call("start_meeting_capture", { userId: randomUUID() });
  assert.equal(started.ok, true, started.error);
  assert.equal(started.value.microphoneName, "FakeMic");
  await sleep(1500);
  const stopped = await app.call("stop_meeting_capture");
  assert.equal(stopped.ok, true, stopped.error);
  assert.ok(existsSync(stopped.value.path), `${stopped.value.path} exists`);
  assert.ok(stopped.value.durationSeconds > 0.5, `duration ${stopped.value.durationSeconds}`);
  assert.equal((await app.call("stop_meeting_capture")).ok, false);
});

test("quitting during a recording ends the program only once the mix is written", async () => {
  const started = await app.call("start_meeting_capture", { userId: randomUUID() });
  assert.equal(started.ok, true, started.error);
  const { id } = started.value;
  await sleep(1000);
  const sidecars = findFiles(app.home.dir, (p) => p.endsWith(".json") && p.includes(id));
  assert.equal(sidecars.length, 1);
  const { outputPath } = JSON.parse(readFileSync(sidecars[0], "utf8"));
  assert.equal(existsSync(outputPath), false);
  const pid = app.pid;
  process.kill(pid, "SIGTERM");
  await waitFor("the program to end", () => ended(pid), { timeout: 30000 });
  assert.ok(existsSync(outputPath), `${outputPath} exists when the program has ended`);
  assert.ok(statSync(outputPath).size > 44);
});
