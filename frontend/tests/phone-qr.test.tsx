// The phone link's QR figure: the SVG path of a known small matrix, and links across version
// boundaries (with non-ASCII bytes) drawn from that path into an image that zbarimg decodes back to
// the same text.
// @vitest-environment node
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { QR_QUIET_ZONE, qrModules, qrPath } from "../src/onboarding/phoneQr";

const dir = mkdtempSync(path.join(tmpdir(), "parlune-qr-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** Fills the path's rectangles into a grey-scale image, `scale` pixels per module. */
function rasterise(d: string, side: number, scale: number): Buffer {
  const width = side * scale;
  const pixels = Buffer.alloc(width * width, 255);
  const runs = [...d.matchAll(/M(\d+) (\d+)h(\d+)v1h-(\d+)z/g)];
  expect(runs.map((m) => m[0]).join("")).toBe(d); // nothing in the path but runs
  for (const [, xs, ys, ws, back] of runs) {
    const [x, y, w] = [Number(xs), Number(ys), Number(ws)];
    expect(Number(back)).toBe(w);
    for (let py = y * scale; py < (y + 1) * scale; py++) pixels.fill(0, py * width + x * scale, py * width + (x + w) * scale);
  }
  return Buffer.concat([Buffer.from(`P5\n${width} ${width}\n255\n`), pixels]);
}

describe("QR path", () => {
  it("writes one rectangle per run of dark modules, row by row, inside the quiet zone", () => {
    const m = [
      [true, true, false, true],
      [false, false, false, false],
      [true, true, true, true],
    ];
    expect(qrPath(m)).toBe("M4 4h2v1h-2zM7 4h1v1h-1zM4 6h4v1h-4z");
    expect(QR_QUIET_ZONE).toBe(4);
  });
});

describe("QR encoding", () => {
  // text, smallest version at level L in byte mode
  const links: [string, number][] = [
    ["https://a.example/", 2], // 18 bytes: one past version 1's 17
    ["https://a.example", 1], // 17 bytes
    ["https://apps.example.test/app/parlune?ct=desktop_onboarding&utm_source=desktop&utm_campaign=onboarding", 5],
    ["https://apps.example.test/app/parlune-é-ü?ct=desktop_onboarding&ünïcödé=日本語", 5], // 87 bytes
    ["https://x.example/日本語日本", 3], // 23 characters, but 33 bytes: one past version 2's 32
    ["https://x.example/" + "p".repeat(115), 6], // 133 bytes: version 6 holds 134
    ["https://x.example/" + "p".repeat(117), 7],
  ];
  it.each(links)("%s decodes back to itself at version %i", (link, version) => {
    const modules = qrModules(link);
    const bytes = new TextEncoder().encode(link).length;
    expect(modules.length, `${bytes} bytes`).toBe(17 + 4 * version);
    const side = modules.length + 2 * QR_QUIET_ZONE;
    const file = path.join(dir, `qr-${link.length}.pgm`);
    writeFileSync(file, rasterise(qrPath(modules), side, 4));
    const decoded = execFileSync("zbarimg", ["-q", "--raw", "-Sbinary", file]);
    expect(decoded.toString("utf8").replace(/\n$/, "")).toBe(link);
  });
});
