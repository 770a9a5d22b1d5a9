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
