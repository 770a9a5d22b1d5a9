// Interface of the overlay window: the floating pill with the state the main window sends, the
// quick-action menu, the audio pickers, move mode and the companion notice card. The window never
// takes the keyboard focus, so everything here works by pointer alone. Every window call and event
// send is fire-and-forget: the next poll, resize or state event repairs a failed one.
import { useEffect, useRef, useState } from "preact/hooks";
import type { JSX } from "preact";
import { emitTo, listen, listenToOwnWindow } from "../bridge/framework";
import { useLocale } from "../i18n/LocaleProvider";
import { CompanionNoticeCard } from "../shared/CompanionNoticeCard";
import { COMPANION_EVENTS, isCompanionNotice, type CompanionNotice, type CompanionResponse } from "../shared/companionNotices";
import { DeviceSelect } from "../shared/DeviceSelect";
import {
  CheckIcon,
  CloseIcon,
  EyeOffIcon,
  HeadphonesIcon,
  LoaderIcon,
  MicIcon,
  MinusIcon,
  MoveIcon,
  StopCircleIcon,
  WarningIcon,
  WaveformIcon,
  SpeakerIcon,
} from "../shared/icons";
import { registerAll } from "../shared/listeners";
import { OverlayWindowController, shouldOverlayIgnoreCursor } from "./windowSide";
import { programOverlayHost } from "./host";
import { MAIN_LABEL, OVERLAY_EVENTS, isOverlayState, type OverlayAction, type OverlayState } from "./state";
import {
  OVERLAY_PREFERENCES_KEY,
  readOverlayPreferences,
  saveOverlayPreferences,
  type OverlayPreferences,
} from "./preferences";
import { readShortcut, shortcutKeyLabels } from "../shortcuts/accelerator";
import { PAGE_EVENTS } from "../shared/events";

export const MENU_SIZE = { width: 276, height: 362 } as const;
export const MOVE_BAR_SIZE = { width: 210, height: 46 } as const;
export const PILL_SIZE = { width: 188, height: 46 } as const;
export const FOLLOW_CURSOR_MS = 300;
export const MOVE_SAVE_DELAY_MS = 180;

interface DeviceEntry {
  id: string;
  name: string;
}

interface AudioState {
  devices: { microphones: DeviceEntry[]; outputs: DeviceEntry[] };
  dictationMicrophones: DeviceEntry[];
  selection: { dictation: string; microphone: string; output: string };
  busy: boolean;
}

const EMPTY_AUDIO: AudioState = {
  devices: { microphones: [], outputs: [] },
  dictationMicrophones: [],
  selection: { dictation: "", microphone: "", output: "" },
  busy: false,
};

function entries(value: unknown): DeviceEntry[] {
  return Array.isArray(value)
    ? value.filter((e): e is DeviceEntry => typeof e === "object" && e !== null && typeof e.id === "string" && typeof e.name === "string")
    : [];
}

function readAudioState(value: unknown): AudioState {
  if (typeof value !== "object" || value === null) return EMPTY_AUDIO;
  const r = value as Record<string, any>;
  const s = typeof r.selection === "object" && r.selection !== null ? r.selection : {};
  const id = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    devices: { microphones: entries(r.devices?.microphones), outputs: entries(r.devices?.outputs) },
    dictationMicrophones: entries(r.dictationMicrophones),
    selection: { dictation: id(s.dictation), microphone: id(s.microphone), output: id(s.output) },
    busy: r.busy === true,
  };
}

/** The idle window size for the preferences (the content rule then fits it to the pill). */
export function idleSize(preferences: OverlayPreferences): { width: number; height: number } {
  return preferences.appearance === "dot" ? { width: 34, height: 34 } : { width: preferences.size + 6, height: preferences.size + 6 };
}

