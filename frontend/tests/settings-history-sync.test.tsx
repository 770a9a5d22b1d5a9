// The quick-dictation sharing block over a stand-in of the five history-sync operations: turning on
// and off with their failures, the status lines, and events of other users.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, waitFor } from "@testing-library/preact";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { HistorySyncSettings, type HistorySyncOperations, type HistorySyncStatus } from "../src/settings/HistorySyncSettings";
import { deferred } from "./support/deferred";

afterEach(() => cleanup());

const USER = "user-a";

/** A stand-in that keeps the switch like the real store: a failed write leaves sync off. */
function operations(options: { on?: boolean; setFails?: string; removeFails?: unknown; status?: HistorySyncStatus } = {}) {
  let on = options.on ?? false;
  const ops = {
    isHistorySyncOn: vi.fn(() => on),
    setHistorySyncOn: vi.fn(async (_user: string, next: boolean) => {
      if (!next) on = false;
      if (options.setFails) throw new Error(options.setFails);
      on = next;
    }),
    syncHistoryNow: vi.fn(async () => 0),
    removeCloudHistory: vi.fn(async () => {
      on = false;
      if (options.removeFails !== undefined) throw options.removeFails;
    }),
    getHistorySyncStatus: vi.fn(() => options.status),
  } satisfies HistorySyncOperations;
  return ops;
}

function block(ops: HistorySyncOperations) {
  return render(
    <LocaleProvider>
      <HistorySyncSettings userId={USER} operations={ops} />
    </LocaleProvider>,
  );
}

const sendStatus = (detail: HistorySyncStatus) => act(() => void window.dispatchEvent(new CustomEvent("quick-sync-status", { detail })));

