// The summary table of the benches' rows (one JSON object per line in the files named on the
// command line), as a Markdown table:
//
//   work | Parlune | reference | median ratio (min–max) | peak RSS both
//
//   node bench/lib/table.mjs RESULTS...
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

function number(value, unit) {
  if (value === null || value === undefined || Number.isNaN(value)) return "–";
  const digits = Math.abs(value) >= 100 ? 0 : Math.abs(value) >= 10 ? 1 : 2;
  return `${value.toFixed(digits)}${unit ? ` ${unit}` : ""}`;
}

const mib = (kib) => (typeof kib === "number" ? `${(kib / 1024).toFixed(1)}` : "–");

/** One side's cell: its label, median, parts and, when any run failed, how many. */
export function sideCell(side, unit) {
  let cell = `${side.label}: ${side.median === null ? "no result" : number(side.median, unit)}`;
  const parts = Object.entries(side.parts ?? {});
  if (parts.length) cell += ` (${parts.map(([name, value]) => `${name} ${number(value, "")}`).join(", ")})`;
  if (side.failed > 0) cell += `, ${side.failed} of ${side.runs} failed`;
  return cell;
}

export function ratioCell(row) {
  const { median, min, max, pairs } = row.ratio;
  if (median === null) return "– (no pair)";
  const cell = `${median.toFixed(2)} (${min.toFixed(2)}–${max.toFixed(2)})`;
  return pairs < row.pairs ? `${cell} over ${pairs} of ${row.pairs} pairs` : cell;
}

export const rssCell = (row) => `${mib(row.parlune.peakRssKiB)} / ${mib(row.reference.peakRssKiB)} MiB`;

export function cells(row) {
  return [row.note ? `${row.work} (${row.note})` : row.work, sideCell(row.parlune, row.unit), sideCell(row.reference, row.unit), ratioCell(row), rssCell(row)];
}

/** The line a bench prints when one comparison is done. */
export function formatRow(row) {
  const [work, ours, theirs, ratio, rss] = cells(row);
  return `  ${work}: ${ours} | ${theirs} | ratio ${ratio} over ${row.pairs} pairs | peak RSS ${rss}`;
}

export const HEADER = ["work", "Parlune", "reference", "median ratio (min–max)", "peak RSS both"];

/** The rows as one Markdown table; `missing` names benches that gave no row (with the reason). */
export function table(rows, missing = []) {
  const lines = [HEADER, ...rows.map(cells), ...missing.map(({ name, reason }) => [`${name}: ${reason}`, "", "", "", ""])];
  const widths = HEADER.map((_, i) => Math.max(...lines.map((l) => [...l[i]].length)));
  const pad = (l) => `| ${l.map((c, i) => c + " ".repeat(widths[i] - [...c].length)).join(" | ")} |`;
  return [pad(lines[0]), `|${widths.map((w) => "-".repeat(w + 2)).join("|")}|`, ...lines.slice(1).map(pad)].join("\n");
}

export function readRows(files) {
  return files.flatMap((file) =>
    readFileSync(file, "utf8")
      .split("\n")
      .filter((l) => l.trim() !== "")
      .map((l) => JSON.parse(l)),
  );
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const missing = (process.env.BENCH_MISSING ?? "")
    .split("\n")
    .filter(Boolean)
    .map((line) => ({ name: line.split("\t")[0], reason: line.split("\t")[1] ?? "gave no figures" }));
  console.log(table(readRows(process.argv.slice(2)), missing));
}
