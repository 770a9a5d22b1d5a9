import { describe, expect, it, vi } from "vitest";
import { loadedTextTable, withEnglishFallback } from "../src/i18n/tables";
import { en } from "../src/i18n/tables/en";
import { fr } from "../src/i18n/tables/fr";
import { createErrorTranslator, fallbackGeneric, isDeveloperText, resolveUiMessage, translateErrorMessage } from "../src/errors/translate";

const t = en;

// First in the file: every unknown text of the tests below has the other tables fetched.
describe("translateErrorMessage before the other tables are loaded", () => {
  it("a text of a language this window has not loaded is shown as it came, then translated once the other tables arrived", async () => {
    expect(loadedTextTable("fr")).toBeUndefined();
    const stored = `  ${fr.errors.emptyFile}`;
    expect(translateErrorMessage(stored, t)).toBe(stored);
    await vi.waitFor(() => expect(loadedTextTable("fr")).toBeDefined(), { timeout: 20_000 });
    expect(translateErrorMessage(stored, t)).toBe(en.errors.emptyFile);
    expect(translateErrorMessage(fr.dictation.shortcutReserveFailed.replace("{reason}", fr.runtimeErrors.offline), t)).toBe(
      en.dictation.shortcutReserveFailed.replace("{reason}", en.runtimeErrors.offline),
    );
  });
});

