// The Parlune side of the insertion benches: runs of inject_text in the long-lived insertion_bench
// driver, timed from the start of the insertion until the target holds the text.
import { msBetween, nowNs } from "./bench.mjs";

/** `arrival(text, insert)` times any insertion into `target`; `ours(...)` is the driver's run. */
export function insertionRuns(driver, target) {
  const peakRssKiB = async () => Number(await driver.ask("peak"));
  /** Runs `insert` and answers the milliseconds from `start()` (its own stamp) to the text in the target. */
  const arrival = async (text, insert) => {
    const expected = target.text() + text;
    const { startNs, rssKiB } = await insert();
    return { value: msBetween(startNs, await target.waitFor(expected)), rssKiB };
  };
  const ours = (clipboard, label, text) => ({
    label,
    before: () => driver.ask(`clipboard ${clipboard}`),
    run: () =>
      arrival(text, async () => {
        const startNs = nowNs();
        await driver.ask(`insert ${JSON.stringify(text)}`);
        return { startNs };
      }),
    peakRssKiB,
  });
  return { arrival, ours };
}