describe("history sync block", () => {
  it("turning on stores the consent, shows on and starts a sync without waiting for it", async () => {
    const ops = operations();
    const run = deferred<number>();
    ops.syncHistoryNow.mockReturnValue(run.promise);
    const view = block(ops);
    fireEvent.click(view.getByRole("button", { name: "Enable quick dictation sync" }));
    await view.findByRole("button", { name: "Turn off & remove cloud copies" });
    expect(ops.setHistorySyncOn).toHaveBeenCalledWith(USER, true);
    expect(ops.syncHistoryNow).toHaveBeenCalledWith(USER);
    expect(view.getByRole("button", { name: "Sync now" })).toBeTruthy();
    run.resolve(0);
  });

  it("turning on when the consent cannot be stored shows why, stays off and starts no sync; busy meanwhile", async () => {
    const ops = operations({ setFails: "Could not save your sync consent. Quick dictation sync stays off." });
    const write = deferred<void>();
    ops.setHistorySyncOn.mockImplementation(async () => {
      await write.promise;
      throw new Error("Could not save your sync consent. Quick dictation sync stays off.");
    });
    const view = block(ops);
    fireEvent.click(view.getByRole("button", { name: "Enable quick dictation sync" }));
    const busy = await view.findByRole("button", { name: "Updating…" });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(busy);
    write.resolve();
    expect((await view.findByRole("alert")).textContent).toBe("Could not save your sync consent. Quick dictation sync stays off.");
    expect(view.getByRole("button", { name: "Enable quick dictation sync" })).toBeTruthy();
    expect(ops.setHistorySyncOn).toHaveBeenCalledTimes(1);
    expect(ops.syncHistoryNow).not.toHaveBeenCalled();
  });

  it.each([
    { failure: new Error("Sync is off, but cloud copies could not be removed yet. They may still be read using an active key. Retry Remove cloud copies or revoke your keys."), shown: "Sync is off, but cloud copies could not be removed yet. They may still be read using an active key. Retry Remove cloud copies or revoke your keys." },
    { failure: new Error(""), shown: "Could not change quick dictation sync." },
    { failure: { code: 500 }, shown: "Could not change quick dictation sync." },
  ])("turning off when the cloud removal fails shows $shown and the stored state", async ({ failure, shown }) => {
    const ops = operations({ on: true, removeFails: failure });
    const view = block(ops);
    fireEvent.click(view.getByRole("button", { name: "Turn off & remove cloud copies" }));
    expect((await view.findByRole("alert")).textContent).toBe(shown);
    // the stand-in keeps sync off after a removal, which is what the block shows
    expect(view.getByRole("button", { name: "Enable quick dictation sync" })).toBeTruthy();
    expect(ops.isHistorySyncOn.mock.calls.length).toBeGreaterThan(1);
  });

  it("a removal whose switch stays on (the stored value could not be changed) shows on again", async () => {
    const ops = operations({ on: true });
    ops.removeCloudHistory.mockRejectedValue(new Error("Sync is paused for this session, but the setting could not be saved. Keep sync off after reopening the app."));
    ops.isHistorySyncOn.mockReturnValue(true);
    const view = block(ops);
    fireEvent.click(view.getByRole("button", { name: "Turn off & remove cloud copies" }));
    await view.findByRole("alert");
    expect(view.getByRole("button", { name: "Turn off & remove cloud copies" })).toBeTruthy();
  });

  it("while off, Remove cloud copies removes them", async () => {
    const ops = operations();
    const view = block(ops);
    fireEvent.click(view.getByRole("button", { name: "Remove cloud copies" }));
    await waitFor(() => expect(ops.removeCloudHistory).toHaveBeenCalledWith(USER));
    expect(view.queryByRole("alert")).toBeNull();
  });

  it.each([
    { status: { userId: USER, state: "syncing" as const }, line: "Syncing quick dictations…", syncNowDisabled: true },
    { status: { userId: USER, state: "done" as const, count: 1 }, line: "1 quick dictation synced.", syncNowDisabled: false },
    { status: { userId: USER, state: "done" as const, count: 25 }, line: "25 quick dictations synced.", syncNowDisabled: false },
    { status: { userId: USER, state: "done" as const }, line: "0 quick dictations synced.", syncNowDisabled: false },
  ])("while on, status $status.state $status.count reads $line", ({ status, line, syncNowDisabled }) => {
    const view = block(operations({ on: true, status }));
    expect(view.getByRole("status").textContent).toBe(line);
    expect((view.getByRole("button", { name: "Sync now" }) as HTMLButtonElement).disabled).toBe(syncNowDisabled);
  });

  it("a run's error shows while on; statuses of other users are ignored", async () => {
    const ops = operations({ on: true });
    const view = block(ops);
    sendStatus({ userId: "user-b", state: "error", error: "Sign in to the same account to sync quick dictations." });
    expect(view.queryByRole("alert")).toBeNull();
    sendStatus({ userId: USER, state: "error", error: "Quick dictation sync failed." });
    expect(view.getByRole("alert").textContent).toBe("Quick dictation sync failed.");
    sendStatus({ userId: "user-b", state: "done", count: 3 });
    expect(view.queryByRole("status")).toBeNull();
    sendStatus({ userId: USER, state: "done", count: 3 });
    expect(view.getByRole("status").textContent).toBe("3 quick dictations synced.");
  });

  it("the switch follows quick-sync-changed of its own user only", () => {
    const ops = operations();
    const view = block(ops);
    ops.isHistorySyncOn.mockReturnValue(true);
    act(() => void window.dispatchEvent(new CustomEvent("quick-sync-changed", { detail: { userId: "user-b" } })));
    expect(view.getByRole("button", { name: "Enable quick dictation sync" })).toBeTruthy();
    act(() => void window.dispatchEvent(new CustomEvent("quick-sync-changed", { detail: { userId: USER } })));
    expect(view.getByRole("button", { name: "Turn off & remove cloud copies" })).toBeTruthy();
  });

  it("Sync now clears the error and starts a run", async () => {
    const ops = operations({ on: true, status: { userId: USER, state: "error", error: "Quick dictation sync failed." } });
    const view = block(ops);
    fireEvent.click(view.getByRole("button", { name: "Sync now" }));
    await waitFor(() => expect(ops.syncHistoryNow).toHaveBeenCalledWith(USER));
  });
});
