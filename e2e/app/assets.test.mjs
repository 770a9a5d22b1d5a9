// asset:// serves the kept recordings of the playback folder to our own pages, and nothing else.
import assert from "node:assert/strict";
import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { freshHome, startProgram } from "./harness.mjs";

// A 2 s mono 16-bit WAV of a quiet tone.
function wav(seconds = 2, rate = 16000) {
  const samples = seconds * rate;
  const b = Buffer.alloc(44 + samples * 2);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + samples * 2, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) b.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return b;
}

test("asset:// serves kept recordings with ranges, refuses everything else, and the page can play them", async () => {
  const home = freshHome();
  const playback = join(home.env.XDG_DATA_HOME, process.env.PARLUNE_IDENTIFIER, "playback");
  mkdirSync(join(playback, "sub"), { recursive: true });
  const audio = wav();
  writeFileSync(join(playback, "kept.wav"), audio);
  writeFileSync(join(playback, "sub", "nested.wav"), audio);
  writeFileSync(join(home.dir, "outside.wav"), audio);
  symlinkSync(join(home.dir, "outside.wav"), join(playback, "link.wav"));
  const url = (p) => "asset://localhost/" + encodeURIComponent(p);
  const app = await startProgram({ binary: process.env.PARLUNE_BIN, home });
  try {
    const get = (src, range) =>
      app.execAsync(
        `const [src, range, done] = arguments;
         fetch(src, range ? { headers: { Range: range } } : {})
           .then(async (r) => done({ status: r.status, range: r.headers.get("content-range"),
                                     bytes: Array.from(new Uint8Array(await r.arrayBuffer())) }),
                 (e) => done({ status: 0, failed: String(e) }));`,
        [src, range ?? null],
      );
    const kept = url(join(playback, "kept.wav"));
    const whole = await get(kept);
    assert.equal(whole.status, 200);
    assert.equal(whole.bytes.length, audio.length);
    const part = await get(kept, "bytes=8-15");
    assert.deepEqual([part.status, part.range], [206, `bytes 8-15/${audio.length}`]);
    assert.equal(Buffer.from(part.bytes).toString("latin1"), "WAVEfmt ");
    const tail = await get(kept, `bytes=${audio.length - 4}-`);
    assert.deepEqual([tail.status, tail.bytes], [206, Array.from(audio.subarray(audio.length - 4))]);
    assert.equal((await get(kept, `bytes=${audio.length}-`)).status, 416);
    for (const p of [
      join(playback, "..", "..", "..", "outside.wav"),  // ".." out of the folder
      join(playback, "link.wav"),                       // a link to a file outside
      join(playback, "sub", "nested.wav"),              // a file of a sub-folder
      join(home.dir, "outside.wav"),                    // a file outside
    ]) {
      const r = await get(url(p));
      assert.equal(r.status, 403, p);
      assert.equal(r.bytes.length, 0, p);
    }
    // The page plays a kept recording from a blob of it, and can seek in it.
    const played = await app.execAsync(
      `const [src, done] = arguments;
       fetch(src).then((r) => r.blob()).then((b) => {
         const a = new Audio();
         a.onerror = () => done({ failed: a.error.code });
         a.onloadedmetadata = () => { const duration = a.duration; a.onseeked = () => done({ duration, at: a.currentTime }); a.currentTime = 1.5; };
         a.src = URL.createObjectURL(b);
       });`,
      [kept],
    );
    assert.ok(Math.abs(played.duration - 2) < 0.05, JSON.stringify(played));
    assert.ok(Math.abs(played.at - 1.5) < 0.05, JSON.stringify(played));
  } finally {
    await app.stop();
    home.remove();
  }
});
