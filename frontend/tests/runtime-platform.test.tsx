// The program's answer to get_runtime_capabilities, and nothing else, decides the platform the page
// writes into every row it sends to the backend (a usage event, the signup attribution, the survey
// answer, a feedback request) and the computer the AI setup guide starts with. Each case answers
// the question differently, with the page's real backend client against the fake backend.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render, screen, waitFor } from "@testing-library/preact";
import { currentSession } from "../src/backend/client";
import { flushAnalytics, setAnalyticsQueueForTests, trackEvent } from "../src/analytics/analytics";
import { forgetAttributedUsersForTests, recordSignupAttribution } from "../src/auth/attribution";
import { AiSetupGuide } from "../src/connections/AiSetupGuide";
import { publishFeedback } from "../src/feedback/board";
import { surveyAnswer } from "../src/onboarding/flow";
import { programServices } from "../src/onboarding/services";
import { forgetRuntimePlatformForTests } from "../src/platform/runtimePlatform";
import { installNative, type Answer, type NativeStub } from "./support/native";
import { useSignedInBackend } from "./support/signedInBackend";

const fake = useSignedInBackend();
let native: NativeStub | undefined;

const capabilities = (platform: unknown) => ({ value: { platform, globalShortcut: true, textInjection: true, microphone: true, systemAudio: true } });

// [case, the guide's first computer, the platform of every row, the program's answer]
const CASES: [string, string, string, Answer][] = [
  ["this program on Linux", "Linux", "linux", capabilities("linux")],
  ["a program on Windows", "Windows", "windows", capabilities("windows")],
  ["a program on a Mac", "Mac", "macos", capabilities("macos")],
  ["an answer without a platform", "Linux", "linux", capabilities("")],
  ["a failed question", "Linux", "linux", { error: "get_runtime_capabilities failed" }],
];

beforeEach(() => {
  localStorage.clear();
  forgetRuntimePlatformForTests();
  forgetAttributedUsersForTests();
  setAnalyticsQueueForTests(undefined);
});
afterEach(() => {
  cleanup();
  native?.uninstall();
  native = undefined;
});

describe("the platform the program answers", () => {
  it.each(CASES)("%s: the guide starts on %s and every row says %s", async (_name, computer, platform, answer) => {
    native = installNative((call) => {
      if (call.cmd === "get_runtime_capabilities") return answer;
      if (call.cmd === "plugin:app|version") return { value: "0.4.50" };
      return { value: null };
    });
    const userId = await fake.signInNewUser();
    const session = (await currentSession(fake.client))!;

    render(<AiSetupGuide onCopy={() => {}} />);
    await waitFor(() => expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe(computer));

    trackEvent("desktop_first_dictation");
    await flushAnalytics();
    await recordSignupAttribution(fake.client, session, {
      isDesktop: () => true,
      storage: () => localStorage,
      now: () => Date.now(),
      appVersion: async () => "0.4.50",
      locale: () => "en-US",
    });
    expect(await programServices.saveSurveyAnswer(await surveyAnswer({ source: "reddit", detail: "", locale: "en", appVersion: "0.4.50" }))).toBe(true);
    await publishFeedback("feature", "Linux packages", "A package for my distribution, please.", "0.4.50");

    const mine = (table: string) => fake.backend.rows(table).filter((row) => row.user_id === userId).map((row) => row.platform);
    expect({
      event: fake.backend.store.events.filter((e) => e.user_id === userId).map((e) => e.platform),
      attribution: mine("signup_attribution"),
      survey: mine("acquisition_survey"),
      feedback: mine("product_feedback"),
    }).toEqual({ event: [platform], attribution: [platform], survey: [platform], feedback: [platform] });
  });
});
