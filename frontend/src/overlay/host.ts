// What the overlay's two sides need from the program and the window system, behind one interface
// so that a test can stand a simulated desktop in for it.
import { isDesktopApp } from "../bridge/client";
import { AppWindow, currentWindow, emitTo, getAllWindowLabels, listen, listenToOwnWindow, type Monitor, type UnlistenFn } from "../bridge/framework";
import { currentTexts } from "../i18n/locale";
import { invokeCommand } from "../platform/bridge";
import { isCompanionNoticeShowing } from "../shared/companionNotices";
import type { Point, Size } from "./preferences";
import { OVERLAY_LABEL } from "./state";
import { pageStorage } from "../shared/storage";

/** The window operations the overlay needs (AppWindow has them). */
export interface OverlayWindowOps {
  cursorPosition(): Promise<Point>;
  monitorFromPoint(x: number, y: number): Promise<Monitor | null>;
  outerSize(): Promise<Size>;
  outerPosition(): Promise<Point>;
  setPosition(x: number, y: number): Promise<void>;
  setSize(width: number, height: number): Promise<void>;
  scaleFactor(): Promise<number>;
  setIgnoreCursorEvents(ignore: boolean): Promise<void>;
  startDragging(): Promise<void>;
}

export interface OverlayHost {
  isDesktop(): boolean;
  setVisible(visible: boolean): Promise<boolean>;
  pong(seq: unknown): Promise<unknown>;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  listen(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn>;
  listenOwnWindow(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn>;
  /** The window labelled "overlay", or null when there is none. */
  findOverlayWindow(): Promise<OverlayWindowOps | null>;
  ownWindow(): OverlayWindowOps;
  storage(): Storage | undefined;
  readyText(): string;
  isNoticeShowing(): boolean;
  now(): number;
}

async function findOverlayWindow(): Promise<OverlayWindowOps | null> {
  const labels = await getAllWindowLabels();
  return Array.isArray(labels) && labels.includes(OVERLAY_LABEL) ? new AppWindow(OVERLAY_LABEL) : null;
}

export const programOverlayHost: OverlayHost = {
  isDesktop: isDesktopApp,
  setVisible: (visible) => invokeCommand<boolean>("overlay_set_visible", { visible }),
  pong: (seq) => invokeCommand<null>("overlay_pong", { seq }),
  emitTo,
  listen: (event, handler) => listen(event, (message) => handler(message.payload)),
  listenOwnWindow: (event, handler) => listenToOwnWindow(event, (message) => handler(message.payload)),
  findOverlayWindow,
  ownWindow: currentWindow,
  storage: pageStorage,
  readyText: () => currentTexts.overlayMessages.ready,
  isNoticeShowing: isCompanionNoticeShowing,
  now: () => Date.now(),
};
