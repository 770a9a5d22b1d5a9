// The calendar functions through the page's real client against the fake backend: the answers
// used, the error texts of failed and of "successful" answers, and the exact check of the consent
// address before anything is opened.
import { beforeEach, describe, expect, it } from "vitest";
import { useSignedInBackend } from "./support/signedInBackend";
import {
  beginCalendarConnection,
  disconnectCalendar,
  fetchCalendarEvents,
  isConsentAddress,
  listCalendarConnections,
} from "../src/calendar/client";

const fake = useSignedInBackend();
let userId: string;

beforeEach(async () => {
  fake.backend.clearFaults();
  fake.backend.store.calendarProviders.clear();
  userId = await fake.signInNewUser();
});

const HOSTS = { google: "accounts.google.test", microsoft: "login.microsoft.test" };

describe("the consent address", () => {
  it.each<[string, unknown, boolean]>([
    ["the provider's host over https", "https://accounts.google.test/o/oauth2/auth?state=1", true],
    ["its host in capitals", "https://ACCOUNTS.google.test/auth", true],
    ["plain http", "http://accounts.google.test/auth", false],
    ["a sub-domain of the host", "https://evil.accounts.google.test/auth", false],
    ["a host that ends like it", "https://xaccounts.google.test/auth", false],
    ["the host as a prefix of another", "https://accounts.google.test.evil.example/auth", false],
    ["the other provider's host", "https://login.microsoft.test/auth", false],
    ["the host only in the user part", "https://accounts.google.test@evil.example/auth", false],
    ["another port", "https://accounts.google.test:8443/auth", false],
    ["a script address", "javascript:alert(1)", false],
    ["no address", undefined, false],
  ])("%s: %s", (_name, address, valid) => {
    expect(isConsentAddress(address, "google", HOSTS)).toBe(valid);
  });
});

describe("calendar calls", () => {
  it("lists only known providers, reads events, disconnects", async () => {
    fake.backend.connectCalendar(userId, "google");
    expect(await listCalendarConnections(fake.client)).toEqual([{ provider: "google" }]);
    const time = (iso: string) => ({ timestampMs: Date.parse(iso), timeZone: "Europe/Oslo" });
    fake.backend.seedCalendarEvents(userId, "google", [{ id: "e1", title: "Planning", start: time("2026-03-04T10:00:00Z"), end: time("2026-03-04T11:00:00Z") }]);
    fake.backend.setCalendarProvider("google", { truncated: true });
    const answer = await fetchCalendarEvents("google", Date.parse("2026-03-04T09:30:00Z"), Date.parse("2026-03-04T12:00:00Z"), fake.client);
    expect(answer).toEqual({ events: [{ id: "e1", title: "Planning", start: time("2026-03-04T10:00:00Z"), end: time("2026-03-04T11:00:00Z") }], truncated: true });
    const [sent] = fake.backend.requests({ path: "/functions/v1/calendar-events" });
    expect(JSON.parse(sent.bodyText ?? "")).toEqual({ provider: "google", range: { start: "2026-03-04T09:30:00.000Z", end: "2026-03-04T12:00:00.000Z" } });
    await disconnectCalendar("google", fake.client);
    expect(await listCalendarConnections(fake.client)).toEqual([]);
  });

  it.each<[string, { status: number; body: unknown } | "drop", string]>([
    ["not connected", { status: 400, body: {error:"not_connected"} }, "Connect this calendar in Settings first."],
    ["unauthorized", { status: 401, body: {error:"unauthorized"} }, "Please sign in to Parlune again."],
    ["unavailable", { status: 502, body: {error:"calendar_unavailable"} }, "Calendar access is unavailable. Try reconnecting in Settings."],
    ["not configured", { status: 503, body: {error:"provider_not_configured"} }, "This calendar provider is not available yet. Please try again later."],
    ["another code", { status: 400, body: {error:"rate_limited"} }, "The calendar request could not be completed. Please retry or reconnect in Settings."],
    ["a body without a code", { status: 500, body: {message:"boom"} }, "Could not contact the calendar service. Please try again."],
    ["a body that is not JSON", { status: 500, body: "<html>gateway</html>" }, "Could not contact the calendar service. Please try again."],
    ["a dropped connection", "drop", "Could not contact the calendar service. Please try again."],
  ])("a failure with %s shows its text", async (_name, fault, text) => {
    fake.backend.addFault(fault === "drop" ? { path: "/functions/v1/calendar-oauth", drop: true } : { path: "/functions/v1/calendar-oauth", ...fault });
    await expect(listCalendarConnections(fake.client)).rejects.toThrow(text);
  });

  it.each<[string, unknown, string | undefined]>([
    ["a text", "Token expired, reconnect.", "Token expired, reconnect."],
    ["an object", { code: "expired" }, '{"code":"expired"}'],
    ["null", null, undefined],
    ["false", false, undefined],
    ["an empty text", "", undefined],
    ["a blank text", "  ", undefined],
  ])("a successful answer whose error is %s fails only with a real error", async (_name, error, text) => {
    fake.backend.addFault({ path: "/functions/v1/calendar-oauth", status: 200, body: { error, connections: [{ provider: "google" }] } });
    const call = listCalendarConnections(fake.client);
    if (text === undefined) expect(await call).toEqual([{ provider: "google" }]);
    else await expect(call).rejects.toThrow(text);
  });

  it("opens only a consent address on the provider's own host", async () => {
    const opened: string[] = [];
    const open = async (url: string) => void opened.push(url);
    fake.backend.setCalendarProvider("google", { consentUrl: "https://accounts.google.com.evil.example/auth" });
    await expect(beginCalendarConnection("google", fake.client, open)).rejects.toThrow("The calendar sign-in link was invalid. Please retry.");
    fake.backend.setCalendarProvider("google", { consentUrl: "https://accounts.google.com/o/oauth2/v2/auth?state=abc" });
    await beginCalendarConnection("google", fake.client, open);
    fake.backend.setCalendarProvider("microsoft", { consentUrl: "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?x=1" });
    await beginCalendarConnection("microsoft", fake.client, open);
    expect(opened).toEqual(["https://accounts.google.com/o/oauth2/v2/auth?state=abc", "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?x=1"]);
  });
});