function StateIcon(props: { state: OverlayState["state"]; size: number }) {
  const { state, size } = props;
  if (state === "meeting") return <StopCircleIcon size={size} />;
  if (state === "processing") return <LoaderIcon size={size} />;
  if (state === "done") return <CheckIcon size={size} />;
  if (state === "error") return <WarningIcon size={size} />;
  return <MicIcon size={size} />;
}

export default function DictationOverlay() {
  const [controller] = useState(() => new OverlayWindowController(programOverlayHost));
  const { t, f } = useLocale();
  const [state, setState] = useState<OverlayState>({ state: "idle", message: "" });
  const [menuOpen, setMenuOpen] = useState(false);
  const [audioOpen, setAudioOpen] = useState(false);
  const [moving, setMoving] = useState(false);
  const [notice, setNotice] = useState<CompanionNotice | null>(null);
  const [audio, setAudio] = useState<AudioState>(EMPTY_AUDIO);
  const [preferences, setPreferences] = useState<OverlayPreferences>(() => readOverlayPreferences());
  const stack = useRef<HTMLDivElement>(null);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const live = useRef({ state, preferences });
  live.current = { state, preferences };

  const requestSize = (size: { width: number; height: number }) => void controller.resizeOverlay(size.width, size.height);
  const requestRestingSize = () => requestSize(live.current.state.state === "idle" ? idleSize(live.current.preferences) : PILL_SIZE);
  const sendAction = (action: OverlayAction) => {
    setMenuOpen(false);
    setAudioOpen(false);
    requestRestingSize();
    void emitTo(MAIN_LABEL, OVERLAY_EVENTS.action, { action }).catch(() => {});
  };

  // Mount: classes, idle size, the events of both windows, then ask main for the notice.
  useEffect(() => {
    document.documentElement.classList.add("overlay-root");
    document.body.classList.add("overlay-body");
    requestSize(idleSize(readOverlayPreferences()));
    const unlistenState = registerAll([
      listen<unknown>(OVERLAY_EVENTS.state, (event) => {
        if (!isOverlayState(event.payload)) return;
        const next = event.payload;
        setState({ state: next.state, message: next.message });
        if (next.state !== "idle") {
          setMenuOpen(false);
          setAudioOpen(false);
        }
      }),
    ]);
    const unlistenWindow = controller.listenOverlayWindowEvents();
    const unlistenCompanion = registerAll(
      [
        listen<unknown>(COMPANION_EVENTS.notice, (event) => {
          const next = isCompanionNotice(event.payload) ? event.payload : null;
          setNotice(next);
          if (next) {
            setMenuOpen(false);
            setAudioOpen(false);
            setMoving(false);
            clearTimeout(saveTimer.current);
          }
        }),
        listen<unknown>(COMPANION_EVENTS.audio, (event) => setAudio(readAudioState(event.payload))),
      ],
      () => void emitTo(MAIN_LABEL, COMPANION_EVENTS.ready, {}).catch(() => {}),
    );
    const onPreferences = (event: Event) => {
      if (event.type === "storage" && (event as StorageEvent).key !== OVERLAY_PREFERENCES_KEY) return;
      setPreferences(readOverlayPreferences());
    };
    window.addEventListener("storage", onPreferences);
    window.addEventListener(PAGE_EVENTS.overlayPreferencesChanged, onPreferences);
    return () => {
      unlistenState();
      unlistenWindow();
      unlistenCompanion();
      clearTimeout(saveTimer.current);
      window.removeEventListener("storage", onPreferences);
      window.removeEventListener(PAGE_EVENTS.overlayPreferencesChanged, onPreferences);
      document.documentElement.classList.remove("overlay-root");
      document.body.classList.remove("overlay-body");
    };
  }, []);

  // The window follows its content: rendered size plus 6 px, once per animation frame.
  useEffect(() => {
    const element = stack.current;
    if (!element) return;
    let frame = 0;
    const measure = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const box = element.getBoundingClientRect();
        if (box.width > 0 && box.height > 0) requestSize({ width: Math.ceil(box.width) + 6, height: Math.ceil(box.height) + 6 });
      });
    };
    measure();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [menuOpen, moving, audioOpen, notice?.id]);

  // Follow the cursor to another monitor while nothing is open.
  useEffect(() => {
    if (menuOpen || moving || notice) return;
    let running = false;
    const timer = setInterval(() => {
      if (running) return;
      running = true;
      void controller.followCursorMonitor().finally(() => {
        running = false;
      });
    }, FOLLOW_CURSOR_MS);
    return () => clearInterval(timer);
  }, [menuOpen, moving, notice]);

  // Clicks pass through while the pill only reports progress; a hidden idle icon hides its window.
  useEffect(() => {
    void controller.setOverlayClickThrough(shouldOverlayIgnoreCursor(state, notice !== null, menuOpen, moving));
    if (!notice && !menuOpen && !moving && state.state === "idle" && preferences.hidden) void controller.hideOverlay(0);
  }, [notice, menuOpen, moving, state, preferences.hidden]);

  // Move mode: each move of the window restarts the save timer.
  useEffect(() => {
    if (!moving) return;
    const unlisten = registerAll([
      listenToOwnWindow(OVERLAY_EVENTS.moved, () => {
        clearTimeout(saveTimer.current);
        saveTimer.current = setTimeout(() => void controller.saveOverlayPositionFromWindow().catch(() => {}), MOVE_SAVE_DELAY_MS);
      }),
    ]);
    return () => {
      unlisten();
    };
  }, [moving]);

  const openMenu = () => {
    setAudioOpen(false);
    setMenuOpen(true);
    requestSize(MENU_SIZE);
  };
  const closeMenu = () => {
    setMenuOpen(false);
    setAudioOpen(false);
    requestRestingSize();
  };

  const onPillClick = () => {
    if (state.state === "error") sendAction("open-app");
    else if (state.state === "meeting") sendAction("stop-meeting");
    else if (state.state === "listening") sendAction("stop-dictation");
    else if (state.state === "idle") {
      if (menuOpen) closeMenu();
      else openMenu();
    }
  };

  const startMoving = () => {
    setMenuOpen(false);
    setAudioOpen(false);
    setMoving(true);
    requestSize(MOVE_BAR_SIZE);
  };
  const finishMoving = () => {
    clearTimeout(saveTimer.current);
    void controller.saveOverlayPositionFromWindow().catch(() => {});
    setMoving(false);
    if (state.state !== "idle") requestSize(PILL_SIZE);
  };
  const hideIcon = () => {
    try {
      saveOverlayPreferences({ ...readOverlayPreferences(), hidden: true });
    } catch {
      // the window still hides for now
    }
    setMenuOpen(false);
    setAudioOpen(false);
    void controller.hideOverlay(0);
  };
  const respond = (response: CompanionResponse) => {
    if (notice) void emitTo(MAIN_LABEL, COMPANION_EVENTS.response, { id: notice.id, action: response }).catch(() => {});
  };
  const pick = (choice: "dictation" | "microphone" | "output", id: string) => {
    const selection = { ...audio.selection, [choice]: id };
    setAudio({ ...audio, selection });
    void emitTo(MAIN_LABEL, COMPANION_EVENTS.audioSelect, selection).catch(() => {});
  };

  const handsFreeKeys = shortcutKeyLabels(readShortcut("handsFree")).join("+");
  const idle = state.state === "idle";
  const menuItem = (icon: JSX.Element, title: string, hint: string, onClick: () => void, extra = "") => (
    <button type="button" class={`overlay-menu-item${extra}`} onClick={onClick}>
      <span class="overlay-brand">{icon}</span>
      <span>
        <strong>{title}</strong>
        <small>{hint}</small>
      </span>
    </button>
  );

  let body: JSX.Element;
  if (moving) {
    body = (
      <div class="overlay-move-bar">
        <button
          type="button"
          aria-label={t.overlay.drag}
          onPointerDown={(event: PointerEvent) => {
            if (event.button === 0) void controller.startDragging().catch(() => {});
          }}
        >
          <MoveIcon size={16} />
          <span>{t.overlay.dragToMove}</span>
        </button>
        <button type="button" aria-label={t.overlay.finishMoving} onClick={finishMoving}>
          <CheckIcon size={16} />
        </button>
      </div>
    );
  } else if (menuOpen) {
    body = (
      <section class={audioOpen ? "overlay-menu overlay-audio-menu" : "overlay-menu"} aria-label={t.overlay.quickActions}>
        <header class="overlay-menu-header">
          <span class="overlay-brand">
            <MicIcon size={16} />
          </span>
          <span>
            <strong>Parlune</strong>
            <small>{t.overlay.readyWherever}</small>
          </span>
          <button type="button" aria-label={t.overlay.closeQuickActions} onClick={closeMenu}>
            <CloseIcon size={14} />
          </button>
        </header>
        {audioOpen ? (
          <div class="overlay-audio-pickers">
            <button type="button" onClick={() => setAudioOpen(false)}>
              {t.overlay.backToActions}
            </button>
            <DeviceSelect
              label={t.settings.dictationMicrophone}
              selectedId={audio.selection.dictation}
              options={audio.dictationMicrophones}
              onChange={(id) => pick("dictation", id)}
            />
            <DeviceSelect
              label={t.overlay.meetingMicrophone}
              selectedId={audio.selection.microphone}
              options={audio.devices.microphones}
              onChange={(id) => pick("microphone", id)}
            />
            <DeviceSelect
              label={t.meeting.meetingSound}
              selectedId={audio.selection.output}
              options={audio.devices.outputs}
              onChange={(id) => pick("output", id)}
              output
            />
            <p>
              {audio.busy ? t.overlay.nextRecording : t.overlay.chooseDevice} {t.overlay.playbackHint}
            </p>
          </div>
        ) : (
          <div class="overlay-actions">
            {idle
              ? menuItem(<WaveformIcon size={16} />, t.overlay.handsFree, f(t.overlay.handsFreeHint, { shortcut: handsFreeKeys }), () =>
                  sendAction("start-hands-free"),
                )
              : null}
            {menuItem(<MicIcon size={16} />, t.overlay.openApp, t.overlay.openAppHint, () => sendAction("open-app"))}
            {menuItem(<SpeakerIcon size={16} />, t.overlay.audio, t.overlay.audioHint, () => {
              setAudioOpen(true);
              void emitTo(MAIN_LABEL, COMPANION_EVENTS.audioRequest, {}).catch(() => {});
            })}
            {idle
              ? menuItem(<HeadphonesIcon size={16} />, t.overlay.meeting, t.overlay.meetingHint, () => sendAction("start-meeting"), " meeting-action overlay-meeting-action")
              : null}
            {menuItem(<MoveIcon size={16} />, t.overlay.move, t.overlay.moveHint, startMoving)}
            {menuItem(<EyeOffIcon size={16} />, t.overlay.hide, t.overlay.hideHint, hideIcon)}
          </div>
        )}
      </section>
    );
  } else {
    const defaults: Record<OverlayState["state"], string> = {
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
    body = (
      <div class={recording ? "overlay-pill-shell is-recording" : "overlay-pill-shell"}>
        <button
          type="button"
          class={pillClass}
          style={style}
          aria-label={idle ? t.overlay.openQuickActions : text}
          onClick={onPillClick}
          onContextMenu={(event: MouseEvent) => {
            event.preventDefault();
            openMenu();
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
            onClick={() => sendAction("hide-recording-overlay")}
          >
            <MinusIcon size={14} />
          </button>
        ) : null}
      </div>
    );
  }

  return (
    <div
      class="companion-stack"
      ref={stack}
      onContextMenu={(event: MouseEvent) => event.preventDefault()}
    >
      {notice ? <CompanionNoticeCard notice={notice} onResponse={respond} /> : null}
      {body}
    </div>
  );
}
