// The bench method's own arithmetic: alternation, failures kept in the counts, pair ratios, medians.
import assert from "node:assert/strict";
import { test } from "node:test";
import { compare, median } from "./bench.mjs";
import { table } from "./table.mjs";

/** A side answering `values` in turn (an Error value throws), logging each run into `order`. */
function scripted(label, values, order) {
  let i = 0;
  return {
    label,
    run: async () => {
      const value = values[i++];
      order.push(`${label}${i}`);
      if (value instanceof Error) throw value;
      return value;
    },
  };
}

test("median of odd and even counts, none", () => {
  for (const [values, expected] of [
    [[3, 1, 2], 2],
    [[4, 1, 3, 2], 2.5],
    [[7], 7],
  ]) {
    assert.equal(median(values), expected);
  }
  assert.ok(Number.isNaN(median([])));
});

test("sides alternate A B A B after the warm-up, which is not counted", async () => {
  const order = [];
  const row = await compare({
    work: "w",
    pairs: 2,
    warmup: 1,
    parlune: scripted("a", [1000, 10, 30], order),
    reference: scripted("b", [1000, 20, 20], order),
  });
  assert.deepEqual(order, ["a1", "b1", "a2", "b2", "a3", "b3"]);
  assert.deepEqual([row.parlune.median, row.reference.median], [20, 20]);
  // the median of the pair ratios (0.5, 1.5), not the ratio of the medians
  assert.deepEqual([row.ratio.median, row.ratio.min, row.ratio.max, row.ratio.pairs], [1, 0.5, 1.5, 2]);
});

test("a failed run is counted and shown, its pair gives no ratio, the other pairs stay aligned", async () => {
  const order = [];
  const row = await compare({
    work: "insertion",
    pairs: 3,
    warmup: 0,
    parlune: scripted("a", [10, new Error("the text did not arrive"), 30], order),
    reference: scripted("b", [20, 20, new Error("tool crashed")], order),
  });
  assert.deepEqual([row.parlune.runs, row.parlune.failed, row.reference.failed], [3, 1, 1]);
  assert.deepEqual(row.parlune.errors, ["the text did not arrive"]);
  assert.deepEqual([row.ratio.median, row.ratio.pairs], [0.5, 1]);
  const printed = table([row]);
  assert.match(printed, /1 of 3 failed/);
  assert.match(printed, /over 1 of 3 pairs/);
});

test("a run that answers no usable value is a failure, not a zero", async () => {
  const row = await compare({
    work: "w",
    pairs: 3,
    warmup: 0,
    parlune: scripted("a", [Number.NaN, undefined, { value: 5, rssKiB: 2048 }], []),
    reference: scripted("b", [5, 5, { value: 10, rssKiB: 1024 }], []),
  });
  assert.deepEqual([row.parlune.failed, row.parlune.median, row.ratio.median], [2, 5, 0.5]);
  assert.deepEqual([row.parlune.peakRssKiB, row.reference.peakRssKiB], [2048, 1024]);
});

test("several measures of the same runs make one row each", async () => {
  const rows = await compare({
    pairs: 2,
    warmup: 0,
    measures: [
      { key: "value", work: "start-up", unit: "ms" },
      { key: "idle", work: "idle memory", unit: "MiB" },
    ],
    parlune: scripted("a", [{ value: 100, idle: 300 }, { value: 120, idle: 310 }], []),
    reference: scripted("b", [{ value: 100, idle: 200 }, { value: 100 }], []),
  });
  assert.deepEqual(rows.map((r) => [r.work, r.unit, r.parlune.median, r.reference.failed]), [
    ["start-up", "ms", 110, 0],
    ["idle memory", "MiB", 305, 1],
  ]);
  assert.equal(rows[1].ratio.median, 1.5);
});

test("a note asked after the runs sees what they did, and the table shows it beside the work", async () => {
  const order = [];
  const row = await compare({
    work: "release to text under load",
    pairs: 2,
    warmup: 0,
    parlune: scripted("a", [10, 12], order),
    reference: scripted("b", [10, 10], order),
    note: () => `${order.length} runs seen`,
  });
  assert.equal(row.note, "4 runs seen");
  assert.match(table([row]), /\| release to text under load \(4 runs seen\) +\|/);
});
