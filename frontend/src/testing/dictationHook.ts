// Test builds only (VITE_PARLUNE_TEST_HOOKS=1): lets a whole-program test hold a dictation in the
// main window without a keyboard shortcut. window.__PARLUNE_TEST_DICTATION__.start() opens one
// dictation with the page's own dependencies (the signed-in user, the microphone recorder the page
// picks, the speech socket, usage and analytics) and answers once the microphone listens;
// stop() ends it as releasing the shortcut does and answers the outcome with the recorder's facts and
// the seconds the microphone was held (from the capturing phase to the call of stop(), on the page's clock).
import { currentSession } from "../backend/client";
import { MicrophoneRecorder, pickMediaRecorder, WEBM_OPUS } from "../dictation/recorder";
import { createDictationSession } from "../dictation/services";
import type { DictationPhase, DictationSession } from "../dictation/session";
import { WebmOpusRecorder } from "../dictation/webmOpusRecorder";

interface Held {
  session: DictationSession;
  recorder: MicrophoneRecorder | undefined;
  phases: DictationPhase[];
  ended: string[];
  capturingAt: number;
}

let held: Held | undefined;

async function start(): Promise<{ phases: DictationPhase[] }> {
  if (held) throw new Error("a dictation is already held");
  const signedIn = await currentSession();
  if (!signedIn) throw new Error("nobody is signed in");
  let capturing!: () => void;
  const listening = new Promise<void>((resolve) => (capturing = resolve));
  const state: Held = { session: undefined as unknown as DictationSession, recorder: undefined, phases: [], ended: [], capturingAt: 0 };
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
  } catch (error) {
    failure = error instanceof Error ? error.message : String(error);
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

(window as unknown as { __PARLUNE_TEST_DICTATION__: unknown }).__PARLUNE_TEST_DICTATION__ = { start, stop };
