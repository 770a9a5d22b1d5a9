// The guided set-up's screens with stand-in services: a walk with its step views, the survey that
// joins the list while the user is on the phone step, the real-application test that is live only
// while its step is shown, the survey's row and events, and a finish that fails once.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, waitFor } from "@testing-library/preact";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { en } from "../src/i18n/tables/en";
import { OnboardingFlow, type OnboardingInputs } from "../src/onboarding/OnboardingFlow";
import type { OnboardingServices } from "../src/onboarding/services";
import { START_AT_LOGIN_KEY, surveyKey, type AcquisitionSurveyAnswer } from "../src/onboarding/flow";
import type { DictationState } from "../src/dictation/controller";
import { deferred, type Deferred } from "./support/deferred";

const USER = "5b0c3f7e-2a43-4c8e-9a51-1f0d3c2b7a10";
const o = en.onboarding;

class FakeAudioContext {
  createAnalyser() {
    return { fftSize: 0, smoothingTimeConstant: 0, getFloatTimeDomainData: (a: Float32Array) => a.fill(0) };
  }
  createMediaStreamSource() {
    return { connect: () => {} };
  }
  resume = async () => {};
  close = async () => {};
}

beforeEach(() => {
  localStorage.clear();
  const stream = {
    getTracks: () => [{ stop: () => {} }],
    getAudioTracks: () => [{ label: "Desk mic", getSettings: () => ({ deviceId: "mic-1" }) }],
  };
  Object.defineProperty(navigator, "mediaDevices", {
    configurable: true,
    value: {
      getUserMedia: async () => stream,
      enumerateDevices: async () => [{ deviceId: "mic-1", label: "Desk mic", kind: "audioinput", groupId: "" }],
      addEventListener: () => {},
      removeEventListener: () => {},
    },
  });
  (window as unknown as { AudioContext: unknown }).AudioContext = FakeAudioContext;
});
afterEach(() => cleanup());

interface Rig {
  services: OnboardingServices;
  events: [string, Record<string, unknown>][];
  saved: AcquisitionSurveyAnswer[];
  autostart: string[];
  survey: Deferred<unknown>;
  enable: () => Promise<void>;
  saveAnswer: () => Promise<boolean>;
  calendars: { provider: "google" | "microsoft" }[];
}

function rig(): Rig {
  const r = { events: [], saved: [], autostart: [], survey: deferred<unknown>(), calendars: [{ provider: "google" }] } as unknown as Rig;
  r.enable = async () => void r.autostart.push("enable");
  r.saveAnswer = async () => true;
  r.services = {
    askSurveyAnswered: () => r.survey.promise,
    saveSurveyAnswer: async (row) => {
      r.saved.push(row);
      return r.saveAnswer();
    },
    listCalendarConnections: async () => r.calendars,
    CalendarRows: (props) => <p>Calendar rows for {props.email}</p>,
    autostart: { enable: () => r.enable(), disable: async () => void r.autostart.push("disable") },
    insideApp: () => true,
    openLink: async () => {},
    copyLink: async () => {},
    appVersion: async () => "0.4.33",
    track: (name, props) => void r.events.push([name, props]),
    storage: () => localStorage,
    phoneLink: () => "https://store.example.test/app?ct=desktop_onboarding",
  };
  return r;
}

function mount(r: Rig, overrides: Partial<OnboardingInputs> = {}) {
  const inputs: OnboardingInputs = {
    userId: USER,
    email: "me@example.test",
    microphoneId: "",
    onMicrophoneChange: () => {},
    pushToTalk: { accelerator: "CommandOrControl+Shift+Space", ready: true, error: "" },
    onShortcutChange: () => {},
    onShortcutRecording: () => {},
    dictation: { state: "idle", message: "", lastText: "" },
    prepareTest: vi.fn(),
    onRealAppTest: vi.fn(),
    onComplete: vi.fn(),
    services: r.services,
    ...overrides,
  };
  const view = render(
    <LocaleProvider>
      <OnboardingFlow {...inputs} />
    </LocaleProvider>,
  );
  const rerender = (more: Partial<OnboardingInputs>) => {
    Object.assign(inputs, more);
    view.rerender(
      <LocaleProvider>
        <OnboardingFlow {...inputs} />
      </LocaleProvider>,
    );
  };
  return { view, inputs, rerender };
}

