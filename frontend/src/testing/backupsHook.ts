// Test builds only (VITE_PARLUNE_TEST_HOOKS=1 or VITE_PARLUNE_TEST_CONFIG=1): hands the signed-in
// user's dictation backups and history sync to the tests, for as long as no panel of the page acts
// on them. window.__PARLUNE_TEST_BACKUPS__.list() answers the stored records (without their audio,
// with its size and type); readAudio(id) reads a record's audio back and answers its length;
// audioBase64(id) answers its bytes in base64; resubmit(id) re-submits one as the recovery panel's
// Retry does and lets the main window read its list again; history() answers the local history;
// seedHistory(entries) stores history entries; setSync(on) turns history sync on or off;
// syncStatus() is its last status.
import { currentSession } from "../backend/client";
import { listBackups, readBackup } from "../backups/store";
import { resubmitBackup } from "../backups/resubmit";
import { reloadShownBackups } from "../backups/useBackups";
import { listQuickDictations, saveQuickDictation, type QuickDictation } from "../history/quickDictations";
import { getHistorySyncStatus, setHistorySyncOn } from "../history/sync";

async function user(): Promise<string> {
  const session = await currentSession();
  if (!session) throw new Error("nobody is signed in");
  return session.user.id;
}

(window as unknown as { __PARLUNE_TEST_BACKUPS__: unknown }).__PARLUNE_TEST_BACKUPS__ = Object.freeze({
  list: async () =>
    (await listBackups(await user())).map(({ audio, ...record }) => ({ ...record, audioBytes: audio.size, audioType: audio.type })),
  resubmit: async (id: string) => {
    const record = await readBackup(id);
    if (!record) throw new Error(`no backup ${id}`);
    try {
      return await resubmitBackup(record);
    } finally {
      await reloadShownBackups();
    }
  },
  readAudio: async (id: string) => {
    const record = await readBackup(id);
    if (!record) throw new Error(`no backup ${id}`);
    const bytes = await record.audio.arrayBuffer();
    return bytes.byteLength;
  },
  audioBase64: async (id: string) => {
    const record = await readBackup(id);
    if (!record) throw new Error(`no backup ${id}`);
    const bytes = new Uint8Array(await record.audio.arrayBuffer());
    let text = "";
    for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    return btoa(text);
  },
  history: async () => listQuickDictations(await user()),
  seedHistory: async (entries: QuickDictation[]) => {
    for (const entry of entries) await saveQuickDictation(entry);
  },
  setSync: async (on: boolean) => setHistorySyncOn(await user(), on),
  syncStatus: async () => getHistorySyncStatus(await user()) ?? null,
});
