// Screenshots of the whole screen once the program's window shows what its page holds: after two
// animation frames of the page, the screen is taken until two takes a second apart are the same
// (a busy machine paints late).
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { sleep } from "../app/harness.mjs";

export const shots = process.env.PARLUNE_ARTIFACTS ?? "build/artifacts/program-feedback";

export async function screenshot(app, name, dir = shots) {
  await app.exec(`return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`);
  mkdirSync(dir, { recursive: true });
  const file = join(dir, `${name}.png`);
  let last = "";
  for (let take = 0; take < 15; take++) {
    await sleep(1000);
    execFileSync("import", ["-window", "root", file]);
    const sum = createHash("sha256").update(readFileSync(file)).digest("hex");
    if (sum === last) break;
    last = sum;
  }
  return file;
}
