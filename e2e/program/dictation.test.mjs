// Dictation's recording in the real program: WebKitGTK on Debian 12 cannot record WebM/Opus with
// its own media recorder, so the page records through its worklet + WebCodecs recorder, whose
// worklet comes from the program's embedded assets. A sentence played into the virtual microphone
// reaches the fake speech service as WebM slices; what the service saved is valid mono Opus of
// about the held length and matches the spoken sentence.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep, waitFor } from "../app/harness.mjs";
import { buildDir, click, programHome, signInWithStoredSession, startFakes, startRealProgram, stopProgramRun } from "./harness.mjs";

const { compareAlignedRecordings, decodedSeconds } = await import(join(buildDir, "js/tests/support/audio_compare.js"));
const { DICTATION_PHRASE, OTHER_PHRASE, speechWav } = await import(join(buildDir, "js/tests/support/speech.js"));

let fakes;
let home;
let app;
let dir;
let wav;
let otherWav;
let session;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "parlune-program-dictation-"));
  wav = speechWav(dir, "speech", DICTATION_PHRASE);
  otherWav = speechWav(dir, "other", OTHER_PHRASE);
  fakes = await startFakes();
  home = programHome();
  app = await startRealProgram(home);
  session = await signInWithStoredSession(app, fakes);
});

after(async () => {
  await stopProgramRun({ app, home, fakes });
  rmSync(dir, { recursive: true, force: true });
});

function play(file) {
  const child = spawn("paplay", ["--device=micfeed", file], { stdio: "ignore" });
  return new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`paplay ended with ${code}`))));
  });
}

/** The sound server's recording streams (the microphone's users). */
function recordingStreams() {
  return execFileSync("pactl", ["list", "short", "source-outputs"]).toString().trim().split("\n").filter(Boolean).length;
}

function probe(file) {
  const out = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_format", "-show_streams", "-of", "json", file]).toString());
  const audio = out.streams.find((s) => s.codec_type === "audio");
  return { format: out.format.format_name, writer: out.format.tags?.encoder ?? "", codec: audio.codec_name, channels: audio.channels, rate: Number(audio.sample_rate) };
}

