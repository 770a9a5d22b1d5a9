// Stands in for the main window's shell and the dictation controller: it runs the real overlay
// manager, notice manager and overlay settings panel, and lets the test drive them the way the
// dictation and meeting controllers will (window.__main). Actions from the overlay are recorded.
import "../../../frontend/src/styles/base.css";
import { render } from "preact";
import { listen } from "../../../frontend/src/bridge/framework";
import { client } from "../../../frontend/src/bridge/client";
import { LocaleProvider } from "../../../frontend/src/i18n/LocaleProvider";
import { OverlaySettingsPanel } from "../../../frontend/src/overlay/OverlaySettingsPanel";
import { companionNotices } from "../../../frontend/src/shared/companionNotices";
import { OverlayController } from "../../../frontend/src/overlay/mainWindowSide";
import { programOverlayHost } from "../../../frontend/src/overlay/host";
import type { OverlayState } from "../../../frontend/src/overlay/state";

client();
const w = window as any;
const actions: string[] = [];
const responses: string[] = [];
const overlayController = new OverlayController(programOverlayHost);

overlayController.listenOverlayMainEvents();
companionNotices.listen();
void listen<{ action: string }>("dictation-overlay-action", (event) => {
  actions.push(event.payload.action);
  if (event.payload.action === "hide-recording-overlay") void overlayController.hideOverlayForRecording();
});

w.__main = {
  actions,
  responses,
  setState: (state: OverlayState, newRecording = false) => overlayController.setOverlayState(state, { newRecording }),
  idle: () => overlayController.setOverlayIdle(),
  returnToIdleAfter: (ms: number) => void overlayController.returnOverlayToIdleAfter(ms),
  reshow: () => overlayController.reshowOverlay(),
  reassert: () => overlayController.reassertOverlay(),
  current: () => overlayController.currentState,
  notice: (kind: string, title: string, detail: string, action?: string, secondary?: string) =>
    companionNotices.show({ kind, title, detail, action, secondary }, (response) => responses.push(response)),
  noticeShowing: () => companionNotices.isShowing(),
};

render(
  <LocaleProvider>
    <OverlaySettingsPanel controller={overlayController} />
  </LocaleProvider>,
  document.getElementById("root")!,
);
w.__mainReady = true;
