// The onboarding's microphone step: opens the chosen microphone (falling back to the default one),
// shows which device is in use and a live level meter. The newest attempt wins; an older one stops
// whatever it opened.
import { useEffect, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import type { LocaleBundle } from "../i18n/locale";
import { listWebMicrophones, meterBars, meterLevel, type WebMicrophone } from "./devices";

export type MicrophoneCheckState = "idle" | "asking" | "ready" | "denied" | "error";

export interface MicrophoneCheckProps {
  selectedId: string;
  onChange: (id: string) => void;
  onReady: (ready: boolean) => void;
  onDenied: () => void;
}

interface Opened {
  stream?: MediaStream;
  context?: AudioContext;
  frame?: number;
}

class CheckFailure extends Error {}

function isPermissionRefusal(error: unknown): boolean {
  const name = (error as { name?: unknown } | null)?.name;
  return name === "NotAllowedError" || name === "SecurityError" || name === "PermissionDeniedError";
}

function isDeviceMismatch(error: unknown): boolean {
  const name = (error as { name?: unknown } | null)?.name;
  return name === "NotFoundError" || name === "OverconstrainedError" || name === "ConstraintNotSatisfiedError" || name === "DevicesNotFoundError";
}

function stopAll(opened: Opened): void {
  if (opened.frame !== undefined) cancelAnimationFrame(opened.frame);
  for (const track of opened.stream?.getTracks() ?? []) track.stop();
  void opened.context?.close().catch(() => {});
  opened.frame = undefined;
  opened.stream = undefined;
  opened.context = undefined;
}

type Texts = LocaleBundle["t"];

/** Opens the microphone `deviceId` names, or the default one when that device is gone or unsuited. */
async function openMicrophoneStream(deviceId: string, t: Texts): Promise<MediaStream> {
  const media = typeof navigator === "undefined" ? undefined : navigator.mediaDevices;
  if (!media || typeof media.getUserMedia !== "function") throw new CheckFailure(t.micCheck.unavailable);
  try {
    return await media.getUserMedia({ audio: deviceId ? { deviceId: { exact: deviceId } } : true });
  } catch (error) {
    if (!deviceId || !isDeviceMismatch(error)) throw error;
    return await media.getUserMedia({ audio: true });
  }
}

/** Connects an analyser to the stream in a new audio context, kept in `opened` for stopAll. */
function connectLevelAnalyser(stream: MediaStream, opened: Opened, t: Texts): { context: AudioContext; analyser: AnalyserNode } {
  const AudioContextClass = typeof window === "undefined" ? undefined : window.AudioContext;
  if (!AudioContextClass) throw new CheckFailure(t.micCheck.levelsUnavailable);
  const context = new AudioContextClass();
  opened.context = context;
  const analyser = context.createAnalyser();
  analyser.fftSize = 256;
  analyser.smoothingTimeConstant = 0.72;
  context.createMediaStreamSource(stream).connect(analyser);
  return { context, analyser };
}

/** Reads the analyser into the level once a frame; the pending frame is kept in `opened` for stopAll. */
function runLevelMeter(analyser: AnalyserNode, opened: Opened, setLevel: (level: number) => void): void {
  const samples = new Float32Array(256);
  const tick = () => {
    analyser.getFloatTimeDomainData(samples);
    setLevel(meterLevel(samples));
    opened.frame = requestAnimationFrame(tick);
  };
  opened.frame = requestAnimationFrame(tick);
}

/** The check's state and `start`, which opens a microphone; the newest call wins. */
function useMicrophoneCheck(props: MicrophoneCheckProps, t: Texts) {
  const [state, setState] = useState<MicrophoneCheckState>("idle");
  const [message, setMessage] = useState("");
  const [options, setOptions] = useState<WebMicrophone[]>([]);
  const [inUse, setInUse] = useState("");
  const [trackLabel, setTrackLabel] = useState("");
  const [level, setLevel] = useState(0);
  const attempt = useRef(0);
  const opened = useRef<Opened>({});
  const latest = useRef(props);
  latest.current = props;

  const start = async (deviceId: string) => {
    const mine = ++attempt.current;
    stopAll(opened.current);
    latest.current.onReady(false);
    setState("asking");
    setMessage("");
    const current = () => attempt.current === mine;
    try {
      const stream = await openMicrophoneStream(deviceId, t);
      if (!current()) {
        for (const track of stream.getTracks()) track.stop();
        return;
      }
      opened.current.stream = stream;
      const list = await listWebMicrophones({}).catch(() => [] as WebMicrophone[]);
      if (!current()) return;
      setOptions(list);
      const track = stream.getAudioTracks()[0];
      const trackId = track?.getSettings?.().deviceId ?? "";
      const id = trackId || (list.some((m) => m.id === deviceId) ? deviceId : "");
      setInUse(id);
      setTrackLabel(track?.label ?? "");
      latest.current.onChange(id);
      const { context, analyser } = connectLevelAnalyser(stream, opened.current, t);
      await context.resume();
      if (!current()) return;
      runLevelMeter(analyser, opened.current, setLevel);
      setState("ready");
      latest.current.onReady(true);
    } catch (error) {
      if (!current()) return;
      stopAll(opened.current);
      if (isPermissionRefusal(error)) {
        setState("denied");
        setMessage(t.micCheck.deniedWindows);
        latest.current.onDenied();
      } else {
        setState("error");
        setMessage(error instanceof CheckFailure ? error.message : t.micCheck.openFailed);
      }
    }
  };

  useEffect(
    () => () => {
      attempt.current += 1;
      stopAll(opened.current);
    },
    [],
  );

  useEffect(() => {
    if (state !== "ready" || typeof navigator === "undefined" || !navigator.mediaDevices) return;
    const refresh = () => void listWebMicrophones({}).then(setOptions, () => {});
    navigator.mediaDevices.addEventListener("devicechange", refresh);
    return () => navigator.mediaDevices.removeEventListener("devicechange", refresh);
  }, [state]);

  return { state, message, options, inUse, setInUse, trackLabel, level, start };
}

export function MicrophoneCheck(props: MicrophoneCheckProps) {
  const { t } = useLocale();
  const { state, message, options, inUse, setInUse, trackLabel, level, start } = useMicrophoneCheck(props, t);

  if (state !== "ready") {
    const label = state === "idle" ? t.micCheck.allow : state === "asking" ? t.micCheck.waiting : t.micCheck.tryAgain;
    return (
      <div class="mic-check">
        <button type="button" class="primary-button" disabled={state === "asking"} onClick={() => void start(props.selectedId)}>
          {label}
        </button>
        {message ? <p role="alert">{message}</p> : null}
        {message && props.selectedId ? (
          <button type="button" class="secondary-button" onClick={() => void start("")}>
            {t.micCheck.tryDefault}
          </button>
        ) : null}
      </div>
    );
  }

  const listed = options.find((m) => m.id === inUse);
  const name = listed?.name || trackLabel || t.devices.defaultMicrophone;
  const shown = options.length > 0 ? options : [{ id: inUse, name }];
  return (
    <div class="mic-check is-ready">
      <div class="mic-check-current">
        <small>{t.micCheck.currentlyUsing}</small>
        <strong>{name}</strong>
        <span class="mic-check-live">{t.micCheck.live}</span>
      </div>
      <div class="mic-meter" role="meter" aria-label={t.micCheck.levelLabel} aria-valuemin={0} aria-valuemax={1} aria-valuenow={level}>
        {meterBars(level).map((bar, i) => (
          <i key={i} class={bar.lit ? "lit" : undefined} style={{ transform: `scaleY(${bar.scale})`, opacity: bar.opacity }} />
        ))}
      </div>
      <label>
        <span>{t.micCheck.microphone}</span>
        <select
          value={inUse}
          onChange={(event) => {
            const id = (event.currentTarget as HTMLSelectElement).value;
            setInUse(id);
            void start(id);
          }}
        >
          {shown.map((m) => (
            <option key={m.id} value={m.id}>
              {m.name}
            </option>
          ))}
        </select>
      </label>
      <p>{t.micCheck.speakNormally}</p>
    </div>
  );
}
