// The guided set-up's rules: the step list and its navigation, the stored use cases, the survey
// check (also when its answer comes late or for a user who left), the survey's row, the microphone
// permission report and the guarded finish.
import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  FlowFinisher,
  PermissionReporter,
  SURVEY_SOURCES,
  SurveyCheck,
  USE_CASES_KEY,
  connectedCalendarNames,
  hasBackButton,
  initialStartAtLogin,
  isLastStep,
  nextStep,
  previousStep,
  readUseCases,
  stepDots,
  stepList,
  surveyAnswer,
  surveyKey,
  surveyOffered,
  toggleUseCase,
  writeUseCases,
  type OnboardingStep,
} from "../src/onboarding/flow";
import { START_AT_LOGIN_KEY } from "../src/bootstrap/startAtLogin";
import { deferred } from "./support/deferred";

beforeEach(() => localStorage.clear());

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("steps and navigation", () => {
  // step, survey offered → back button, active dots, dot count, label
  const table: [OnboardingStep, boolean, boolean, number, number, string][] = [
    ["welcome", false, false, 0, 7, "Welcome"],
    ["use_case", false, false, 1, 7, "Step 1 of 7"],
    ["microphone", false, true, 2, 7, "Step 2 of 7"],
    ["phone", false, true, 7, 7, "Step 7 of 7"],
    ["welcome", true, false, 0, 8, "Welcome"],
    ["phone", true, true, 7, 8, "Step 7 of 8"],
    ["survey", true, true, 8, 8, "Step 8 of 8"],
  ];
  it.each(table)("%s (survey %s): back %s, %i of %i dots", (step, survey, back, active, total, label) => {
    const steps = stepList(survey);
    expect(hasBackButton(steps, step)).toBe(back);
    const dots = stepDots(steps, step);
    expect([dots.active, dots.total]).toEqual([active, total]);
    const text = dots.label.welcome ? "Welcome" : `Step ${dots.label.index} of ${dots.label.total}`;
    expect(text).toBe(label);
  });

  it("walks the list in order, back never reaches welcome, and going on from the last step finishes", () => {
    const steps = stepList(false);
    expect(steps).toEqual(["welcome", "use_case", "microphone", "shortcut", "practice", "real_app", "meetings", "phone"]);
    expect(previousStep(steps, "microphone")).toBe("use_case");
    expect(previousStep(steps, "use_case")).toBeNull();
    expect(nextStep(steps, "meetings")).toBe("phone");
    expect(nextStep(steps, "phone")).toBeNull();
  });

  it("a survey offered while the user is on the phone step makes it a step before the end", () => {
    expect(isLastStep(stepList(false), "phone")).toBe(true);
    const grown = stepList(true);
    expect(isLastStep(grown, "phone")).toBe(false);
    expect(nextStep(grown, "phone")).toBe("survey");
    expect(isLastStep(grown, "survey")).toBe(true);
  });
});

describe("use cases", () => {
  const table: [string, string | null, string[]][] = [
    ["nothing stored", null, []],
    ["the order of choosing", JSON.stringify(["writing", "meetings"]), ["writing", "meetings"]],
    ["unknown keys dropped", JSON.stringify(["ideas", "podcasts", 3, null, "other"]), ["ideas", "other"]],
    ["repeats kept once", JSON.stringify(["ideas", "ideas"]), ["ideas"]],
    ["not a list", JSON.stringify({ ideas: true }), []],
    ["not JSON", "[ideas", []],
  ];
  it.each(table)("reads %s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(USE_CASES_KEY, stored);
    expect(readUseCases()).toEqual(expected);
  });

  it("reads none from a storage that throws", () => {
    const broken = { getItem: () => { throw new Error("locked"); } } as unknown as Storage;
    expect(readUseCases(broken)).toEqual([]);
  });

  it("keeps the order of choosing through toggles and writes it back", () => {
    let chosen = toggleUseCase([], "lectures");
    chosen = toggleUseCase(chosen, "meetings");
    chosen = toggleUseCase(chosen, "ideas");
    chosen = toggleUseCase(chosen, "lectures");
    expect(chosen).toEqual(["meetings", "ideas"]);
    writeUseCases(chosen);
    expect(readUseCases()).toEqual(["meetings", "ideas"]);
  });
});