const click = (view: ReturnType<typeof render>, name: string) => fireEvent.click(view.getByRole("button", { name }));
const viewed = (r: Rig) => r.events.filter(([name]) => name === "desktop_onboarding_step_viewed").map(([, p]) => `${p.step}@${p.index}`);

/** From the welcome step, without use cases, through a microphone that is ready, to the shortcut step. */
async function walkToShortcut(view: ReturnType<typeof render>) {
  await waitFor(() => view.getByText(o.welcome.start));
  click(view, o.welcome.start);
  click(view, o.useCase.skip);
  click(view, en.micCheck.allow);
  await waitFor(() => view.getByRole("button", { name: o.microphone.use }));
  click(view, o.microphone.use);
}

/** From the welcome step to the real-application step, with use cases and a successful practice. */
async function walkToRealApp(m: ReturnType<typeof mount>) {
  const { view } = m;
  await waitFor(() => view.getByText(o.welcome.start));
  click(view, o.welcome.start);
  fireEvent.click(view.getByText(o.useCase.labels.writing).closest("button")!);
  fireEvent.click(view.getByText(o.useCase.labels.meetings).closest("button")!);
  click(view, o.useCase.continue);
  click(view, en.micCheck.allow);
  await waitFor(() => view.getByRole("button", { name: o.microphone.use }));
  click(view, o.microphone.use);
  click(view, o.shortcut.use);
  expect(m.inputs.prepareTest).toHaveBeenCalledTimes(1);
  m.rerender({ dictation: { state: "done", message: "Test passed", lastText: "Parlune is ready for my next idea." } });
  await waitFor(() => view.getByText(o.practice.success));
  click(view, en.common.continue);
  await waitFor(() => view.getByText(o.realApp.title));
}

