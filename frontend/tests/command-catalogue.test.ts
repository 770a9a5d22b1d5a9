// The page's command list against the program's catalogue (src/lib/command_catalogue.json, which the
// C++ command table is tested against too): the same names, the same argument keys in the same
// order, argument types that let through nothing the program refuses, and the same answers.
import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { COMMANDS, fitsArgType, type CommandSpec } from "../src/platform/commands";

interface CatalogueArg {
  key: string;
  type: string;
}
interface CatalogueCommand {
  name: string;
  args: CatalogueArg[];
  answer: string;
}

const catalogue = JSON.parse(readFileSync(join(__dirname, "../../src/lib/command_catalogue.json"), "utf8")) as {
  types: Record<string, unknown>;
  commands: CatalogueCommand[];
};
const PAGE = COMMANDS as Record<string, CommandSpec>;
const PROGRAM = new Map(catalogue.commands.map((command) => [command.name, command]));

const labels = { open: "Open", showOverlay: "Show", quit: "Quit", tooltip: "Ready" };
const PROBES: readonly unknown[] = ["text", "", null, 0, 5, -1, 1.5, Number.NaN, true, ["a"], [1], labels, {}];

const isUnsigned = (value: unknown) => typeof value === "number" && Number.isInteger(value) && value >= 0;
const isNumber = (value: unknown) => typeof value === "number" && Number.isFinite(value);
/** What the program's bridge takes for an argument of each catalogue type ("?": null means not given). */
const PROGRAM_TAKES: Record<string, (value: unknown) => boolean> = {
  string: (value) => typeof value === "string",
  boolean: (value) => typeof value === "boolean",
  number: isNumber,
  u64: isUnsigned,
  "string[]": (value) => Array.isArray(value) && value.every((item) => typeof item === "string"),
  TrayLabels: (value) =>
    typeof value === "object" && value !== null && Object.keys(labels).every((key) => typeof (value as Record<string, unknown>)[key] === "string"),
};

function programTakes(type: string, value: unknown): boolean {
  const optional = type.endsWith("?");
  const base = optional ? type.slice(0, -1) : type;
  const takes = PROGRAM_TAKES[base];
  if (!takes) throw new Error(`no probe rule for the catalogue type ${type}`);
  return (optional && value === null) || takes(value);
}

/** The page's name for the shape of a catalogue answer. */
function answerShape(answer: string): string {
  if (answer === "error") return "null"; // the command always fails; no value ever reaches the page
  if (answer === "true" || answer === "false") return "boolean";
  if (["null", "boolean", "string", "number"].includes(answer)) return answer;
  if (answer === "number | null") return "number|null";
  if (answer.endsWith("[]")) return "array";
  if (answer.endsWith(" | null")) return "object|null";
  return "object";
}

describe("the page's command list and the program's catalogue", () => {
  it("name the same commands", () => {
    const page = Object.keys(PAGE).sort();
    const program = [...PROGRAM.keys()].sort();
    expect(page.filter((name) => !PROGRAM.has(name)), "on the page but not in the program").toEqual([]);
    expect(program.filter((name) => !(name in PAGE)), "in the program but not on the page").toEqual([]);
  });

  describe.each([...PROGRAM.values()].map((command) => [command.name, command] as const))("%s", (name, program) => {
    const page = PAGE[name];

    it("has the program's argument keys in the program's order", () => {
      expect(Object.keys(page?.args ?? {})).toEqual(program.args.map((arg) => arg.key));
    });

    it("lets through no argument value the program refuses, and leaves out only what the program may miss", () => {
      for (const arg of program.args) {
        const spec = page?.args[arg.key];
        if (!spec) continue; // reported by the key test
        if (spec.optional) expect(arg.type.endsWith("?"), `${arg.key} is optional on the page only`).toBe(true);
        const taken = PROBES.filter((value) => fitsArgType(spec.type, value));
        expect(taken.length, `${arg.key}: the page's type ${spec.type} takes nothing`).toBeGreaterThan(0);
        for (const value of taken) {
          expect(programTakes(arg.type, value), `${arg.key} = ${JSON.stringify(value)} fits ${spec.type} but not ${arg.type}`).toBe(true);
        }
      }
    });

    it("expects the program's answer", () => {
      expect(page?.answer).toBe(answerShape(program.answer));
    });
  });
});
