// History sync over a large local history, in one Node process: a full sync run of the page's own
// module (upserts of 10 keyed by user and id, the session check before each batch) against one
// upsert carrying the same rows, both through the page's backend client to the fake backend on
// loopback. Every run uploads every entry (the sync keeps no record of what it sent before), so the
// cloud table holds the rows already and both sides replace them.
import { compare } from "../lib/bench.mjs";
import { bundleForNode } from "../lib/modules.mjs";

const bundled = await bundleForNode("history-sync", {
  sync: "frontend/src/history/sync.ts",
  client: "frontend/src/backend/client.ts",
  server: "tools/fake-backend/server.ts",
});
const { sync } = bundled;
const { createBackendClient } = bundled.client;
const { createFakeBackend } = bundled.server;

/** Storage kept in memory, standing in for the page's local storage. */
function memoryStorage() {
  const items = new Map();
  return {
    get length() {
      return items.size;
    },
    key: (i) => [...items.keys()][i] ?? null,
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => void items.set(k, String(v)),
    removeItem: (k) => void items.delete(k),
    clear: () => items.clear(),
  };
}

const backend = await createFakeBackend({});
const storage = memoryStorage();
const { WebSocket } = await import("ws");
const client = createBackendClient({ backendUrl: backend.url, anonKey: backend.anonKey, speechUrl: "" }, { storage, realtimeTransport: WebSocket });
const { user, session } = backend.createUser({});
await client.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
const userId = user.id;

let entries = [];
sync.setHistorySyncEnvironment({ client: () => client, storage: () => storage, listEntries: async () => entries });
sync.setHistorySyncOn(userId, true);

function history(count) {
  return Array.from({ length: count }, (_, i) => ({
    id: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
    userId,
    text: `Dictated sentence number ${i}, about as long as a short dictation usually is.`,
    createdAt: new Date(Date.UTC(2026, 0, 1) + (count - i) * 60_000).toISOString(),
    durationSeconds: 4.2,
  }));
}

/**
 * The upsert the page's client would send for `rows`, as one request to the same server with the
 * same headers. Not through the client itself: its upsert lists the rows' columns by concatenating
 * each row's keys onto a copy of all before (quadratic in the rows), which at 10,000 rows takes
 * minutes and would make the reference measure that instead of one request.
 */
async function upsertAtOnce(rows) {
  const columns = Object.keys(rows[0]).map((c) => `"${c}"`).join(",");
  const response = await fetch(`${backend.url}/rest/v1/quick_dictations?on_conflict=user_id,id&columns=${encodeURIComponent(columns)}`, {
    method: "POST",
    headers: {
      apikey: backend.anonKey,
      authorization: `Bearer ${session.access_token}`,
      "content-type": "application/json",
      prefer: "resolution=merge-duplicates",
    },
    body: JSON.stringify(rows),
  });
  await response.arrayBuffer();
  return response;
}

const tableRequests = () => backend.requests({ path: "/rest/v1/quick_dictations" }).length;

try {
  for (const count of [1_000, 10_000]) {
    entries = history(count);
    const rows = entries.map((e) => ({ user_id: userId, id: e.id, created_at: e.createdAt, duration_seconds: e.durationSeconds, text: e.text }));
    const measured = async (work, check) => {
      backend.store.requests.length = 0;
      const started = performance.now();
      const answer = await work();
      const ms = performance.now() - started;
      check(answer);
      return { value: ms, parts: { requests: tableRequests() } };
    };
    await compare({
      work: `history sync, ${count.toLocaleString("en")} entries`,
      unit: "ms",
      // a 10,000-row pair takes about a minute on a loaded machine
      pairs: count > 1_000 ? 3 : 5,
      parlune: {
        label: "syncHistoryNow (upserts of 10)",
        run: () =>
          measured(
            () => sync.syncHistoryNow(userId),
            (uploaded) => {
              if (uploaded !== count) throw new Error(`uploaded ${uploaded} of ${count}`);
            },
          ),
      },
      reference: {
        label: "one upsert request of every row",
        run: () =>
          measured(
            () => upsertAtOnce(rows),
            (response) => {
              if (!response.ok) throw new Error(`the upsert answered ${response.status}`);
            },
          ),
      },
      note: "requests: the table calls of one run (the sync also reads the session before each batch, locally)",
    });
    if (backend.rows("quick_dictations").filter((r) => r.user_id === userId).length !== count) throw new Error("the cloud table lost rows");
    backend.store.table("quick_dictations").length = 0;
  }
} finally {
  await client.auth.stopAutoRefresh();
  await backend.close();
}