describe("dictation in the real program", () => {
  it("the engine has no WebM/Opus recorder, and the capture worklet is served from the embedded assets", async () => {
    assert.equal(await app.exec(`return typeof MediaRecorder !== "undefined" && MediaRecorder.isTypeSupported("audio/webm;codecs=opus");`), false);
    const [worklet] = readdirSync(join(buildDir, "frontend-dist/assets")).filter((f) => /^pcmCapture\.worklet-.*\.js$/.test(f));
    assert.ok(worklet, "the front end's build has the worklet as a file of its own");
    const served = await app.execAsync(
      `const done = arguments[1];
       fetch(arguments[0]).then(async (r) => done({ status: r.status, body: await r.text() }), (e) => done({ error: String(e) }));`,
      [`app://localhost/assets/${worklet}`],
    );
    assert.equal(served.status, 200);
    assert.equal(served.body, readFileSync(join(buildDir, "frontend-dist/assets", worklet), "utf8"));
  });

  it("a spoken sentence goes to the speech service as WebM/Opus slices and comes back as text", async (t) => {
    const before = (await fakes.stt("connections")).length;
    const streamsBefore = recordingStreams();
    const started = await app.execAsync(
      `const done = arguments[0];
       window.__PARLUNE_TEST_DICTATION__.start().then(done, (e) => done({ error: String(e) }));`,
    );
    assert.equal(started.error, undefined);
    assert.deepEqual(started.phases.slice(0, 2), ["opening", "capturing"]);
    assert.equal(recordingStreams(), streamsBefore + 1, "the microphone is open while the dictation is held");
    await play(wav);
    await sleep(400);
    const stopAsked = Date.now();
    const outcome = await app.execAsync(
      `const done = arguments[0];
       window.__PARLUNE_TEST_DICTATION__.stop().then(done, (e) => done({ failure: String(e) }));`,
    );
    assert.equal(outcome.failure, null);
    assert.equal(outcome.text, "Hello world. This is a dictation test.");
    // how long the page held the microphone, on its own clock
    const heldSeconds = outcome.capturedSeconds;
    assert.equal(outcome.recorder, "own");
    assert.equal(outcome.engineRecordsWebmOpus, false);
    assert.equal(outcome.mime, "audio/webm");
    assert.equal(outcome.diagnostics.recorderMime, "audio/webm;codecs=opus");
    await waitFor("the microphone to be released", () => recordingStreams() === streamsBefore, { timeout: 30000 });

    const connections = await waitFor("the speech connection to close", async () => {
      const list = await fakes.stt("connections");
      return list.length > before && list[before].audioFile ? list : null;
    });
    const conn = connections[before];
    assert.deepEqual(conn.violations, []);
    // The audio streams while it is held, in slices of 60 ms (about 16 per second; a busy machine's
    // late timers make some of them longer, one whole second or one piece at the end never pass).
    const sentWhileHeld = conn.frames.filter((f) => f.at < stopAsked).length;
    t.diagnostic(`${conn.frames.length} slices for ${heldSeconds.toFixed(2)} s, ${sentWhileHeld} of them before the stop`);
    assert.ok(conn.frames.length >= heldSeconds * 4, `${conn.frames.length} slices for ${heldSeconds} s`);
    assert.ok(sentWhileHeld >= conn.frames.length / 2, `${sentWhileHeld} of ${conn.frames.length} slices sent while held`);
    // written by the page's muxer (the engine's recorder would name itself)
    assert.deepEqual(probe(conn.audioFile), { format: "matroska,webm", writer: "https://github.com/Vanilagy/webm-muxer", codec: "opus", channels: 1, rate: 48000 });
    if (process.env.KEEP_AUDIO) copyFileSync(conn.audioFile, process.env.KEEP_AUDIO);
    const seconds = decodedSeconds(conn.audioFile);
    t.diagnostic(`decoded ${seconds.toFixed(2)} s of ${heldSeconds.toFixed(2)} s held, ${conn.frames.length} slices`);
    // nothing of the held time is missing; the recording may hold more than the page's own count,
    // which starts when the page hears that the capture runs (late on a busy machine) while the
    // microphone's first audio is kept, but never twice the audio (a slice sent again)
    assert.ok(seconds >= heldSeconds - 0.6 && seconds <= heldSeconds * 1.5 + 1, `decoded ${seconds} s of ${heldSeconds} s held`);
    // the sentence reaches the page 0.7 to 2 s after paplay starts (client start, the sound
    // server's buffers, the engine's capture pipeline): compare over lags of up to 3 s. A sound
    // server that misses its cycles on a busy machine plays the rest of the sentence later into
    // the microphone, so each second of the sentence is matched at a lag of its own (growing by a
    // pause, never falling): every word must be there, in order; 300 ms of it lost scores about 0.73.
    const same = compareAlignedRecordings(wav, conn.audioFile, 3000);
    const other = compareAlignedRecordings(otherWav, conn.audioFile, 3000);
    t.diagnostic(`correlation ${same.toFixed(3)} with the spoken sentence, ${other.toFixed(3)} with another`);
    assert.ok(same >= 0.8 && same - other >= 0.25, `correlation ${same} against ${other} for another sentence`);

    // the usage reaches the backend once; the speech service's key reaches no log
    const reports = () => fakes.requests({ method: "POST", path: "/functions/v1/complete-dictation-session" });
    await waitFor("the usage report", async () => (await reports()).length >= 1);
    await sleep(300);
    assert.equal((await reports()).length, 1);
    assert.ok(conn.apiKey.length >= 8);
    const leaked = [conn.apiKey, session.access_token, session.refresh_token].filter((s) => home.logs().includes(s));
    assert.equal(leaked.length, 0, "a key or token in the program's output");
  });

  it("a successful dictation's recording is kept on this computer and plays after a restart", async () => {
    await app.execAsync(
      `const done = arguments[0];
       window.__PARLUNE_TEST_DICTATION__.start().then(done, (e) => done({ error: String(e) }));`,
    );
    await play(wav);
    await sleep(400);
    const outcome = await app.execAsync(
      `const done = arguments[0];
       window.__PARLUNE_TEST_DICTATION__.stop().then(done, (e) => done({ failure: String(e) }));`,
    );
    assert.equal(outcome.failure, null);
    const entry = "7d2c9a4e-3b1f-4c8d-9e6a-5f4b3c2d1e0f";
    const kept = await app.execAsync(
      `const done = arguments[1];
       window.__PARLUNE_TEST_DICTATION__.keep(arguments[0]).then(() => done(null), (e) => done(String(e)));`,
      [entry],
    );
    assert.equal(kept, null);
    await app.stop();
    app = await startRealProgram(home);
    const loaded = await app.execAsync(
      `const done = arguments[1];
       window.__PARLUNE_TEST_DICTATION__.playback(arguments[0]).then(done, (e) => done({ failure: String(e) }));`,
      [entry],
    );
    assert.deepEqual([loaded.found, loaded.loaded, loaded.error], [true, true, null], JSON.stringify(loaded));
    // played from a click, as the user plays it
    await click(app, "#play-kept-dictation");
    const played = () => app.exec(`return window.__PARLUNE_TEST_DICTATION__.played();`);
    // a busy machine can hold the web view's media pipeline back for long: the ceiling only a hang reaches
    await waitFor("the kept recording to play", async () => {
      const now = await played();
      return now.playedSeconds > 0 || now.ended || now.error !== null;
    }, { timeout: 120000 });
    const now = await played();
    await app.exec(`window.__PARLUNE_TEST_DICTATION__.endPlayback();`);
    assert.equal(now.error, null, JSON.stringify(now));
    assert.ok(now.playedSeconds > 0, `played ${now.playedSeconds} s`);
  });
});
