// The audio state the overlay takes from the main window's companion-audio event: whatever arrives,
// the pickers get lists of {id, name} and three ids, and nothing malformed reaches them.
import { describe, expect, it } from "vitest";
import { EMPTY_AUDIO, readAudioState } from "../src/overlay/audioState";

const mic = { id: "input:0:Built-in", name: "Built-in" };

describe("readAudioState", () => {
  it.each([
    ["null", null, EMPTY_AUDIO],
    ["a text", "devices", EMPTY_AUDIO],
    [
      "entries without a text id or name are dropped; extra fields go",
      { devices: { microphones: [mic, { id: 3, name: "x" }, { id: "y" }, null], outputs: "none" }, dictationMicrophones: [{ ...mic, isDefault: true }] },
      { ...EMPTY_AUDIO, devices: { microphones: [mic], outputs: [] }, dictationMicrophones: [{ ...mic, isDefault: true }] },
    ],
    [
      "a selection with missing or non-text ids follows the defaults; busy only when true",
      { selection: { dictation: "w1", microphone: 7 }, busy: "yes" },
      { ...EMPTY_AUDIO, selection: { dictation: "w1", microphone: "", output: "" }, busy: false },
    ],
    ["busy true", { busy: true }, { ...EMPTY_AUDIO, busy: true }],
  ] as const)("%s", (_name, payload, expected) => {
    expect(readAudioState(payload)).toEqual(expected);
  });
});
