// The floating pill: the state's icon and text, the level bars while listening and, on a recording
// pill, the button that hides the indicator while the recording goes on.
import { useLocale } from "../i18n/LocaleProvider";
import { CheckIcon, LoaderIcon, MicIcon, MinusIcon, StopCircleIcon, WarningIcon } from "../shared/icons";
import type { OverlayPreferences } from "./preferences";
import type { OverlayState, OverlayStateName } from "./state";

function StateIcon(props: { state: OverlayStateName; size: number }) {
  const { state, size } = props;
  if (state === "meeting") return <StopCircleIcon size={size} />;
  if (state === "processing") return <LoaderIcon size={size} />;
  if (state === "done") return <CheckIcon size={size} />;
  if (state === "error") return <WarningIcon size={size} />;
  return <MicIcon size={size} />;
}

export interface OverlayPillProps {
  state: OverlayState;
  preferences: OverlayPreferences;
  onClick(): void;
  onContextMenu(): void;
  onHideRecording(): void;
}

export function OverlayPill(props: OverlayPillProps) {
  const { t } = useLocale();
  const { state, preferences } = props;
  const idle = state.state === "idle";
  const defaults: Record<OverlayStateName, string> = {
    idle: t.overlay.idle,
    listening: t.overlay.listening,
    meeting: t.overlay.meetingRecording,
    processing: t.overlay.transcribing,
    done: t.overlay.inserted,
    error: t.overlay.check,
  };
  const text = idle ? t.overlay.idle : state.message !== "" ? state.message : defaults[state.state];
  const recording = state.state === "listening" || state.state === "meeting";
  const pillClass = ["desktop-overlay", state.state, idle && preferences.appearance === "dot" ? "quiet-dot" : ""].filter(Boolean).join(" ");
  const style = idle ? { "--idle-size": `${preferences.size}px`, "--idle-opacity": String(preferences.opacity) } : undefined;
  return (
    <div class={recording ? "overlay-pill-shell is-recording" : "overlay-pill-shell"}>
      <button
        type="button"
        class={pillClass}
        style={style}
        aria-label={idle ? t.overlay.openQuickActions : text}
        onClick={props.onClick}
        onContextMenu={(event: MouseEvent) => {
          event.preventDefault();
          props.onContextMenu();
        }}
      >
        <span class="overlay-icon">
          <StateIcon state={state.state} size={idle ? Math.round(preferences.size * 0.42) : 16} />
        </span>
        <span class="overlay-text">{text}</span>
        <span class="overlay-wave" aria-hidden="true">
          <i />
          <i />
          <i />
          <i />
          <i />
        </span>
      </button>
      {recording ? (
        <button
          type="button"
          class="overlay-minimize"
          aria-label={t.overlay.minimizeLabel}
          title={t.overlay.minimizeTitle}
          onClick={props.onHideRecording}
        >
          <MinusIcon size={14} />
        </button>
      ) : null}
    </div>
  );
}
