import { afterEach, describe, expect, it, vi } from "vitest";
import { BRIDGE_UNAVAILABLE, Channel, client, invoke, isDesktopApp, currentWindowLabel } from "../src/bridge/client";
import { installNative, type NativeStub } from "./support/native";

let native: NativeStub | undefined;
afterEach(() => {
  native?.uninstall();
  native = undefined;
  vi.useRealTimers();
});

describe("bridge client", () => {
  it("posts one JSON text per call with unique positive ids and resolves with the matching reply", async () => {
    native = installNative((call) => ({ value: { echoed: call.args.text, cmd: call.cmd } }));
    const [a, b] = await Promise.all([invoke("copy_text", { text: "one" }), invoke("inject_text", { text: "two" })]);
    expect(a).toEqual({ echoed: "one", cmd: "copy_text" });
    expect(b).toEqual({ echoed: "two", cmd: "inject_text" });
    const ids = native.calls.map((call) => call.id);
    expect(new Set(ids).size).toBe(2);
    expect(ids.every((id) => Number.isInteger(id) && id > 0)).toBe(true);
    expect(client().pendingCount).toBe(0);
  });

  it("matches replies that arrive out of order by id", async () => {
    const held: ((value: unknown) => void)[] = [];
    native = installNative((call) => new Promise((resolve) => held.push(() => resolve({ value: call.args.n }))));
    const first = invoke("x", { n: 1 });
    const second = invoke("x", { n: 2 });
    await vi.waitFor(() => expect(held).toHaveLength(2));
    held[1]!(null);
    held[0]!(null);
    expect(await Promise.all([first, second])).toEqual([1, 2]);
  });

  it("rejects with the program's plain error string", async () => {
    native = installNative(() => ({ error: "Release the shortcut keys, then try again." }));
    await expect(invoke("inject_text", { text: "hi" })).rejects.toBe("Release the shortcut keys, then try again.");
  });

  it("ignores texts that do not parse, unknown ids, wrong types and malformed envelopes", async () => {
    native = installNative(() => ({ noReply: true }));
    const pending = invoke("remember_insertion_target");
    await vi.waitFor(() => expect(native!.calls).toHaveLength(1));
    const id = native.calls[0]!.id;
    const garbage = [
      "not json",
      "",
      "null",
      "42",
      '"reply"',
      JSON.stringify({ type: "reply", id: id + 100, ok: true, value: "stranger" }),
      JSON.stringify({ type: "reply", id: String(id), ok: true, value: "string id" }),
      JSON.stringify({ type: "reply", id: 0, ok: true, value: "zero id" }),
      JSON.stringify({ type: "other", id, ok: true, value: "other type" }),
      JSON.stringify({ type: "channel", channel: 999, message: "no such channel" }),
    ];
    for (const text of garbage) native.send(text);
    window.__PARLUNE_RECEIVE__?.(undefined as unknown as string);
    expect(client().pendingCount).toBe(1);
    native.send(JSON.stringify({ type: "reply", id, ok: true, value: true }));
    await expect(pending).resolves.toBe(true);
  });

  it("rejects a reply that is neither ok nor failed instead of leaving the caller waiting", async () => {
    native = installNative(() => ({ noReply: true }));
    const pending = invoke("stop_meeting_capture");
    await vi.waitFor(() => expect(native!.calls).toHaveLength(1));
    native.send(JSON.stringify({ type: "reply", id: native.calls[0]!.id, value: 1 }));
    await expect(pending).rejects.toBe("The command stop_meeting_capture gave a malformed answer.");
  });

  it("times out a call that was given a limit and ignores its late reply", async () => {
    vi.useFakeTimers();
    native = installNative(() => ({ noReply: true }));
    const pending = invoke("plugin:updater|check", {}, { timeoutMs: 50 });
    const settled = pending.catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(60);
    expect(await settled).toBe("The command plugin:updater|check did not answer in time.");
    native.send(JSON.stringify({ type: "reply", id: native.calls[0]!.id, ok: true, value: "late" }));
    expect(client().pendingCount).toBe(0);
  });

  it("waits without limit when no time-out is given", async () => {
    vi.useFakeTimers();
    native = installNative(() => ({ noReply: true }));
    const pending = invoke("wait_for_shortcut_release", { shortcut: "CommandOrControl+Shift+Space" });
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(client().pendingCount).toBe(1);
    native.send(JSON.stringify({ type: "reply", id: native.calls[0]!.id, ok: true, value: true }));
    await expect(pending).resolves.toBe(true);
  });

  it("writes channels as {__channel__: id} and delivers their messages in order until closed", async () => {
    native = installNative();
    const seen: unknown[] = [];
    const channel = new Channel<unknown>((message) => seen.push(message));
    await invoke("plugin:global-shortcut|register", { shortcuts: ["CommandOrControl+Shift+Space"], handler: channel });
    expect(native.calls[0]!.args.handler).toEqual({ __channel__: channel.id });
    for (let i = 1; i <= 5; i++) native.channel(channel.id, { n: i });
    expect(seen).toEqual([1, 2, 3, 4, 5].map((n) => ({ n })));
    channel.close();
    native.channel(channel.id, { n: 6 });
    expect(seen).toHaveLength(5);
  });

  it("keeps delivering after a channel handler throws", async () => {
    native = installNative();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: number[] = [];
    const channel = new Channel<number>((n) => {
      seen.push(n);
      if (n === 1) throw new Error("boom");
    });
    native.channel(channel.id, 1);
    native.channel(channel.id, 2);
    expect(seen).toEqual([1, 2]);
    expect(error.mock.calls[0]?.[0]).toMatch(/^\[Parlune\]/);
    error.mockRestore();
  });

  it("rejects when the program's post function throws, and when there is no bridge", async () => {
    window.__PARLUNE_BRIDGE__ = Object.freeze({
      label: "main",
      post: () => {
        throw new Error("handler gone");
      },
    });
    await expect(invoke("copy_text", { text: "x" })).rejects.toBe("handler gone");
    expect(client().pendingCount).toBe(0);
    delete window.__PARLUNE_BRIDGE__;
    await expect(invoke("copy_text", { text: "x" })).rejects.toBe(BRIDGE_UNAVAILABLE);
  });

  it.each([
    ["no bridge object", undefined, false, "main"],
    ["bridge of the main window", { label: "main", post: () => {} }, true, "main"],
    ["bridge of the overlay window", { label: "overlay", post: () => {} }, true, "overlay"],
    ["bridge with an empty label", { label: "", post: () => {} }, true, "main"],
  ])("isDesktopApp and the window label with %s", (_name, bridge, desktop, label) => {
    if (bridge) window.__PARLUNE_BRIDGE__ = bridge;
    else delete window.__PARLUNE_BRIDGE__;
    expect(isDesktopApp()).toBe(desktop);
    expect(currentWindowLabel()).toBe(label);
    delete window.__PARLUNE_BRIDGE__;
  });
});
