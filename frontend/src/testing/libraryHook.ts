// Test builds only (VITE_PARLUNE_TEST_HOOKS=1 or VITE_PARLUNE_TEST_CONFIG=1): hands the library's
// snapshot and its Markdown download to the tests, for as long as no view of the page shows them.
// window.__PARLUNE_TEST_LIBRARY__.state() answers the snapshot state the main window holds;
// download(row) starts the export of a full row and answers its file name; markdown(row) is its text;
// switchUser(accessToken, refreshToken) replaces the signed-in user in this page without a reload.
import { backendClient } from "../backend/client";
import { downloadTranscriptMarkdown, transcriptMarkdown } from "../library/data/formats";
import type { TranscriptRow } from "../library/data/rows";
import { librarySnapshot } from "../library/data/snapshot";

(window as unknown as { __PARLUNE_TEST_LIBRARY__: unknown }).__PARLUNE_TEST_LIBRARY__ = Object.freeze({
  state: () => librarySnapshot.current,
  download: (row: TranscriptRow) => downloadTranscriptMarkdown(row).name,
  markdown: (row: TranscriptRow) => transcriptMarkdown(row),
  switchUser: async (accessToken: string, refreshToken: string) => {
    const { error } = await backendClient().auth.setSession({ access_token: accessToken, refresh_token: refreshToken });
    if (error) throw error;
  },
});
