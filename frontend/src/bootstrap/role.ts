import { currentWindowLabel, isDesktopApp } from "../bridge/client";

export type WindowRole = "main" | "overlay";

/** Overlay only inside the program in the window labelled "overlay"; main everywhere else. */
export function windowRole(): WindowRole {
  return isDesktopApp() && currentWindowLabel() === "overlay" ? "overlay" : "main";
}

export function applyRootClasses(role: WindowRole, doc: Document = document): void {
  if (role !== "overlay") return;
  doc.documentElement.classList.add("overlay-root");
  doc.body.classList.add("overlay-body");
}

/**
 * Marks the main window's root "window-inactive" while another window has the focus (as while the
 * user dictates into another program). The styles leave out, there, the listening pulse: the page
 * repaints a pulsing orb in full at every frame, which keeps its thread busy for most of the time
 * and holds back what the page receives meanwhile, the speech service's answer among it.
 */
export function followWindowFocus(doc: Document = document, win: Window = window): () => void {
  const apply = () => doc.documentElement.classList.toggle("window-inactive", !doc.hasFocus());
  win.addEventListener("focus", apply);
  win.addEventListener("blur", apply);
  apply();
  return () => {
    win.removeEventListener("focus", apply);
    win.removeEventListener("blur", apply);
  };
}
