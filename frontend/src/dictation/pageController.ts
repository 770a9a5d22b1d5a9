// The dictation controller of the main window, on the page's own parts: the dictation session with
// the page's defaults, the program's insertion and shortcut commands, this window's overlay
// controller and analytics.
import { trackEvent } from "../analytics/analytics";
import { copyText, followInsertionTarget, insertText, invokeCommand, rememberInsertionTarget, waitForShortcutRelease } from "../platform/bridge";
import { emit } from "../bridge/framework";
import { isDesktopApp } from "../bridge/client";
import { APP_EVENTS } from "../shared/events";
import type { OverlayController } from "../overlay/mainWindowSide";
import { DictationController, type ControllerContext, type ControllerHooks } from "./controller";
import { dictationWarmup, createDictationSession } from "./services";
import { logDictationTimings } from "./session";
import { pageStorage } from "../shared/storage";

export function createPageDictationController(
  context: ControllerContext,
  hooks: Omit<ControllerHooks, "warmUp" | "trackEvent" | "logTimings" | "storage" | "events" | "dictationUnsaved">,
  overlay: OverlayController,
): DictationController {
  return new DictationController({
    createSession: (options) => createDictationSession(options),
    commands: {
      rememberInsertionTarget,
      followInsertionTarget,
      waitForShortcutRelease,
      insertText,
      copyText,
      setTrayHandsFree: (label) => invokeCommand<null>("set_tray_hands_free", { label }),
    },
    overlay,
    context,
    hooks: {
      ...hooks,
      warmUp: () => void dictationWarmup().warm(),
      trackEvent: (name, props) => trackEvent(name, props),
      logTimings: logDictationTimings,
      storage: pageStorage,
      events: window,
      dictationUnsaved: (unsaved) => {
        if (isDesktopApp()) emit(APP_EVENTS.dictationUnsaved, { unsaved }).catch(() => {});
      },
    },
  });
}
