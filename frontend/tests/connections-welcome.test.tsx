// The connections welcome card in happy-dom with stand-ins for its two requests: its first check
// after 2.5 s, a check on every focus where only the newest answer counts, quiet while the shell
// says so, and its buttons that open the settings and hide it for good.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { ConnectionsWelcome } from "../src/connections/ConnectionsWelcome";
import type { WelcomeSources } from "../src/connections/welcome";
import { deferred, type Deferred } from "./support/deferred";

const ACTIVE = { keys: [{ id: "k", name: "k", token_prefix: "plk_", expires_at: new Date(Date.now() + 86_400_000).toISOString(), revoked_at: null }] };

/** Each check takes the next pair of answers the test settles. */
function heldSources(): WelcomeSources & { checks: { calendars: Deferred<unknown[]>; keys: Deferred<unknown> }[] } {
  const checks: { calendars: Deferred<unknown[]>; keys: Deferred<unknown> }[] = [];
  const next = () => {
    const pair = { calendars: deferred<unknown[]>(), keys: deferred<unknown>() };
    checks.push(pair);
    return pair;
  };
  let current: ReturnType<typeof next> | null = null;
  return {
    checks,
    listCalendarConnections: () => (current = next()).calendars.promise,
    listKeys: () => current!.keys.promise,
  };
}

const region = () => screen.queryByRole("region", { name: "New Parlune connections" });

async function settle(): Promise<void> {
  await act(async () => {
    await Promise.resolve();
    await Promise.resolve();
  });
}

describe("the connections welcome card", () => {
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  function show(sources: WelcomeSources, quiet = false, onOpen = vi.fn()) {
    const view = render(
      <LocaleProvider>
        <ConnectionsWelcome userId="u1" quiet={quiet} onOpen={onOpen} sources={sources} />
      </LocaleProvider>,
    );
    return { ...view, onOpen };
  }

  it("checks 2.5 s after it is created and shows only the rows wanted", async () => {
    const sources = heldSources();
    show(sources);
    act(() => {
      vi.advanceTimersByTime(2499);
    });
    expect(sources.checks).toHaveLength(0);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(sources.checks).toHaveLength(1);
    sources.checks[0].calendars.resolve([{ provider: "google" }]);
    sources.checks[0].keys.resolve({ keys: [] });
    await settle();
    expect(region()).not.toBeNull();
    expect(screen.queryByRole("button", { name: "Connect a calendar →" })).toBeNull();
    expect(screen.getByRole("button", { name: "Show me how →" })).toBeTruthy();
  });

  it("lets only the newest check decide when an older one answers last", async () => {
    const sources = heldSources();
    show(sources);
    act(() => {
      vi.advanceTimersByTime(2500);
    });
    act(() => void fireEvent.focus(window));
    expect(sources.checks).toHaveLength(2);
    sources.checks[1].calendars.resolve([{ provider: "google" }]);
    sources.checks[1].keys.resolve(ACTIVE);
    await settle();
    sources.checks[0].calendars.resolve([]);
    sources.checks[0].keys.resolve({ keys: [] });
    await settle();
    expect(region()).toBeNull();
  });

  it("stays quiet while the shell says so and shows once it is free", async () => {
    const sources = heldSources();
    const view = show(sources, true);
    act(() => {
      vi.advanceTimersByTime(2500);
    });
    sources.checks[0].calendars.resolve([]);
    sources.checks[0].keys.resolve({ keys: [] });
    await settle();
    expect(region()).toBeNull();
    view.rerender(
      <LocaleProvider>
        <ConnectionsWelcome userId="u1" quiet={false} onOpen={view.onOpen} sources={sources} />
      </LocaleProvider>,
    );
    expect(region()).not.toBeNull();
  });

  it("opens the settings at the calendar rows, and is gone for good after", async () => {
    const sources = heldSources();
    const { onOpen, unmount } = show(sources);
    act(() => {
      vi.advanceTimersByTime(2500);
    });
    sources.checks[0].calendars.resolve([]);
    sources.checks[0].keys.resolve({ keys: [] });
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Connect a calendar →" }));
    expect(onOpen).toHaveBeenCalledWith("calendar-connections");
    expect(region()).toBeNull();
    expect(localStorage.getItem("parlune.connections.0.4.13.u1")).toBe("done");
    unmount();
    const again = heldSources();
    show(again);
    act(() => {
      vi.advanceTimersByTime(5000);
    });
    act(() => void fireEvent.focus(window));
    expect(again.checks).toHaveLength(0);
    expect(region()).toBeNull();
  });
});
