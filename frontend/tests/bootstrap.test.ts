import { afterEach, describe, expect, it, vi } from "vitest";
import { applyRootClasses, followWindowFocus, windowRole } from "../src/bootstrap/role";
import { START_AT_LOGIN_KEY, ensureStartAtLogin } from "../src/bootstrap/startAtLogin";

afterEach(() => {
  delete window.__PARLUNE_BRIDGE__;
  document.documentElement.className = "";
  document.body.className = "";
});

describe("window role", () => {
  it.each([
    ["an ordinary browser", undefined, "main"],
    ["the window labelled main", "main", "main"],
    ["the window labelled overlay", "overlay", "overlay"],
    ["a window with another label", "settings", "main"],
    ["a label that only looks like overlay", "Overlay", "main"],
  ])("in %s is %s, and only the overlay gets the root classes", (_name, label, role) => {
    if (label !== undefined) window.__PARLUNE_BRIDGE__ = { label, post: () => {} };
    const computed = windowRole();
    expect(computed).toBe(role);
    applyRootClasses(computed);
    expect(document.documentElement.classList.contains("overlay-root")).toBe(role === "overlay");
    expect(document.body.classList.contains("overlay-body")).toBe(role === "overlay");
  });
});

describe("window focus", () => {
  it("the root is marked inactive exactly while the window does not have the focus, from the start", () => {
    let focused = false;
    vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
    const inactive = () => document.documentElement.classList.contains("window-inactive");
    const stop = followWindowFocus();
    expect(inactive()).toBe(true);
    focused = true;
    window.dispatchEvent(new Event("focus"));
    expect(inactive()).toBe(false);
    focused = false;
    window.dispatchEvent(new Event("blur"));
    expect(inactive()).toBe(true);
    stop();
    focused = true;
    window.dispatchEvent(new Event("focus"));
    expect(inactive()).toBe(true);
    vi.restoreAllMocks();
  });
});

function memoryStorage(initial: Record<string, string> = {}): Storage {
  const map = new Map(Object.entries(initial));
  return {
    get length() { return map.size; },
    key: (i: number) => [...map.keys()][i] ?? null,
    getItem: (key: string) => map.get(key) ?? null,
    setItem: (key: string, value: string) => void map.set(key, value),
    removeItem: (key: string) => void map.delete(key),
    clear: () => map.clear(),
  };
}

function fakeAutostart(enabled: boolean, enableError?: string) {
  const state = { enabled, isEnabledCalls: 0, enableCalls: 0 };
  return {
    state,
    isEnabled: vi.fn(async () => {
      state.isEnabledCalls++;
      return state.enabled;
    }),
    enable: vi.fn(async () => {
      state.enableCalls++;
      if (enableError) throw enableError;
      state.enabled = true;
    }),
  };
}

describe("ensureStartAtLogin", () => {
  it.each([
    // stored choice, plugin enabled, result, enable calls, stored afterwards
    [undefined, true, true, 0, "true"],
    [undefined, false, true, 1, "true"],
    ["false", false, false, 0, "false"],
    ["false", true, true, 0, "false"],
    ["true", false, false, 0, "true"],
    ["garbage", false, false, 0, "garbage"],
  ])("with stored %j and start at login %s returns %s", async (stored, enabled, result, enableCalls, after) => {
    const storage = memoryStorage(stored === undefined ? {} : { [START_AT_LOGIN_KEY]: stored });
    const autostart = fakeAutostart(enabled);
    await expect(ensureStartAtLogin(autostart, storage)).resolves.toBe(result);
    expect(autostart.state.enableCalls).toBe(enableCalls);
    expect(storage.getItem(START_AT_LOGIN_KEY)).toBe(after);
  });

  it("stores the choice before enabling and removes it again when enabling fails", async () => {
    const storage = memoryStorage();
    const seenDuringEnable: (string | null)[] = [];
    const autostart = {
      isEnabled: async () => false,
      enable: async () => {
        seenDuringEnable.push(storage.getItem(START_AT_LOGIN_KEY));
        throw "autostart entry could not be written";
      },
    };
    await expect(ensureStartAtLogin(autostart, storage)).rejects.toBe("autostart entry could not be written");
    expect(seenDuringEnable).toEqual(["true"]);
    expect(storage.getItem(START_AT_LOGIN_KEY)).toBeNull();
  });

  it("shares one pending run between callers and starts a new run after it settled", async () => {
    const storage = memoryStorage();
    let release!: () => void;
    const autostart = fakeAutostart(false);
    autostart.isEnabled.mockImplementationOnce(() => new Promise<boolean>((resolve) => (release = () => resolve(false))));
    const first = ensureStartAtLogin(autostart, storage);
    const second = ensureStartAtLogin(autostart, storage);
    expect(second).toBe(first);
    release();
    await expect(Promise.all([first, second])).resolves.toEqual([true, true]);
    expect(autostart.isEnabled).toHaveBeenCalledTimes(1);
    expect(autostart.enable).toHaveBeenCalledTimes(1);
    await expect(ensureStartAtLogin(autostart, storage)).resolves.toBe(true);
    expect(autostart.isEnabled).toHaveBeenCalledTimes(2);
    expect(autostart.enable).toHaveBeenCalledTimes(1);
  });

  it("fails with the plugin's error when asking fails, changing nothing", async () => {
    const storage = memoryStorage();
    const autostart = { isEnabled: async () => Promise.reject("is_enabled failed"), enable: vi.fn() };
    await expect(ensureStartAtLogin(autostart, storage)).rejects.toBe("is_enabled failed");
    expect(storage.getItem(START_AT_LOGIN_KEY)).toBeNull();
    expect(autostart.enable).not.toHaveBeenCalled();
  });
});
