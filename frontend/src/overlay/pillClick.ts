// What a click on the pill does in each state.
import type { OverlayAction, OverlayStateName } from "./state";

export type PillClick = { send: OverlayAction } | "toggle-menu" | null;

export function pillClick(state: OverlayStateName): PillClick {
  switch (state) {
    case "error":
      return { send: "open-app" };
    case "meeting":
      return { send: "stop-meeting" };
    case "listening":
      return { send: "stop-dictation" };
    case "idle":
      return "toggle-menu";
    default:
      // processing and done only report progress
      return null;
  }
}
