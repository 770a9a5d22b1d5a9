// The library view in Chromium with 10,000 local dictations and 1,000 meeting rows shown: a
// keystroke in the search field until the filtered list is painted, and a tab switch until the
// other list is painted, each against the dictations' filter alone over the same items.
import { join } from "node:path";
import { compare } from "../lib/bench.mjs";
import { openBenchPage } from "../lib/chromium.mjs";
import { buildDir } from "../lib/desktop.mjs";

const { page, close } = await openBenchPage("bench/library-view/page", join(buildDir(), "bench-library-view-page"));
const check = (answer, shown) => {
  if (answer.shown !== shown) throw new Error(`${answer.shown} rows shown, ${shown} expected`);
  return answer.ms;
};
try {
  await page.waitForFunction(() => window.__bench.ready());
  // every eighth dictation is about the bank; back to the whole list after each run
  const expected = await page.evaluate(() => window.__bench.filterAlone("call the bank").shown);
  await compare({
    work: "library, 10,000 dictations: a keystroke to the painted filtered list",
    unit: "ms",
    pairs: 10,
    parlune: {
      label: "LibraryView",
      before: () => page.evaluate(() => window.__bench.keystroke("")),
      run: async () => check(await page.evaluate(() => window.__bench.keystroke("call the bank")), expected),
    },
    reference: { label: "the filter alone", run: async () => check(await page.evaluate(() => window.__bench.filterAlone("call the bank")), expected) },
  });
  await compare({
    work: "library, 10,000 dictations and 1,000 meetings: a tab switch to the painted list",
    unit: "ms",
    pairs: 10,
    parlune: {
      label: "LibraryView",
      before: () => page.evaluate(() => window.__bench.tab("dictations")),
      run: async () => check(await page.evaluate(() => window.__bench.tab("meetings")), 1000),
    },
    reference: { label: "the filter alone", run: async () => check(await page.evaluate(() => window.__bench.filterAlone("call the bank")), expected) },
  });
} finally {
  await close();
}