describe("onboarding screens", () => {
  it("walks every step, reporting each view with its index, and grows by the survey on the phone step", async () => {
    const r = rig();
    const m = mount(r);
    const { view } = m;
    await walkToRealApp(m);
    click(view, o.realApp.worked);
    await waitFor(() => view.getByText(`Your calendar is already connected: Google Calendar.`));
    click(view, o.meetings.continue);
    await waitFor(() => view.getByRole("button", { name: o.phone.finish }));
    expect(view.getByRole("img", { name: "Step 7 of 7" })).toBeTruthy();
    // the backend's answer comes now: the survey joins the list, the phone step is no longer the last
    await act(async () => r.survey.resolve(false));
    await waitFor(() => view.getByRole("button", { name: o.phone.continue }));
    expect(view.getByRole("img", { name: "Step 7 of 8" })).toBeTruthy();
    click(view, o.phone.continue);
    expect(viewed(r)).toEqual(["welcome@0", "use_case@1", "microphone@2", "shortcut@3", "practice@4", "real_app@5", "meetings@6", "phone@7", "survey@8"]);
    expect(r.events).toContainEqual(["use_case_selected", { use_cases: ["writing", "meetings"], primary: "writing" }]);
    expect(r.events).toContainEqual(["permission_result", { type: "mic", result: "granted", primed: true }]);
    expect(r.events.filter(([n]) => n === "attribution_survey_shown")).toHaveLength(1);

    // the answer with its detail goes into the row, never into an event
    fireEvent.click(view.getByLabelText(o.survey.options.app_store_search));
    const detail = view.getByPlaceholderText(o.survey.detailPlaceholder);
    fireEvent.input(detail, { target: { value: "  voice typing for my secret project  " } });
    click(view, o.survey.submit);
    await waitFor(() => expect(m.inputs.onComplete).toHaveBeenCalledTimes(1));
    expect(r.saved).toHaveLength(1);
    expect(r.saved[0]).toMatchObject({ source: "app_store_search", source_detail: "voice typing for my secret project", locale: "en", app_version: "0.4.33" });
    expect(localStorage.getItem(surveyKey(USER))).toBe("answered");
    expect(r.events).toContainEqual(["attribution_survey_answered", { placement: "desktop_onboarding", source: "app_store_search" }]);
    expect(JSON.stringify(r.events)).not.toContain("secret project");
    expect(r.autostart).toEqual(["enable"]);
    expect(localStorage.getItem(START_AT_LOGIN_KEY)).toBe("true");
  });

  it("keeps the real-application test live only while its step is shown, and detects only an inserted dictation", async () => {
    const r = rig();
    const m = mount(r);
    const live = m.inputs.onRealAppTest as ReturnType<typeof vi.fn>;
    await walkToRealApp(m);
    expect(live.mock.calls).toEqual([[true]]);
    const { view } = m;
    act(() => void window.dispatchEvent(new CustomEvent("parlune-dictation-completed", { detail: { inserted: false } })));
    expect(view.queryByText(o.realApp.detected)).toBeNull();
    act(() => void window.dispatchEvent(new CustomEvent("parlune-dictation-completed", { detail: { inserted: true } })));
    await waitFor(() => view.getByText(o.realApp.detected));
    expect(view.getByText(/press Ctrl\+Shift\+H once/)).toBeTruthy();
    // leaving by Back, coming again, and leaving by the flow's end (the shell signs out)
    click(view, `← ${en.common.back}`);
    expect(live.mock.calls).toEqual([[true], [false]]);
    click(view, en.common.continue);
    await waitFor(() => view.getByText(o.realApp.title));
    expect(live.mock.calls.at(-1)).toEqual([true]);
    m.view.unmount();
    await waitFor(() => expect(live.mock.calls.at(-1)).toEqual([false]));
  });

  it("a failing autostart shows the message and stays; a double press acts once; the next press finishes", async () => {
    const r = rig();
    r.survey.resolve(true); // answered elsewhere: no survey, the phone step finishes
    const gate = deferred<void>();
    let attempt = 0;
    r.enable = () => (++attempt === 1 ? Promise.reject(new Error("no entry")) : gate.promise);
    const m = mount(r);
    const { view } = m;
    await walkToRealApp(m);
    click(view, o.realApp.skip);
    fireEvent.click(await waitFor(() => view.getByRole("button", { name: o.meetings.continue })));
    const finish = await waitFor(() => view.getByRole("button", { name: o.phone.finish }));
    fireEvent.click(finish);
    await waitFor(() => view.getByText(o.saveStartupFailed));
    expect(m.inputs.onComplete).not.toHaveBeenCalled();
    expect(view.getByRole("button", { name: o.phone.finish })).toBeTruthy();
    fireEvent.click(finish);
    fireEvent.click(finish);
    gate.resolve();
    await waitFor(() => expect(m.inputs.onComplete).toHaveBeenCalledTimes(1));
    expect(attempt).toBe(2);
    expect(r.events).toContainEqual(["onboarding_skipped", { step: "real_app" }]);
  });

  it.each([
    { way: "Back", leave: (view: ReturnType<typeof render>) => click(view, `← ${en.common.back}`), completes: 0, stored: null, event: undefined },
    { way: "Skip and finish", leave: (view: ReturnType<typeof render>) => click(view, o.survey.skip), completes: 1, stored: "skipped", event: "attribution_survey_skipped" },
  ])("a survey answer still being saved: $way stays usable, and the late answer changes nothing", async ({ leave, completes, stored, event }) => {
    const r = rig();
    r.survey.resolve(false);
    const held = deferred<boolean>();
    r.saveAnswer = () => held.promise;
    const m = mount(r);
    const { view } = m;
    await walkToRealApp(m);
    click(view, o.realApp.skip);
    fireEvent.click(await waitFor(() => view.getByRole("button", { name: o.meetings.continue })));
    fireEvent.click(await waitFor(() => view.getByRole("button", { name: o.phone.continue })));
    fireEvent.click(view.getByLabelText(o.survey.options.youtube));
    click(view, o.survey.submit);
    await waitFor(() => view.getByRole("button", { name: o.survey.submitting }));
    expect((view.getByRole("button", { name: o.survey.submitting }) as HTMLButtonElement).disabled).toBe(true);
    expect((view.getByRole("button", { name: o.survey.skip }) as HTMLButtonElement).disabled).toBe(false);
    leave(view);
    await waitFor(() => expect(m.inputs.onComplete).toHaveBeenCalledTimes(completes));
    await act(async () => held.resolve(true));
    expect(m.inputs.onComplete).toHaveBeenCalledTimes(completes);
    expect(localStorage.getItem(surveyKey(USER))).toBe(stored);
    expect(r.events.filter(([name]) => name === "attribution_survey_answered")).toEqual([]);
    if (event) expect(r.events.filter(([name]) => name === event)).toHaveLength(1);
    // left by Back: the step before stays, and the survey can be answered again
    if (completes === 0) {
      expect(view.getByText(o.phone.title)).toBeTruthy();
      r.saveAnswer = async () => true;
      click(view, o.phone.continue);
      fireEvent.click(view.getByLabelText(o.survey.options.youtube));
      click(view, o.survey.submit);
      await waitFor(() => expect(m.inputs.onComplete).toHaveBeenCalledTimes(1));
      expect(localStorage.getItem(surveyKey(USER))).toBe("answered");
    }
  });

  it("back on the microphone step, its button waits for the check to be ready again", async () => {
    const r = rig();
    const m = mount(r);
    const { view } = m;
    await walkToShortcut(view);
    click(view, `← ${en.common.back}`);
    await waitFor(() => view.getByText(o.microphone.title));
    expect(view.queryByRole("button", { name: o.microphone.use })).toBeNull();
    click(view, en.micCheck.allow);
    await waitFor(() => view.getByRole("button", { name: o.microphone.use }));
  });

  it("the meetings step without a connected calendar opens the connection rows, and then only goes on", async () => {
    const r = rig();
    r.calendars = [];
    const m = mount(r);
    const { view } = m;
    await walkToRealApp(m);
    click(view, o.realApp.skip);
    click(view, o.meetings.connect);
    expect(view.getByText("Calendar rows for me@example.test")).toBeTruthy();
    expect(view.queryByRole("button", { name: o.meetings.later })).toBeNull();
    click(view, o.meetings.continue);
    await waitFor(() => view.getByText(o.phone.title));
  });

  it.each<[string, DictationState, string, string, string, boolean, boolean, boolean]>([
    // case, state, controller message, last text → status, Continue enabled, "test again later" shown, message shown
    ["nothing yet", "idle", en.dictation.idle, "", o.practice.idle, false, false, true],
    ["the microphone opening", "starting", en.dictation.startingMic, "", o.practice.starting, false, false, false],
    ["listening", "listening", en.dictation.listening, "", o.practice.listening, false, false, false],
    ["finishing", "processing", en.dictation.finishing, "", o.practice.processing, false, false, false],
    ["a failed attempt", "error", "Could not start dictation.", "", o.practice.error, false, true, true],
    ["a sentence heard", "done", en.dictation.testPassed, "Parlune is ready.", o.practice.success, true, false, false],
    ["a second attempt running after a sentence", "processing", en.dictation.finishing, "Parlune is ready.", o.practice.processing, false, false, false],
  ])("the practice with %s", async (_case, state, message, lastText, status, canContinue, later, messageShown) => {
    const r = rig();
    const m = mount(r);
    const { view } = m;
    await walkToShortcut(view);
    click(view, o.shortcut.use);
    m.rerender({ dictation: { state, message, lastText } });
    await waitFor(() => view.getByText(status));
    expect((view.getByRole("button", { name: en.common.continue }) as HTMLButtonElement).disabled).toBe(!canContinue);
    expect(view.queryByRole("button", { name: o.practice.continueLater }) !== null).toBe(later);
    // one state on screen: the stage's status, and the controller's words only where they add to it
    expect(view.queryByText(message) !== null, message).toBe(messageShown);
    if (lastText) expect(view.getByText(lastText)).toBeTruthy();
  });

  it("the shortcut step: the registration error, else ready or checking; only a ready shortcut goes on", async () => {
    const r = rig();
    const m = mount(r, { pushToTalk: { accelerator: "CommandOrControl+Shift+Space", ready: false, error: "" } });
    const { view } = m;
    await walkToShortcut(view);
    const use = () => view.getByRole("button", { name: o.shortcut.use }) as HTMLButtonElement;
    expect(view.getByText(o.shortcut.checking)).toBeTruthy();
    expect(use().disabled).toBe(true);
    m.rerender({ pushToTalk: { accelerator: "CommandOrControl+Shift+Space", ready: true, error: "Your computer could not reserve this shortcut: taken" } });
    expect(view.getByText(/could not reserve this shortcut: taken/)).toBeTruthy();
    expect(use().disabled).toBe(true);
    m.rerender({ pushToTalk: { accelerator: "CommandOrControl+Shift+Space", ready: true, error: "" } });
    expect(view.getByText(o.shortcut.ready)).toBeTruthy();
    expect(use().disabled).toBe(false);
  });
});
