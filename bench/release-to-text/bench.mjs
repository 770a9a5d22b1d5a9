// Push-to-talk release to the dictated text in another program's text field, through the real
// program with the fake speech service answering at once, against `xdotool type --delay 0` of the
// same text into the same field. A run lasts from the key release (sent by the bench's one XTest
// sender) until the field holds the text; its parts come from the page's own timing marks: the
// page (its release mark to its inject_text call) and the back end (the call to its answer).
import { compare, msBetween, sleep } from "../lib/bench.mjs";
import { startKeySender, startTextField } from "../lib/desktop.mjs";
import { runTool, treeMemory } from "../lib/process.mjs";
import { waitFor } from "../../e2e/app/harness.mjs";
import { programHome, signInWithStoredSession, startFakes, startRealProgram } from "../../e2e/program/harness.mjs";
import { SPOKEN, useShortcutWhenArmed } from "../../e2e/dictation-road/road.mjs";

// the insertion's clipboard restore holds the insertion gate this long after each paste
const RESTORE_MS = 1500;

const fakes = await startFakes();
const home = programHome();
let app;
let field;
let keys;
try {
  await fakes.stt("scenario", { scenario: { behaviour: "normal", phrase: SPOKEN } });
  app = await startRealProgram(home);
  await signInWithStoredSession(app, fakes, { email: "bench-road@example.test" });
  // the page's timing marks of each dictation
  await app.exec(`
    window.__benchTimings = [];
    const info = console.info.bind(console);
    console.info = (...args) => {
      if (args[0] === "[Parlune] dictation timing (ms after release)") window.__benchTimings.push(args[1]);
      info(...args);
    };`);
  field = await startTextField("Bench dictation field");
  keys = await startKeySender();
  await useShortcutWhenArmed(app);

  let pastedAt = 0;
  let dictations = 0;
  await compare({
    work: "release to text",
    parlune: {
      label: "push-to-talk dictation",
      before: async () => {
        while (Date.now() < pastedAt + RESTORE_MS + 200) await sleep(50);
        field.focus();
        await keys.down("Control_L", "Shift_L", "space");
        await waitFor("listening", () => app.exec(`return document.querySelector(".status-pill")?.classList.contains("listening");`), { timeout: 15000 });
        await sleep(500);
      },
      run: async () => {
        const expected = field.text() + SPOKEN;
        const mark = dictations++;
        const released = await keys.up("space", "Shift_L", "Control_L");
        const arrived = await field.waitFor(expected, 15000);
        pastedAt = Date.now();
        const marks = await waitFor("the timing marks", () => app.exec(`return window.__benchTimings[${mark}] ?? null;`), { timeout: 10000 });
        return { value: msBetween(released, arrived), parts: { page: marks.pasteStart, "back end": marks.pasteDone - marks.pasteStart } };
      },
      peakRssKiB: () => treeMemory(app.pid).peakRssKiB,
    },
    reference: {
      label: "xdotool type --delay 0",
      before: () => field.focus(),
      run: async () => {
        const expected = field.text() + SPOKEN;
        const tool = await runTool(["xdotool", "type", "--delay", "0", SPOKEN]);
        return { value: msBetween(tool.startNs, await field.waitFor(expected)), rssKiB: tool.rssKiB };
      },
    },
  });
} finally {
  await keys?.stop();
  await field?.stop();
  await app?.stop();
  await home.stopStrays();
  home.remove();
  await fakes.stop();
}
