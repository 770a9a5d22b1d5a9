// The web app's history page, opened in the user's default browser.
import { isDesktopApp } from "../../bridge/client";
import { openUrl } from "../../bridge/framework";
import { webAppUrl } from "../../config/settings";

export const WEB_APP_HISTORY_PATH = "/history";

export async function openWebAppHistory(): Promise<void> {
  const url = `${webAppUrl()}${WEB_APP_HISTORY_PATH}`;
  if (isDesktopApp()) {
    await openUrl(url).catch((error: unknown) => console.warn("[Parlune] could not open the web app:", error));
  } else {
    window.open(url, "_blank", "noopener");
  }
}
