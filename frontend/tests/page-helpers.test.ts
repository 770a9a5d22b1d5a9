// The page's two small helpers: failures as text with the caller's fallback, and local storage
// behind one guard that never throws, also when storage is missing or refuses.
import { describe, expect, it, vi } from "vitest";
import { errorText } from "../src/errors/errorText";
import { pageStorage, readStored, removeStored, writeStored } from "../src/shared/storage";

describe("errorText", () => {
  it.each<[string, unknown, string]>([
    ["a string as it is", "Release the shortcut keys, then try again.", "Release the shortcut keys, then try again."],
    ["an Error's message", new Error("socket closed"), "socket closed"],
    ["a backend error object's message", { message: "JWT expired", status: 401 }, "JWT expired"],
    ["an empty string takes the fallback", "", "FALLBACK"],
    ["an Error without a message takes the fallback", new Error(""), "FALLBACK"],
    ["a non-text message takes the fallback", { message: 42 }, "FALLBACK"],
    ["null takes the fallback", null, "FALLBACK"],
    ["undefined takes the fallback", undefined, "FALLBACK"],
    ["a number takes the fallback", 500, "FALLBACK"],
  ])("%s", (_name, error, text) => {
    expect(errorText(error, "FALLBACK")).toBe(text);
  });

  it("falls back to an empty text by default", () => {
    expect(errorText({})).toBe("");
  });
});

function refusingStorage(): Storage {
  const refuse = () => {
    throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
  };
  return { length: 0, clear: refuse, getItem: refuse, key: refuse, removeItem: refuse, setItem: refuse };
}

describe("guarded storage", () => {
  it("reads back what it wrote and forgets what it removed", () => {
    localStorage.clear();
    expect(readStored("parlune.test")).toBeNull();
    expect(writeStored("parlune.test", "on")).toBe(true);
    expect(readStored("parlune.test")).toBe("on");
    removeStored("parlune.test");
    expect(readStored("parlune.test")).toBeNull();
  });

  it("with storage refusing: reads find nothing, writes report false, nothing throws", () => {
    const storage = refusingStorage();
    expect(readStored("parlune.test", storage)).toBeNull();
    expect(writeStored("parlune.test", "on", storage)).toBe(false);
    expect(() => removeStored("parlune.test", storage)).not.toThrow();
  });

  it("with no storage in the page: none is handed out, reads find nothing, writes report false", () => {
    vi.stubGlobal("localStorage", undefined);
    try {
      expect(pageStorage()).toBeUndefined();
      expect(readStored("parlune.test")).toBeNull();
      expect(writeStored("parlune.test", "on")).toBe(false);
      expect(() => removeStored("parlune.test")).not.toThrow();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