describe("translateErrorMessage", () => {
  it.each([
    ["Parlune is still finishing the previous insertion. Your text is saved in Parlune.", en.runtimeErrors.insertionBusy],
    ["Could not read the saved text cursor.", en.runtimeErrors.cursorUnknown],
    ["Parlune could not remember which window contained your cursor.", en.runtimeErrors.cursorUnknown],
    ["could not remember which window contained your cursor", en.runtimeErrors.cursorUnknown],
    ["The desktop would not return focus to the field where dictation started. Your complete text is saved in Parlune.", en.runtimeErrors.focusNotReturned],
    ["The desktop could not restore the field where dictation started. Your complete text is saved in Parlune.", en.runtimeErrors.focusNotRestored],
    ["The app you dictated into closed before Parlune could insert the text.", en.runtimeErrors.targetClosed],
    ["TypeError: Failed to fetch", en.runtimeErrors.offline],
    ["failed to fetch", en.runtimeErrors.offline],
    ["NetworkError when attempting to fetch resource.", en.runtimeErrors.offline],
    ["Failed to send a request to the Edge Function", en.runtimeErrors.offline],
    ["no_speech", en.errors.noSpeechRecognized],
    ["We couldn’t hear any speech in that recording", en.errors.noSpeechRecognized],
    ["We couldn't hear any speech", en.errors.noSpeechRecognized],
    ["Recovery job was not found.", en.errors.recoveryJobFailed],
    ["Could not prepare the recovery upload.", en.errors.recoveryJobFailed],
    ["Transcription failed. Choose the file and try again", en.runtimeErrors.importFailed],
    ["transcription failed. choose the file and try again.", en.runtimeErrors.importFailed],
  ])("recognises the runtime text %j", (text, expected) => {
    expect(translateErrorMessage(text, t)).toBe(expected);
  });

  it.each([
    ["Cannot read properties of undefined (reading 'x')"],
    ["x.map is not a function"],
    ["Unexpected token < in JSON at position 0"],
    ["meeting_detection_unavailable"],
    ["Edge Function returned a non-2xx status code"],
    ["Soniox stream closed"],
    ["the OPENAI quota"],
    ["Clipboard write was blocked"],
  ])("replaces the developer text %j by the fallback", (text) => {
    expect(translateErrorMessage(text, t)).toBe(en.runtimeErrors.unexpected);
    expect(translateErrorMessage(text, t, fallbackGeneric)).toBe(en.runtimeErrors.generic);
  });

  it.each([
    ["rate limited"],
    ["  The server said no thanks  "],
    ["whispering gallery closed"],
    ["Meeting_Detection"],
    ["sonioxx is a word"],
  ])("shows an unknown text %j unchanged, untrimmed", (text) => {
    expect(translateErrorMessage(text, t)).toBe(text);
  });

  it("recognises a table text exactly (whitespace around it does not matter) and answers the current table's text", () => {
    const de = withEnglishFallback({ micCheck: { openFailed: "Dieses Mikrofon konnte nicht geöffnet werden." } });
    expect(translateErrorMessage(`  ${en.micCheck.openFailed}\n`, de)).toBe("Dieses Mikrofon konnte nicht geöffnet werden.");
    expect(translateErrorMessage(en.errors.compressUnsupported, t)).toBe(en.errors.compressUnsupported);
  });

  it("recognises a filled template, translates its values again and fills the current table's text", () => {
    const de = withEnglishFallback({
      dictation: { shortcutReserveFailed: "Dein Computer konnte dieses Kürzel nicht reservieren: {reason}" },
      errors: { compressTooLarge: "Das komprimierte Audio ist noch zu groß ({size} MB)." },
      runtimeErrors: { unexpected: "Etwas ist schiefgelaufen." },
    });
    expect(translateErrorMessage("Your computer could not reserve this shortcut: Release the shortcut keys, then try again.", de)).toBe(
      "Dein Computer konnte dieses Kürzel nicht reservieren: Release the shortcut keys, then try again.",
    );
    expect(translateErrorMessage("Your computer could not reserve this shortcut: meeting_detection_unavailable", de)).toBe(
      "Dein Computer konnte dieses Kürzel nicht reservieren: Etwas ist schiefgelaufen.",
    );
    expect(translateErrorMessage("The compressed audio is still too large to upload (51.3 MB).", de)).toBe(
      "Das komprimierte Audio ist noch zu groß (51.3 MB).",
    );
  });

  it("maps a text of another language back to the current table, the first table found winning", () => {
    const fr = withEnglishFallback({
      errors: { emptyFile: "Ce fichier audio est vide.", compressTooLarge: "L’audio compressé reste trop volumineux ({size} Mo)." },
    });
    const nb = withEnglishFallback({ errors: { emptyFile: "Ce fichier audio est vide." }, library: { copyFailed: "Ce fichier audio est vide." } });
    const translate = createErrorTranslator(() => [en, fr, nb]);
    expect(translate("Ce fichier audio est vide.", t)).toBe(en.errors.emptyFile);
    expect(translate("L’audio compressé reste trop volumineux (61.0 Mo).", t)).toBe("The compressed audio is still too large to upload (61.0 MB).");
    expect(translate("Ce fichier audio est vide.", nb)).toBe("Ce fichier audio est vide.");
  });

  it("never looks up a text shorter than 12 characters in the index", () => {
    expect(en.common.copyText.length).toBeLessThan(12);
    const de = withEnglishFallback({ common: { copyText: "Text kopieren" } });
    expect(translateErrorMessage("Copy text", de)).toBe("Copy text");
    expect(translateErrorMessage("x_y", de)).toBe(de.runtimeErrors.unexpected);
  });

  it("returns empty and blank texts unchanged", () => {
    expect(translateErrorMessage("", t)).toBe("");
    expect(translateErrorMessage("   ", t)).toBe("   ");
  });

  it("returns long texts shaped like many templates at once unchanged (no pattern runs away on them)", () => {
    const hostile = "Your computer could not reserve this shortcut: " + "Uploading part 1 of ".repeat(400) + "x".repeat(20_000);
    expect(translateErrorMessage(hostile, t)).toBe(hostile);
    const nested = "Your computer could not reserve this shortcut: ".repeat(3) + "Release the shortcut keys, then try again.";
    expect(translateErrorMessage(nested, t)).toBe(nested);
  });
});

describe("isDeveloperText", () => {
  it.each([
    ["a_b", true], ["abc_def_9", true], ["_abc", false], ["abc_", false], ["Abc_def", false], ["abc", false],
    ["ReferenceError: foo is not defined", true], ["deepgram", true], ["Deepgram-ish", true], ["elevenlabs2", false],
  ])("%j is a developer text: %s", (text, expected) => {
    expect(isDeveloperText(text)).toBe(expected);
  });
});

describe("resolveUiMessage", () => {
  it("gives empty for no message, translates plain texts and picks selectors from the given table", () => {
    const de = withEnglishFallback({ dictation: { idle: "Halte das Kürzel gedrückt." } });
    expect(resolveUiMessage(null, t)).toBe("");
    expect(resolveUiMessage("", t)).toBe("");
    expect(resolveUiMessage("TypeError: Failed to fetch", t)).toBe(en.runtimeErrors.offline);
    expect(resolveUiMessage((table) => table.dictation.idle, de)).toBe("Halte das Kürzel gedrückt.");
    expect(resolveUiMessage("is not iterable", de, fallbackGeneric)).toBe(en.runtimeErrors.generic);
  });
});
