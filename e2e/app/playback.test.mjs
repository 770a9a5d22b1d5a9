// A meeting recording kept for playback: retained from the recovery folder into the playback folder,
// read by the page through asset:// and played, with seeking, by the web view's media player. This
// engine's media player does not load asset:// addresses itself, so the page plays the file from a
// blob of what asset:// served.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { freshHome, startProgram, waitFor } from "./harness.mjs";

// A sine tone in the meeting format (16 kHz, mono, 16-bit PCM).
function meetingWav(path, seconds) {
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}:sample_rate=16000`,
    "-ac", "1", "-c:a", "pcm_s16le", path]);
}

// Streams playing on the suite's sound server.
const playingStreams = () =>
  execFileSync("pactl", ["list", "short", "sink-inputs"], { encoding: "utf8" }).split("\n").filter((l) => l.trim()).length;

test("kept recordings, WAV and AAC, play in the page from asset:// and can seek", async () => {
  const home = freshHome();
  const recovery = join(home.env.XDG_DATA_HOME, process.env.PARLUNE_IDENTIFIER, "meeting-recovery");
  mkdirSync(recovery, { recursive: true });
  meetingWav(join(recovery, "short.wav"), 3);   // small enough to keep as it is
  meetingWav(join(recovery, "long.wav"), 200);  // over 6 MiB: the upload's AAC file is kept instead
  const app = await startProgram({ binary: process.env.PARLUNE_BIN, home });
  try {
    const prepared = await app.call("prepare_meeting_upload", { path: join(recovery, "long.wav") });
    assert.deepEqual([prepared.ok, prepared.value?.extension], [true, "mp4"], prepared.error);

    const cases = [
      // [recording, transcription id as the page may write it, kept extension, duration, spots sought
      // one after another while it plays]
      ["short.wav", "6F9619FF-8B86-4011-B42D-00C04FC964FF", "wav", 3, [1.5, 0.5, 1.8]],
      ["long.wav", "{0e8c1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b}", "mp4", 200, [150, 60]],
    ];
    for (const [recording, id, extension, duration, spots] of cases) {
      const kept = await app.call("retain_meeting_audio", { path: join(recovery, recording), transcriptionId: id });
      assert.equal(kept.ok, true, kept.error);
      const canonical = id.replace(/[{}]/g, "").toLowerCase();
      assert.equal(kept.value, join(home.env.XDG_DATA_HOME, process.env.PARLUNE_IDENTIFIER, "playback", `${canonical}.${extension}`));
      assert.ok(statSync(kept.value).size > 1024);
      assert.equal((await app.call("playback_audio_exists", { path: kept.value })).value, true);

      const loaded = await app.execAsync(
        `const [path, done] = arguments;
         const a = window.__kept = new Audio();
         a.onerror = () => done({ failed: a.error && a.error.code });
         a.onloadedmetadata = () => done({ duration: a.duration });
         fetch("asset://localhost/" + encodeURIComponent(path))
           .then((r) => (r.ok ? r.blob() : Promise.reject(new Error("status " + r.status))))
           .then((b) => { a.src = URL.createObjectURL(b); }, (e) => done({ failed: String(e) }));`,
        [kept.value],
      );
      assert.ok(Math.abs(loaded.duration - duration) < 0.1, `${extension}: ${JSON.stringify(loaded)}`);

      // Playback starts from a click, as a user starts it.
      await app.exec(
        `const b = document.createElement("button");
         b.id = "play-kept";
         b.style = "position:fixed;left:0;top:0;width:200px;height:60px;z-index:9999";
         b.onclick = () => window.__kept.play();
         document.body.appendChild(b);`,
      );
      const button = await app.wd("POST", "/element", { using: "css selector", value: "#play-kept" });
      await app.wd("POST", `/element/${Object.values(button)[0]}/click`, {});
      const now = () => app.exec(`return window.__kept.currentTime;`);
      // waits up to the hang ceiling: a busy machine can hold the web view's media pipeline back for long
      await waitFor(`${extension} to play`, async () => (await now()) > 0.3, { timeout: 120000 });
      // The sound goes to the sound server, not to a silent stand-in sink.
      await waitFor(`${extension} on the sound server`, () => playingStreams() > 0);

      // Each seek flushes the media player's sound stream and starts it again; the position must
      // run on from the spot, and the recording play to the next spot or its end.
      for (const seekTo of spots) {
        const seeked = await app.execAsync(
          `const [to, done] = arguments;
           const a = window.__kept;
           const asked = performance.now();
           a.onseeked = () => done({ at: a.currentTime, paused: a.paused, since: (performance.now() - asked) / 1000 });
           a.currentTime = to;`,
          [seekTo],
        );
        // It plays on while the seek is being answered, and the position counts what the sound
        // server holds: right after the seek it may be past the spot by as much as the answer took
        // and the server's latency (PipeWire's pulse service: 130-150 ms).
        assert.ok(seeked.at > seekTo - 0.1 && seeked.at < seekTo + seeked.since + 0.25, `${extension}: ${JSON.stringify(seeked)}`);
        assert.equal(seeked.paused, false);
        await waitFor(`${extension} to play on after the seek to ${seekTo}`, async () => (await now()) > seekTo + 0.3, { timeout: 120000 });
      }
      await app.exec(`window.__kept.pause(); document.getElementById("play-kept").remove();`);

      assert.deepEqual((await app.call("delete_playback_audio", { path: kept.value })).value, null);
      assert.equal((await app.call("playback_audio_exists", { path: kept.value })).value, false);
    }
  } finally {
    await app.stop();
    home.remove();
  }
});
