// The per-user install as the update tests use it: scripts/install-user and scripts/release-bundle
// run in a fresh home, minisign keys made for the run, and the installed program started through
// WebKitWebDriver from its `current` launcher.
//
//   const home = installHome();                         // own HOME and XDG folders
//   installUser(home, buildDir);                        // -> { app, current, launcher, version }
//   const keys = makeKeys(dir);                         // -> { pub, sec, pubkeyBase64 }
//   const { bundle, manifest } = releaseBundle({ buildDir, keys, url, out });
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readlinkSync } from "node:fs";
import { join } from "node:path";
import { freshHome } from "../app/harness.mjs";
import { root } from "../program/harness.mjs";

export const identifier = "app.parlune.desktop";

/** A fresh home whose HOME is its own too, so nothing the scripts write lands in the real one. */
export function installHome() {
  const home = freshHome();
  home.env.HOME = home.dir;
  mkdirSync(home.env.XDG_CONFIG_HOME, { recursive: true });
  home.appDir = join(home.env.XDG_DATA_HOME, identifier, "app");
  home.launcher = join(home.appDir, "current", "parlune");
  home.current = () => readlinkSync(join(home.appDir, "current"));
  return home;
}

function script(name, args, env) {
  return execFileSync(join(root, "scripts", name), args, { env: { ...process.env, ...env }, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}

/** scripts/install-user for this home, taking the program built in `buildDir`. */
export function installUser(home, buildDir) {
  return script("install-user", ["--build-dir", buildDir], home.env);
}

/** A minisign key pair without a password, made for this run. */
export function makeKeys(dir) {
  mkdirSync(dir, { recursive: true });
  const pub = join(dir, "update.pub");
  const sec = join(dir, "update.key");
  execFileSync("minisign", ["-G", "-W", "-f", "-p", pub, "-s", sec], { stdio: "ignore" });
  return { pub, sec, pubkeyBase64: readFileSync(pub).toString("base64") };
}

/** scripts/release-bundle: the bundle, its signature and the manifest, in `out`. */
export function releaseBundle({ buildDir, keys, url, out, notes = "" }) {
  const printed = script("release-bundle", ["--build-dir", buildDir, "--secret-key", keys.sec, "--url", url, "--out", out, "--notes", notes], {})
    .trim()
    .split("\n");
  const [bundle, manifest] = printed.slice(-2);
  return { bundle, manifest: JSON.parse(readFileSync(manifest, "utf8")), manifestPath: manifest };
}
