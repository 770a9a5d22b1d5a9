// Test builds only (VITE_PARLUNE_TEST_HOOKS=1): lets a whole-program test hold a dictation in the
// main window without a keyboard shortcut. window.__PARLUNE_TEST_DICTATION__.start() opens one
// dictation with the page's own dependencies (the signed-in user, the microphone recorder the page
// picks, the speech socket, usage and analytics) and answers once the microphone listens;
// stop() ends it as releasing the shortcut does and answers the outcome with the recorder's facts and
// the seconds the microphone was held (from the capturing phase to the call of stop(), on the page's clock).
// keep(id) confirms the last stopped dictation as the history entry `id` does after a successful
// dictation (its recording is kept as the retention allows); playback(id) loads the kept recording of
// entry `id` into an audio element with a button (#play-kept-dictation) whose click plays it,
// played() answers where the element is, and endPlayback() stops it and takes the button away.
import { currentSession } from "../backend/client";
import { MicrophoneRecorder, pickMediaRecorder, WEBM_OPUS } from "../dictation/recorder";
import { createDictationSession } from "../dictation/services";
import type { DictationPhase, DictationSession } from "../dictation/session";
import { WebmOpusRecorder } from "../dictation/webmOpusRecorder";
import { dictationPlaybackSource } from "../localAudio/retention";
import { errorText } from "../errors/errorText";

interface Held {
  session: DictationSession;
  recorder: MicrophoneRecorder | undefined;
  phases: DictationPhase[];
  ended: string[];
  capturingAt: number;
  userId: string;
}

let held: Held | undefined;
let stopped: { session: DictationSession; userId: string } | undefined;

async function start(): Promise<{ phases: DictationPhase[] }> {
  if (held) throw new Error("a dictation is already held");
  const signedIn = await currentSession();
  if (!signedIn) throw new Error("nobody is signed in");
  let capturing!: () => void;
  const listening = new Promise<void>((resolve) => (capturing = resolve));
  const state: Held = { session: undefined as unknown as DictationSession, recorder: undefined, phases: [], ended: [], capturingAt: 0, userId: signedIn.user.id };
  state.session = createDictationSession(
    {
      userId: signedIn.user.id,
      removeFillerWords: false,
      onPhaseChange: (phase) => {
        state.phases.push(phase);
        if (phase === "capturing") {
          state.capturingAt = performance.now();
          capturing();
        }
      },
      onCaptureEnded: (reason) => state.ended.push(reason),
    },
    { createRecorder: (options) => (state.recorder = new MicrophoneRecorder(options)) },
  );
  held = state;
  stopped = undefined;
  await state.session.start();
  await Promise.race([listening, new Promise((resolve) => setTimeout(resolve, 10_000))]);
  return { phases: state.phases };
}

async function stop() {
  const state = held;
  if (!state) throw new Error("no dictation is held");
  held = undefined;
  const capturedSeconds = state.capturingAt ? (performance.now() - state.capturingAt) / 1000 : 0;
  let text: string | null = null;
  let failure: string | null = null;
  try {
    text = await state.session.stop();
    stopped = { session: state.session, userId: state.userId };
  } catch (error) {
    failure = errorText(error, String(error));
  }
  const engine = typeof MediaRecorder === "undefined" ? undefined : MediaRecorder;
  let engineRecordsWebmOpus = false;
  try {
    engineRecordsWebmOpus = !!engine?.isTypeSupported(WEBM_OPUS);
  } catch {
    engineRecordsWebmOpus = false;
  }
  return {
    text,
    failure,
    phases: state.phases,
    capturedSeconds,
    ended: state.ended,
    recorder: pickMediaRecorder() === (WebmOpusRecorder as unknown) ? "own" : "engine",
    engineRecordsWebmOpus,
    mime: state.recorder?.getMimeType() ?? "",
    diagnostics: state.recorder?.diagnostics() ?? {},
  };
}

async function keep(id: string): Promise<void> {
  if (!stopped) throw new Error("no dictation has finished");
  await stopped.session.confirmSuccessfulCompletion({ id, userId: stopped.userId });
}

let playing: { audio: HTMLAudioElement; button: HTMLButtonElement; release: () => void } | undefined;

// The recording is played from a click, as the user plays it: without a user's gesture the engine
// refuses to play even a muted element on PipeWire (NotAllowedError), where it lets it play on
// PulseAudio.
async function playback(id: string): Promise<{ found: boolean; loaded?: boolean; error?: number | null }> {
  const signedIn = await currentSession();
  const source = await dictationPlaybackSource(id, signedIn?.user.id);
  if (!source) return { found: false };
  const audio = new Audio();
  const loaded = new Promise<boolean>((resolve) => {
    audio.addEventListener("loadedmetadata", () => resolve(true), { once: true });
    audio.addEventListener("error", () => resolve(false), { once: true });
    setTimeout(() => resolve(false), 60_000);
  });
  audio.src = source.src;
  const ok = await loaded;
  if (!ok) {
    source.release();
    return { found: true, loaded: false, error: audio.error?.code ?? null };
  }
  const button = document.createElement("button");
  button.id = "play-kept-dictation";
  button.style.cssText = "position:fixed;left:0;top:0;width:200px;height:60px;z-index:9999";
  button.onclick = () => void audio.play().catch(() => {});
  document.body.appendChild(button);
  playing = { audio, button, release: source.release };
  return { found: true, loaded: true, error: null };
}

/** Where the recording that playback(id) loaded and a click on #play-kept-dictation started is. */
function played(): { playedSeconds: number; ended: boolean; error: number | null } {
  if (!playing) throw new Error("no recording is loaded");
  const { audio } = playing;
  return { playedSeconds: audio.currentTime, ended: audio.ended, error: audio.error?.code ?? null };
}

function endPlayback(): void {
  if (!playing) return;
  playing.audio.pause();
  playing.button.remove();
  playing.release();
  playing = undefined;
}

(window as unknown as { __PARLUNE_TEST_DICTATION__: unknown }).__PARLUNE_TEST_DICTATION__ = { start, stop, keep, playback, played, endPlayback };
