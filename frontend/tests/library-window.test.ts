import { describe, expect, it } from "vitest";
import { keepingRow, rowOffsets, windowRange } from "../src/library/view/windowRange";

// 100 rows of 50 px, a stretch of 400 px, 100 px rendered beyond it on each side
const even = rowOffsets(100, () => 50);
// the same list after a resize made every row twice as tall
const tall = rowOffsets(100, () => 100);
// the list shrunk to 10 rows under a scroll position near the old end
const shrunk = rowOffsets(10, () => 50);
const mixed = rowOffsets(6, (i) => [30, 80, 30, 80, 30, 80][i]!);

describe("the rows a long list renders", () => {
  it.each([
    ["the first rows, at the top", even, 0, 400, { start: 0, end: 10, before: 0, after: 4500 }],
    ["a stretch in the middle", even, 2000, 2400, { start: 38, end: 50, before: 1900, after: 2500 }],
    ["the last rows, at the end", even, 4600, 5000, { start: 90, end: 100, before: 4500, after: 0 }],
    ["a stretch that starts inside a row includes that row", even, 2025, 2425, { start: 38, end: 51, before: 1900, after: 2450 }],
    ["after a resize: the same stretch covers half as many rows", tall, 2000, 2400, { start: 19, end: 25, before: 1900, after: 7500 }],
    ["a list that shrank under the scroll position: its last rows", shrunk, 4600, 5000, { start: 0, end: 10, before: 0, after: 0 }],
    ["a list that shrank far below a short stretch: only the rows that fit", rowOffsets(40, () => 50), 4600, 4700, { start: 34, end: 40, before: 1700, after: 0 }],
    ["rows of mixed heights", mixed, 100, 150, { start: 0, end: 5, before: 0, after: 80 }],
    ["a stretch above the list (the list lower on the page)", even, -900, -500, { start: 0, end: 1, before: 0, after: 4950 }],
  ])("%s", (_name, offsets, top, bottom, expected) => {
    expect(windowRange(offsets, top, bottom, 100)).toEqual(expected);
  });

  it("renders nothing for an empty list, and a stretch of no height still renders one row", () => {
    expect(windowRange(rowOffsets(0, () => 50), 0, 400, 100)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
    expect(windowRange(even, 1000, 1000, 0)).toEqual({ start: 20, end: 21, before: 1000, after: 3950 });
  });

  it.each([
    ["a focused row above the range joins it", 30, { start: 30, end: 50, before: 1500, after: 2500 }],
    ["a focused row below the range joins it", 60, { start: 38, end: 61, before: 1900, after: 1950 }],
    ["a focused row inside changes nothing", 40, { start: 38, end: 50, before: 1900, after: 2500 }],
    ["a focused row far away is let go", 95, { start: 38, end: 50, before: 1900, after: 2500 }],
    ["no focused row", -1, { start: 38, end: 50, before: 1900, after: 2500 }],
  ])("%s", (_name, keep, expected) => {
    const range = windowRange(even, 2000, 2400, 100);
    expect(keepingRow(range, keep, even, 20)).toEqual(expected);
  });
});