describe("survey check", () => {
  const USER = "5b0c3f7e-2a43-4c8e-9a51-1f0d3c2b7a10";
  const OTHER = "0d9e2c41-7b1a-4f35-8c6e-52a4e1f3b9d7";

  const answers: [string, () => Promise<unknown>, boolean][] = [
    ["false: offered", async () => false, true],
    ["true: not offered", async () => true, false],
    ["an error: not offered", async () => { throw new Error("offline"); }, false],
    ["a non-boolean: not offered", async () => "false", false],
    ["null: not offered", async () => null, false],
  ];
  it.each(answers)("the backend answers %s", async (_name, ask, offered) => {
    expect(await surveyOffered(USER, ask)).toBe(offered);
  });

  it("asks nothing when a value is stored for the user, or without a user", async () => {
    const ask = vi.fn(async () => false);
    localStorage.setItem(surveyKey(USER), "skipped");
    expect(await surveyOffered(USER, ask)).toBe(false);
    expect(await surveyOffered(null, ask)).toBe(false);
    expect(ask).not.toHaveBeenCalled();
    // another user on this computer is still asked
    expect(await surveyOffered(OTHER, ask)).toBe(true);
  });

  it("applies a late answer, and drops one for a user who was replaced or signed out", async () => {
    const pending = [deferred<unknown>(), deferred<unknown>(), deferred<unknown>()];
    let call = 0;
    const check = new SurveyCheck(() => pending[call++].promise);
    const seen: [string, boolean][] = [];

    check.check(USER, (offered) => seen.push([USER, offered]));
    check.check(OTHER, (offered) => seen.push([OTHER, offered]));
    pending[0].resolve(false); // the first user's answer arrives after the change
    await settle();
    expect(seen).toEqual([[USER, false], [OTHER, false]]);
    pending[1].resolve(false);
    await settle();
    expect(seen.at(-1)).toEqual([OTHER, true]);

    check.check(USER, (offered) => seen.push([USER, offered]));
    check.cancel(); // sign-out before the answer
    pending[2].resolve(false);
    await settle();
    expect(seen.at(-1)).toEqual([USER, false]);
  });
});

describe("survey answer row", () => {
  const long = "x".repeat(230);
  const table: [string, Parameters<typeof surveyAnswer>[0], Partial<Awaited<ReturnType<typeof surveyAnswer>>>][] = [
    ["a store search with its trimmed detail", { source: "app_store_search", detail: "  dictation app \n", locale: "en", appVersion: "0.4.33" },
      { source_detail: "dictation app", other_text: null, locale: "en", app_version: "0.4.33" }],
    ["another source with its text, cut to 200", { source: "other", detail: `  ${long}`, locale: "de", appVersion: "0.4.33" },
      { source_detail: null, other_text: "x".repeat(200) }],
    ["a blank detail is none", { source: "app_store_search", detail: "   ", locale: "en", appVersion: "0.4.33" },
      { source_detail: null, other_text: null }],
    ["a detail is dropped for a choice that takes none", { source: "youtube", detail: "left over", locale: "en", appVersion: "0.4.33" },
      { source_detail: null, other_text: null }],
    ["locale cut to 20, version to 40", { source: "reddit", detail: "", locale: "l".repeat(25), appVersion: "9".repeat(45) },
      { locale: "l".repeat(20), app_version: "9".repeat(40) }],
    ["an empty locale and an unread version are none", { source: "reddit", detail: "", locale: "", appVersion: null },
      { locale: null, app_version: null }],
  ];
  // outside the program (here) the page says so in the platform; inside it the program's answer
  it.each(table)("%s", async (_name, input, expected) => {
    const row = await surveyAnswer(input);
    expect(row).toMatchObject({ ...expected, source: input.source, platform: "browser-preview", placement: "desktop_onboarding" });
    expect(row.option_order).toEqual([...SURVEY_SOURCES]);
  });
});

