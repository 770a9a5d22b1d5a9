// Start at login from the settings: the switch's state, the autostart calls and the stored choice,
// also when a second click comes while the first call is pending.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createStartAtLoginChange } from "../src/settings/startAtLogin";
import { START_AT_LOGIN_KEY } from "../src/bootstrap/startAtLogin";
import { deferred, type Deferred } from "./support/deferred";

beforeEach(() => localStorage.clear());

function setup(initial: boolean) {
  const shown: boolean[] = [];
  let state = initial;
  const calls: { enable: Deferred<void>[]; disable: Deferred<void>[] } = { enable: [], disable: [] };
  const autostart = {
    enable: vi.fn(() => {
      const d = deferred<void>();
      calls.enable.push(d);
      return d.promise;
    }),
    disable: vi.fn(() => {
      const d = deferred<void>();
      calls.disable.push(d);
      return d.promise;
    }),
  };
  const change = createStartAtLoginChange({ get: () => state, set: (on) => { state = on; shown.push(on); } }, autostart);
  return { change, autostart, calls, shown, state: () => state };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("start at login change", () => {
  it.each([
    { from: true, to: false, call: "disable" as const, stored: "false" },
    { from: false, to: true, call: "enable" as const, stored: "true" },
  ])("a change to $to shows it at once and stores $stored once $call succeeds", async ({ from, to, call, stored }) => {
    const s = setup(from);
    const done = s.change(to);
    await flush();
    expect(s.state()).toBe(to);
    expect(localStorage.getItem(START_AT_LOGIN_KEY)).toBeNull();
    s.calls[call][0]!.resolve();
    await done;
    expect(localStorage.getItem(START_AT_LOGIN_KEY)).toBe(stored);
    expect(s.state()).toBe(to);
  });

  it("a failing call puts the switch back and stores nothing", async () => {
    localStorage.setItem(START_AT_LOGIN_KEY, "true");
    const s = setup(true);
    const done = s.change(false);
    await flush();
    s.calls.disable[0]!.reject(new Error("no autostart entry"));
    await done;
    expect(s.shown).toEqual([false, true]);
    expect(localStorage.getItem(START_AT_LOGIN_KEY)).toBe("true");
  });

  it.each([
    { first: "succeeds", calls: ["disable", "enable"], ends: true, stored: "true" },
    { first: "fails", calls: ["disable"], ends: true, stored: null },
  ])("a second click while the first call is pending waits for it; the first $first", async ({ first, calls, ends, stored }) => {
    const s = setup(true);
    const one = s.change(false);
    await flush();
    // the switch shows off now; the second click asks for on
    const two = s.change(true);
    await flush();
    expect(s.autostart.enable).not.toHaveBeenCalled();
    if (first === "succeeds") s.calls.disable[0]!.resolve();
    else s.calls.disable[0]!.reject(new Error("refused"));
    await one;
    await flush();
    s.calls.enable[0]?.resolve();
    await two;
    const made = [...s.autostart.disable.mock.calls.map(() => "disable"), ...s.autostart.enable.mock.calls.map(() => "enable")];
    expect(made).toEqual(calls);
    expect(s.state()).toBe(ends);
    expect(localStorage.getItem(START_AT_LOGIN_KEY)).toBe(stored);
  });
});
