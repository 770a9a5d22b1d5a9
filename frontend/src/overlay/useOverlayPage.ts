// Everything the overlay page shows and does: the state the main window sent, the menu, audio and
// move flags, the notice, the audio state and the preferences, and the user's actions on them. Every
// window call and event send is fire-and-forget: the next poll, resize or state event repairs it.
import { useRef, useState } from "preact/hooks";
import { emitTo } from "../bridge/framework";
import { COMPANION_EVENTS, type CompanionNotice, type CompanionResponse } from "../shared/companionNotices";
import { EMPTY_AUDIO, type AudioChoice, type AudioState } from "./audioState";
import { programOverlayHost } from "./host";
import { pillClick } from "./pillClick";
import { readOverlayPreferences, saveOverlayPreferences, type OverlayPreferences } from "./preferences";
import { MAIN_LABEL, OVERLAY_EVENTS, type OverlayAction, type OverlayState } from "./state";
import { useClickThrough, useContentSizing, useFollowCursor, useMoveSave, useOverlayEvents } from "./useOverlayWindow";
import { idleSize, MENU_SIZE, MOVE_BAR_SIZE, PILL_SIZE, type WindowSize } from "./windowSizes";
import { OverlayWindowController } from "./windowSide";

const send = (event: string, payload: unknown) => void emitTo(MAIN_LABEL, event, payload).catch(() => {});

export function useOverlayPage() {
  const [controller] = useState(() => new OverlayWindowController(programOverlayHost));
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

  const requestSize = (size: WindowSize) => void controller.resizeOverlay(size.width, size.height);
  const requestRestingSize = () => requestSize(live.current.state.state === "idle" ? idleSize(live.current.preferences) : PILL_SIZE);
  const leaveMenu = () => {
    setMenuOpen(false);
    setAudioOpen(false);
  };

  useOverlayEvents(controller, () => idleSize(readOverlayPreferences()), {
    onState: (next) => {
      setState(next);
      if (next.state !== "idle") leaveMenu();
    },
    onNotice: (next) => {
      setNotice(next);
      if (!next) return;
      leaveMenu();
      setMoving(false);
      clearTimeout(saveTimer.current);
    },
    onAudio: setAudio,
    onPreferencesChanged: () => setPreferences(readOverlayPreferences()),
  });
  useContentSizing(stack, requestSize, [menuOpen, moving, audioOpen, notice?.id]);
  useFollowCursor(controller, menuOpen || moving || notice !== null);
  useClickThrough(controller, { state, notice, menuOpen, moving, hidden: preferences.hidden });
  useMoveSave(controller, moving, saveTimer);

  const sendAction = (action: OverlayAction) => {
    leaveMenu();
    requestRestingSize();
    send(OVERLAY_EVENTS.action, { action });
  };
  const openMenu = () => {
    setAudioOpen(false);
    setMenuOpen(true);
    requestSize(MENU_SIZE);
  };
  const closeMenu = () => {
    leaveMenu();
    requestRestingSize();
  };

  return {
    state,
    menuOpen,
    audioOpen,
    moving,
    notice,
    audio,
    preferences,
    stack,
    sendAction,
    openMenu,
    closeMenu,
    onPillClick: () => {
      const click = pillClick(state.state);
      if (click === "toggle-menu") (menuOpen ? closeMenu : openMenu)();
      else if (click) sendAction(click.send);
    },
    showAudio: () => {
      setAudioOpen(true);
      send(COMPANION_EVENTS.audioRequest, {});
    },
    showActions: () => setAudioOpen(false),
    startMoving: () => {
      leaveMenu();
      setMoving(true);
      requestSize(MOVE_BAR_SIZE);
    },
    startDragging: () => void controller.startDragging().catch(() => {}),
    finishMoving: () => {
      clearTimeout(saveTimer.current);
      void controller.saveOverlayPositionFromWindow().catch(() => {});
      setMoving(false);
      if (state.state !== "idle") requestSize(PILL_SIZE);
    },
    hideIcon: () => {
      try {
        saveOverlayPreferences({ ...readOverlayPreferences(), hidden: true });
      } catch {
        // the window still hides for now
      }
      leaveMenu();
      void controller.hideOverlay(0);
    },
    respond: (response: CompanionResponse) => {
      if (notice) send(COMPANION_EVENTS.response, { id: notice.id, action: response });
    },
    pick: (choice: AudioChoice, id: string) => {
      const selection = { ...audio.selection, [choice]: id };
      setAudio({ ...audio, selection });
      send(COMPANION_EVENTS.audioSelect, selection);
    },
  };
}

export type OverlayPage = ReturnType<typeof useOverlayPage>;
