// The per-user install tried as a new user would: scripts/install-user in a fresh home lays out
// versions/<version>/ with `current` linking to it, the "parlune:" entry and the autostart entry
// name the `current` launcher (an entry an older version wrote with its own folder is rewritten when
// the program starts), the program started from the launcher reports its version; and
// scripts/release-bundle packs, signs and describes a bundle that minisign accepts.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readlinkSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startProgram, waitFor } from "../app/harness.mjs";
import { buildDir, root } from "../program/harness.mjs";
import { identifier, installHome, installUser, makeKeys, releaseBundle } from "./install.mjs";

const version = readFileSync(join(buildDir, "bundle.env"), "utf8").match(/^version=(.*)$/m)[1];
let home;
let app;
const autostartEntry = () => join(home.env.XDG_CONFIG_HOME, "autostart", `${identifier}.desktop`);
const linkEntry = () => join(home.env.XDG_DATA_HOME, "applications", `${identifier}.desktop`);
const execLine = (file) => readFileSync(file, "utf8").match(/^Exec=(.*)$/m)?.[1];

before(() => {
  home = installHome();
});

after(async () => {
  await app?.stop();
  home?.remove();
});

describe("the per-user install", () => {
  it("installs the built program under the data home with a relative current link and the link entry naming the launcher", () => {
    const printed = installUser(home, buildDir);
    assert.match(printed, new RegExp(`Parlune ${version.replace(/\./g, "\\.")} is installed`));
    assert.equal(home.current(), `versions/${version}`);
    for (const file of ["parlune", "parlune-desktop", "parlune-desktop-entry"]) {
      const mode = statSync(join(home.appDir, "versions", version, file)).mode;
      assert.ok(mode & 0o100, `${file} is executable`);
    }
    assert.ok(statSync(join(home.appDir, "versions", version, "libparlune-media.so")).isFile(), "the media module lies beside the program");
    assert.equal(execLine(linkEntry()), `${home.launcher} %u`);
    // installing the same version again replaces its folder and leaves nothing beside it
    installUser(home, buildDir);
    assert.equal(execFileSync("ls", ["-A", join(home.appDir, "versions")], { encoding: "utf8" }).trim(), version);
  });

  it("starts from the launcher, repoints an entry naming its version folder, and writes autostart with the launcher", async () => {
    mkdirSync(join(home.env.XDG_CONFIG_HOME, "autostart"), { recursive: true });
    const old = `[Desktop Entry]\nType=Application\nName=Parlune\nExec=${join(home.appDir, "versions", version, "parlune-desktop")}\n`;
    writeFileSync(autostartEntry(), old);
    writeFileSync(linkEntry(), readFileSync(linkEntry(), "utf8").replace(/^Exec=.*$/m, `Exec=${join(home.appDir, "versions", version, "parlune")} %u`));

    app = await startProgram({ binary: home.launcher, home, logFile: join(home.dir, "program.log") });
    const reported = await app.call("plugin:app|version", {});
    assert.deepEqual([reported.ok, reported.value], [true, version]);
    // the launcher runs the program of the version folder `current` links to
    assert.equal(readlinkSync(`/proc/${app.pid}/exe`), join(home.appDir, "versions", version, "parlune-desktop"));
    await waitFor("the autostart entry repointed", () => execLine(autostartEntry()) === home.launcher, { timeout: 20000 });
    assert.equal(execLine(linkEntry()), `${home.launcher} %u`);

    for (const step of ["disable", "enable"]) assert.equal((await app.call(`plugin:autostart|${step}`, {})).ok, true, step);
    assert.equal(execLine(autostartEntry()), home.launcher);
  });

  it("release-bundle packs the version folder without a leading folder, signs it with the version and file named, and writes the manifest", () => {
    const keys = makeKeys(join(home.dir, "keys"));
    const out = join(home.dir, "release");
    const url = "https://127.0.0.1:9/releases";
    const { bundle, manifest } = releaseBundle({ buildDir, keys, url, out, notes: "Fixes <b>things</b>." });
    const name = `parlune-${version}-linux-x86_64.tar.gz`;
    assert.equal(bundle, join(out, name));
    assert.deepEqual(execFileSync("tar", ["-tzf", bundle], { encoding: "utf8" }).trim().split("\n"), ["libparlune-media.so", "parlune", "parlune-desktop", "parlune-desktop-entry"]);
    const signature = readFileSync(`${bundle}.minisig`, "utf8");
    assert.deepEqual(Object.keys(manifest).sort(), ["notes", "platforms", "pub_date", "version"]);
    assert.equal(manifest.version, version);
    assert.equal(manifest.notes, "Fixes <b>things</b>.");
    assert.ok(!Number.isNaN(Date.parse(manifest.pub_date)), manifest.pub_date);
    assert.deepEqual(manifest.platforms, { "linux-x86_64": { url: `${url}/${name}`, signature } });
    assert.match(signature, new RegExp(`^trusted comment: version:${version.replace(/\./g, "\\.")} file:${name.replace(/\./g, "\\.")}$`, "m"));
    // minisign itself accepts it with the public key (and would refuse a changed byte)
    execFileSync("minisign", ["-V", "-q", "-p", keys.pub, "-m", bundle]);
    // a key inside the repository is refused, and nothing is written for it
    assert.throws(() => releaseBundle({ buildDir, keys: { sec: join(root, "package.json") }, url, out: join(home.dir, "refused") }), /inside the repository/);
    assert.equal(existsSync(join(home.dir, "refused", "latest.json")), false);
  });
});
