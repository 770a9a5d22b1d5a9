import { afterEach, describe, expect, it } from "vitest";
import { AppWindow, autostart, emitTo, globalShortcut, listen, listenToOwnWindow, restartApp, updater, type ShortcutEvent } from "../src/bridge/framework";
import { client } from "../src/bridge/client";
import { installNative, type NativeStub } from "./support/native";

let native: NativeStub | undefined;
afterEach(() => {
  native?.uninstall();
  native = undefined;
});

describe("framework calls", () => {
  it.each([
    ["show", (w: AppWindow) => w.show(), "plugin:window|show", { label: "overlay" }],
    ["setSize", (w: AppWindow) => w.setSize(188, 46), "plugin:window|set_size", { label: "overlay", value: { type: "Logical", width: 188, height: 46 } }],
    ["setPosition", (w: AppWindow) => w.setPosition(-5, 10), "plugin:window|set_position", { label: "overlay", value: { type: "Physical", x: -5, y: 10 } }],
    ["setIgnoreCursorEvents", (w: AppWindow) => w.setIgnoreCursorEvents(true), "plugin:window|set_ignore_cursor_events", { label: "overlay", value: true }],
    ["monitorFromPoint", (w: AppWindow) => w.monitorFromPoint(10, 20), "plugin:window|monitor_from_point", { label: "overlay", x: 10, y: 20 }],
    ["cursorPosition", (w: AppWindow) => w.cursorPosition(), "plugin:window|cursor_position", { label: "overlay" }],
    ["startDragging", (w: AppWindow) => w.startDragging(), "plugin:window|start_dragging", { label: "overlay" }],
  ])("%s sends the window's label and the operation's value", async (_name, run, cmd, args) => {
    native = installNative(() => ({ value: null }));
    await run(new AppWindow("overlay"));
    expect(native.calls).toEqual([expect.objectContaining({ cmd, args })]);
  });

  it("listen delivers the event's channel messages and unlisten stops them", async () => {
    native = installNative();
    const seen: unknown[] = [];
    const stop = await listen<number>("overlay-ping", (event) => seen.push(event.payload));
    native.emit("overlay-ping", 1);
    native.emit("overlay-ping", 2);
    native.emit("something-else", 3);
    stop();
    stop();
    native.emit("overlay-ping", 4);
    expect(seen).toEqual([1, 2]);
    expect(native.calls.filter((call) => call.cmd === "plugin:event|unlisten")).toEqual([
      expect.objectContaining({ args: { event: "overlay-ping", eventId: 1 } }),
    ]);
  });

  it("listens to the window's own events with a Window target of its label, and emits to a label", async () => {
    native = installNative(() => ({ value: null }), "overlay");
    await listenToOwnWindow("window://moved", () => {});
    await emitTo("main", "overlay-ready", {});
    expect(native.calls[0]!.args).toMatchObject({ event: "window://moved", target: { kind: "Window", label: "overlay" } });
    expect(native.calls[1]).toMatchObject({
      cmd: "plugin:event|emit_to",
      args: { target: { kind: "AnyLabel", label: "main" }, event: "overlay-ready", payload: {} },
    });
  });

  it("a refused subscription rejects with the program's text and drops its channel", async () => {
    native = installNative((call) => (call.cmd === "plugin:event|listen" ? { error: "Command plugin:event|listen not allowed by ACL" } : { value: null }));
    const seen: unknown[] = [];
    await expect(listen("x", (event) => seen.push(event))).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    const channel = (native.calls[0]!.args.handler as { __channel__: number }).__channel__;
    native.channel(channel, { event: "x", id: 1, payload: 1 });
    expect(seen).toEqual([]);
  });

  it("global shortcut presses arrive through the registration's channel", async () => {
    native = installNative();
    const presses: ShortcutEvent[] = [];
    await globalShortcut.register(["CommandOrControl+Shift+Space"], (event) => presses.push(event));
    const channel = (native.calls[0]!.args.handler as { __channel__: number }).__channel__;
    native.channel(channel, { shortcut: "CommandOrControl+Shift+Space", id: 1, state: "Pressed" });
    native.channel(channel, { shortcut: "CommandOrControl+Shift+Space", id: 1, state: "Released" });
    expect(presses.map((event) => event.state)).toEqual(["Pressed", "Released"]);
    await globalShortcut.unregisterAll();
    expect(native.calls[1]).toMatchObject({ cmd: "plugin:global-shortcut|unregister_all", args: {} });
  });

  it.each([
    {
      road: "unregistered",
      refuse: "",
      end: () => globalShortcut.unregister(["CommandOrControl+Alt+V"]),
    },
    {
      road: "unregister refused by the program",
      refuse: "plugin:global-shortcut|unregister",
      end: () => globalShortcut.unregister(["CommandOrControl+Alt+V"]).catch(() => {}),
    },
    { road: "everything released", refuse: "", end: () => globalShortcut.unregisterAll() },
    { road: "registration refused", refuse: "plugin:global-shortcut|register", end: async () => {} },
  ])("a registration $road leaves no channel behind", async ({ refuse, end }) => {
    native = installNative((call) => (call.cmd === refuse ? { error: "HotKey already registered" } : { value: null }));
    const before = client().channelCount;
    const presses: ShortcutEvent[] = [];
    await globalShortcut.register(["CommandOrControl+Alt+V"], (event) => presses.push(event)).catch(() => {});
    // registering the same accelerator again replaces the channel instead of adding one
    await globalShortcut.register(["CommandOrControl+Alt+V"], (event) => presses.push(event)).catch(() => {});
    await end();
    expect(client().channelCount).toBe(before);
    const channel = (native.calls[0]!.args.handler as { __channel__: number }).__channel__;
    native.channel(channel, { shortcut: "CommandOrControl+Alt+V", id: 1, state: "Pressed" });
    expect(presses).toEqual([]);
  });

  it("autostart, updater and restart send their fixed arguments", async () => {
    native = installNative((call) => ({ value: call.cmd === "plugin:autostart|is_enabled" ? true : null }));
    await expect(autostart.isEnabled()).resolves.toBe(true);
    await updater.check();
    await updater.downloadAndInstall(7, () => {});
    await restartApp();
    expect(native.calls[1]).toMatchObject({ cmd: "plugin:updater|check", args: { timeout: 15_000 } });
    expect(native.calls[2]!.args).toMatchObject({ rid: 7, timeout: 120_000, restartAfterInstall: true, onEvent: { __channel__: expect.any(Number) } });
    expect(native.calls[3]).toMatchObject({ cmd: "plugin:process|restart", args: {} });
  });
});
