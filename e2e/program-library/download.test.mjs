// Downloads in the real program: a transcript exported in the page is saved into the home's
// download folder (XDG_DOWNLOAD_DIR) under its file name with the exact bytes the page made; a
// second export of the same name lands beside it with " (1)"; a name that tries to leave the folder
// stays inside it; nothing is written anywhere else.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { waitFor } from "../app/harness.mjs";
import { programHome, startFakes, startRealProgram, stopProgramRun } from "../program/harness.mjs";

let fakes;
let home;
let app;
let downloads;

const row = {
  id: "t-1",
  title: "Budget: <Q3> review",
  language: "en",
  duration_seconds: 4512.6,
  source: "recording",
  status: "completed",
  created_at: "2026-03-04T09:05:07.250+00:00",
  speaker_labels: { 1: "Ana" },
  ai_insights_status: "completed",
  ai_insights_language: "en",
  original_filename: null,
  transcript: "Hello all. Zahlen sehen gut aus — 会议.",
  speaker_segments: [
    { speaker: 1, startMs: 0, endMs: 2000, text: "Hello all." },
    { speaker: 2, startMs: 4_503_400, endMs: 4_505_000, text: "Zahlen sehen gut aus — 会议." },
  ],
  ai_insights: { summary: "Fine.", decisions: [], action_items: [{ task: "Send it", owner: "Ana" }], speaker_names: [] },
  word_timestamps: null,
  transcript_edited_at: null,
};

/** Every file under the home except the program's own data, cache and config folders. */
function filesOutsideProgramFolders() {
  const skip = [home.env.XDG_DATA_HOME, home.env.XDG_CACHE_HOME, home.env.XDG_CONFIG_HOME, home.state, join(home.dir, "bin")];
  return execFileSync("find", [home.dir, "-type", "f"]).toString().split("\n").filter(Boolean)
    .filter((f) => !skip.some((d) => f.startsWith(`${d}/`)) && !f.startsWith(join(home.dir, "program.log")));
}

const saved = () => (existsSync(downloads) ? readdirSync(downloads).sort() : []);

before(async () => {
  fakes = await startFakes();
  home = programHome();
  downloads = join(home.dir, "Downloads");
  mkdirSync(home.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(join(home.env.XDG_CONFIG_HOME, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  app = await startRealProgram(home);
  await waitFor("the library's test hook", () => app.exec(`return typeof window.__PARLUNE_TEST_LIBRARY__ === "object";`), { timeout: 20000 });
});

after(async () => {
  await stopProgramRun({ app, home, fakes });
});

describe("downloads in the program", () => {
  it("an exported transcript lands in the download folder, a second one beside it, nothing elsewhere", async () => {
    const expected = Buffer.from(await app.exec(`return window.__PARLUNE_TEST_LIBRARY__.markdown(arguments[0]);`, [row]), "utf8");
    assert.ok(expected.toString().startsWith("# Budget: \\<Q3\\> review\n\nDate: 2026-03-04T09:05:07.250Z  \n"));

    const name = await app.exec(`return window.__PARLUNE_TEST_LIBRARY__.download(arguments[0]);`, [row]);
    assert.equal(name, "Budget- -Q3- review.md");
    await waitFor("the first file", () => saved().includes(name) && readFileSync(join(downloads, name)).equals(expected), { timeout: 20000 });

    await app.exec(`return window.__PARLUNE_TEST_LIBRARY__.download(arguments[0]);`, [row]);
    await waitFor("the second file", () => saved().includes("Budget- -Q3- review (1).md"), { timeout: 20000 });
    await waitFor("its bytes", () => readFileSync(join(downloads, "Budget- -Q3- review (1).md")).equals(expected), { timeout: 20000 });
    assert.ok(readFileSync(join(downloads, name)).equals(expected), "the first file is untouched");

    // a link of the page's own whose name tries to leave the folder
    await app.exec(`
      const link = document.createElement("a");
      link.href = URL.createObjectURL(new Blob(["escape"], { type: "text/plain" }));
      link.download = "../../escape.md";
      document.body.appendChild(link);
      link.click();
      link.remove();`);
    await waitFor("the third file", () => saved().length === 3, { timeout: 20000 });
    const third = saved().find((f) => !f.startsWith("Budget"));
    assert.ok(third && !third.includes("/") && !third.startsWith("."), `third file: ${third}`);
    assert.equal(readFileSync(join(downloads, third)).toString(), "escape");

    assert.deepEqual(filesOutsideProgramFolders().filter((f) => !f.startsWith(`${downloads}/`)), []);
    assert.deepEqual(saved().filter((f) => /wkdownload|\.part$/.test(f)), [], "no partial files left");
  });
});
