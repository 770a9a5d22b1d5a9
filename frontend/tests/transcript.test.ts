// The clean-up of a dictation's text and the removal of hesitation sounds.
import { beforeEach, describe, expect, it } from "vitest";
import {
  FILLER_WORD_SETTING_KEY,
  readFillerWordSetting,
  stripFillerWords,
  tidyTranscriptText,
  writeFillerWordSetting,
} from "../src/dictation/transcript";

describe("tidyTranscriptText", () => {
  it.each([
    ["an en dash between words", "yes–no", "yes - no"],
    ["an em dash with spaces", "wait — what", "wait - what"],
    ["runs of spaces and tabs", "a  \t b", "a b"],
    ["space before punctuation", "Hello , world . Yes ! Right ? a ; b : c", "Hello, world. Yes! Right? a; b: c"],
    ["a line break before a full stop", "done\n.", "done."],
    ["line breaks elsewhere stay", "one\ntwo", "one\ntwo"],
    ["leading and trailing whitespace", "  hello \n", "hello"],
    ["a dash before a comma", "so –, fine", "so -, fine"],
    ["letters and Unicode form are left alone", "Cafe\u0301 Ångström", "Cafe\u0301 Ångström"],
  ])("%s", (_label, input, output) => {
    expect(tidyTranscriptText(input)).toBe(output);
  });
});

describe("stripFillerWords", () => {
  it.each([
    ["Um, we should go.", ["en"], "We should go."],
    ["We should, um, go.", ["en"], "We should go."],
    ["We should, um.", ["en"], "We should."],
    ["I think (uh) we can.", ["en"], "I think we can."],
    ["I mean, erm...", ["en"], "I mean"],
    ["Well… uh … yes", ["en"], "Well… yes"],
    ["So uh what now", [], "So what now"],
    ["Äh, ich weiß nicht, eh.", ["de"], "Ich weiß nicht, eh."],
    ["Er sagt: ähm, nein.", ["de"], "Er sagt: nein."],
    ["Um ja", ["en", "de"], "Um ja"],
    ["um um um yes", ["en"], "yes"],
    ["It costs 5 hm", ["en"], "It costs 5 hm"],
    ["UM is a word", ["en"], "UM is a word"],
    ["uh-huh", ["en"], "uh-huh"],
    ["Um.", ["en"], "Um."],
  ])("worked example %j (%j)", (input, languages, output) => {
    expect(stripFillerWords(input, languages)).toBe(output);
  });

  it.each([
    ["only fillers", "hmm mmm", ["en"], "hmm mmm"],
    ["um stays with no detected language", "So um yes", [], "So um yes"],
    ["um stays beside another language", "So um yes", ["en", "fr"], "So um yes"],
    ["um goes with English region tags", "So um yes", ["en-US", "EN_gb"], "So yes"],
    ["umm and uhh", "Well umm, uhh, fine", ["en"], "Well fine"],
    ["eh stays with German", "Ja eh gut", ["de-DE"], "Ja eh gut"],
    ["eh goes otherwise", "Ja eh gut", ["nb"], "Ja gut"],
    ["inside a word", "humming uhmm", ["en"], "humming uhmm"],
    ["after an apostrophe", "it's'uh done", ["en"], "it's'uh done"],
    ["capitals of two letters stay, one capital goes", "UH Uh fine", ["en"], "UH fine"],
    ["after a number with a space", "Take 20 hmm", ["en"], "Take 20 hmm"],
    ["after an opening quote at a sentence start", "He said: “Um, we go.”", ["en"], "He said: “We go.”"],
    ["lower-case filler after a quote", "She said \"uh, fine\"", ["en"], "She said \"fine\""],
    ["before a question mark", "Is it, uh?", ["en"], "Is it?"],
    ["in parentheses at the end", "Done (um)", ["en"], "Done"],
    ["mmm and hmmm", "Mmm, okay hmmm.", ["en"], "Okay."],
    ["Nordic fillers", "Øh, jeg vet ikke", ["nb"], "Jeg vet ikke"],
    ["empty text", "", ["en"], ""],
  ])("%s", (_label, input, languages, output) => {
    expect(stripFillerWords(input, languages)).toBe(output);
  });
});

describe("filler-word setting", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    [null, true],
    ["true", true],
    ["false", false],
    ["FALSE", true],
    ["", true],
  ])("stored %j reads %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem(FILLER_WORD_SETTING_KEY, stored);
    expect(readFillerWordSetting()).toBe(expected);
  });

  it("writes true and false", () => {
    writeFillerWordSetting(false);
    expect(localStorage.getItem(FILLER_WORD_SETTING_KEY)).toBe("false");
    writeFillerWordSetting(true);
    expect(localStorage.getItem(FILLER_WORD_SETTING_KEY)).toBe("true");
  });
});
