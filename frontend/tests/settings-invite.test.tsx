// Invitations: reading the backend's answer, the link, and the panel's rows over stand-in
// operations (loading, copying, failures and the retry).
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, waitFor } from "@testing-library/preact";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { InvitePanel, type InviteOperations } from "../src/settings/InvitePanel";
import { inviteAddress, parseReferralStatus, type ReferralStatus } from "../src/settings/invite";

afterEach(() => cleanup());

describe("referral answer", () => {
  it.each([
    { answer: { referral_code: "abc", rewarded_count: 3 }, status: { referral_code: "abc", rewarded_count: 3 } },
    { answer: [{ referral_code: "abc", rewarded_count: 4 }, { referral_code: "zzz", rewarded_count: 9 }], status: { referral_code: "abc", rewarded_count: 4 } },
    { answer: { referral_code: "abc" }, status: { referral_code: "abc", rewarded_count: 0 } },
    { answer: { referral_code: "abc", rewarded_count: "7" }, status: { referral_code: "abc", rewarded_count: 0 } },
  ])("$answer reads as $status", ({ answer, status }) => {
    expect(parseReferralStatus(answer)).toEqual(status);
  });

  it.each([{ rewarded_count: 1 }, { referral_code: "", rewarded_count: 1 }, { referral_code: "   " }, { referral_code: 42 }, { referral_code: { a: 1 } }, [], null, "abc"])(
    "%j has no usable code",
    (answer) => {
      expect(() => parseReferralStatus(answer)).toThrow(expect.objectContaining({ code: "no_code" }));
    },
  );

  it("the link carries the code as stored, encoded as one path component", () => {
    expect(inviteAddress("a b/ç", "https://example.test")).toBe("https://example.test/invite/a%20b%2F%C3%A7");
    expect(inviteAddress("abCd", "https://example.test")).toBe("https://example.test/invite/abCd");
  });
});

function panel(answers: (ReferralStatus | Error)[], copy: InviteOperations["copy"] = vi.fn(async () => {})) {
  const load = vi.fn(async () => {
    const next = answers.shift();
    if (!next || next instanceof Error) throw next ?? new Error("no more answers");
    return next;
  });
  const view = render(
    <LocaleProvider>
      <InvitePanel operations={{ load, copy }} />
    </LocaleProvider>,
  );
  return { view, load, copy };
}

const text = (view: ReturnType<typeof render>) => view.container.textContent ?? "";

describe("invite panel", () => {
  it.each([
    { count: 0, shown: 0, link: true },
    { count: 9, shown: 9, link: true },
    { count: 10, shown: 10, link: false },
    { count: 12, shown: 10, link: false },
  ])("$count rewarded shows $shown, link button: $link", async ({ count, shown, link }) => {
    const { view } = panel([{ referral_code: "code1", rewarded_count: count }]);
    await view.findByText(`${shown} of 10 rewarded invites.`);
    expect(!!view.queryByRole("button", { name: "Copy invite link" })).toBe(link);
    expect(text(view).includes("All ten rewards earned. Thank you for spreading the word!")).toBe(!link);
  });

  it("copies the code upper-cased and the link with the code as stored; the note follows the last copy", async () => {
    const copy = vi.fn(async (_text: string) => {});
    const { view } = panel([{ referral_code: "a b/ç", rewarded_count: 12 }], copy);
    await view.findByText("A B/Ç");
    fireEvent.click(view.getByRole("button", { name: /Copy code/ }));
    await view.findByText("Invite code copied.");
    expect(copy).toHaveBeenLastCalledWith("A B/Ç");
    expect(text(view)).not.toContain("All ten rewards earned");

    cleanup();
    const second = panel([{ referral_code: "a b/ç", rewarded_count: 1 }], copy);
    fireEvent.click(await second.view.findByRole("button", { name: "Copy invite link" }));
    await second.view.findByText("Invite link copied — share it with a friend.");
    expect(copy).toHaveBeenLastCalledWith("https://parlune.app/invite/a%20b%2F%C3%A7");
    expect(second.view.getByRole("button", { name: /Copied/ })).toBeTruthy();
  });

  it("a failed copy says so", async () => {
    const { view } = panel([{ referral_code: "abc", rewarded_count: 0 }], vi.fn(async () => Promise.reject(new Error("no clipboard"))));
    fireEvent.click(await view.findByRole("button", { name: /Copy code/ }));
    expect((await view.findByRole("alert")).textContent).toBe("Could not copy. Please try again.");
    expect(view.queryByRole("button", { name: "Try again" })).toBeNull();
  });

  it("an answer without a usable code is a load failure: no code row, no \"undefined\"; Try again loads", async () => {
    const raw: unknown[] = [{ rewarded_count: 3 }, { referral_code: { nested: true }, rewarded_count: 3 }, [{ referral_code: "abc", rewarded_count: 2 }]];
    const load = vi.fn(async () => parseReferralStatus(raw.shift()));
    const view = render(
      <LocaleProvider>
        <InvitePanel operations={{ load, copy: vi.fn(async () => {}) }} />
      </LocaleProvider>,
    );
    expect((await view.findByRole("alert")).textContent).toBe("Could not load your invite link. Please try again.");
    expect(text(view)).not.toMatch(/undefined|object|rewarded invites/);
    fireEvent.click(view.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(load).toHaveBeenCalledTimes(2));
    await waitFor(() => expect((view.getByRole("button", { name: "Try again" }) as HTMLButtonElement).disabled).toBe(false));
    expect(text(view)).not.toMatch(/undefined|object/);
    fireEvent.click(view.getByRole("button", { name: "Try again" }));
    await view.findByText("ABC");
    expect(text(view)).toContain("2 of 10 rewarded invites.");
    expect(view.queryByRole("alert")).toBeNull();
  });
});