describe("microphone permission report", () => {
  it("sends a result once while it repeats, and again when it changes", () => {
    const track = vi.fn();
    const reporter = new PermissionReporter(track);
    for (const result of ["granted", "granted", "denied", "denied", "granted"] as const) reporter.report(result);
    expect(track.mock.calls).toEqual([
      ["permission_result", { type: "mic", result: "granted", primed: true }],
      ["permission_result", { type: "mic", result: "denied", primed: true }],
      ["permission_result", { type: "mic", result: "granted", primed: true }],
    ]);
  });
});

describe("finish", () => {
  function finisher(options: { inside?: boolean; enable?: () => Promise<void>; storage?: Storage } = {}) {
    const calls: string[] = [];
    const complete = vi.fn();
    const finish = new FlowFinisher({
      autostart: {
        enable: options.enable ?? (async () => void calls.push("enable")),
        disable: async () => void calls.push("disable"),
      },
      insideApp: () => options.inside ?? true,
      storage: () => options.storage ?? localStorage,
      complete,
    });
    return { finish, calls, complete };
  }

  it.each([
    [true, "enable", "true"],
    [false, "disable", "false"],
  ])("with the box %s turns autostart by %s and stores %s, then completes", async (checked, call, stored) => {
    const { finish, calls, complete } = finisher();
    expect(await finish.finish(checked)).toBe("done");
    expect(calls).toEqual([call]);
    expect(localStorage.getItem(START_AT_LOGIN_KEY)).toBe(stored);
    expect(complete).toHaveBeenCalledTimes(1);
  });

  it("outside the program stores the choice without touching autostart", async () => {
    const { finish, calls } = finisher({ inside: false });
    expect(await finish.finish(false)).toBe("done");
    expect(calls).toEqual([]);
    expect(localStorage.getItem(START_AT_LOGIN_KEY)).toBe("false");
  });

  it("ignores a second press while the first runs: autostart once, completion once", async () => {
    const gate = deferred<void>();
    const enable = vi.fn(() => gate.promise);
    const { finish, complete } = finisher({ enable });
    const first = finish.finish(true);
    expect(finish.finishing).toBe(true);
    expect(await finish.finish(true)).toBe("ignored");
    gate.resolve();
    expect(await first).toBe("done");
    expect(enable).toHaveBeenCalledTimes(1);
    expect(complete).toHaveBeenCalledTimes(1);
    expect(finish.finishing).toBe(false);
  });

  it("a failing autostart completes nothing and stores nothing; the next press works", async () => {
    let fail = true;
    const { finish, complete } = finisher({ enable: async () => { if (fail) throw new Error("no autostart entry"); } });
    const outcome = await finish.finish(true);
    expect(outcome).toMatchObject({ failed: expect.any(Error) });
    expect(complete).not.toHaveBeenCalled();
    expect(localStorage.getItem(START_AT_LOGIN_KEY)).toBeNull();
    fail = false;
    expect(await finish.finish(true)).toBe("done");
    expect(complete).toHaveBeenCalledTimes(1);
  });

  it("a storage that refuses the choice is a failure too", async () => {
    const refusing = { getItem: () => null, setItem: () => { throw new Error("quota"); } } as unknown as Storage;
    const { finish, complete } = finisher({ storage: refusing });
    expect(await finish.finish(true)).toMatchObject({ failed: expect.anything() });
    expect(complete).not.toHaveBeenCalled();
  });

  it.each([
    [null, true],
    ["true", true],
    ["false", false],
  ])("the box starts checked for a stored %s: %s", (stored, checked) => {
    if (stored !== null) localStorage.setItem(START_AT_LOGIN_KEY, stored);
    expect(initialStartAtLogin()).toBe(checked);
  });
});

describe("connected calendars", () => {
  it("names the known providers once each, in order", () => {
    const names = connectedCalendarNames([{ provider: "microsoft" }, { provider: "apple" }, { provider: "google" }, { provider: "microsoft" }, {}]);
    expect(names.join(" · ")).toBe("Outlook Calendar · Google Calendar");
  });
});
