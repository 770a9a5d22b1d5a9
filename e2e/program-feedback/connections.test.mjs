// The AI connections panel in the real program, as a new user finds it: the settings page's
// Advanced section opened, the panel as it shows (a screenshot to look at), a key created there and
// copied with "Copy key", which the X clipboard then holds as exactly the token; the program's
// collected output never contains the token.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { waitFor } from "../app/harness.mjs";
import { click, programHome, signInWithStoredSession, startFakes, startRealProgram, stopProgramRun } from "../program/harness.mjs";
import { screenshot } from "./screen.mjs";

let fakes;
let home;
let app;

before(async () => {
  fakes = await startFakes();
  home = programHome();
  app = await startRealProgram(home);
});

after(() => stopProgramRun({ app, home, fakes }));

const clipboard = () => execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
const shown = (css) => app.exec(`const el = document.querySelector(arguments[0]); return !!el && el.getClientRects().length > 0;`, [css]);

describe("the AI connections panel in the program", () => {
  it("copies a created key to the X clipboard as exactly the token, and never writes it out", async () => {
    const session = await signInWithStoredSession(app, fakes, { email: "ai-user@example.test" });
    await fakes.backend("history-keys", { userId: session.user.id, keys: [{ name: "Desk agent" }] });
    await click(app, '.nav-item[title="Settings"]');
    await waitFor("the AI connections panel", () => app.exec(`return !!document.getElementById("ai-connections");`), { timeout: 20000 });
    // the navigation column's "Advanced" opens the section; it stays put while the panels above
    // the section finish loading and move it down, which a click on its summary could miss
    await click(app, ".settings-nav button:last-child");
    assert.equal(await app.exec(`return document.querySelector(".settings-nav button:last-child").textContent;`), "Advanced");
    await waitFor("the Advanced section open", () => app.exec(`return document.querySelector("details:has(#ai-connections)")?.open === true;`), { timeout: 20000 });
    await waitFor("the key list", () => shown(".history-key"), { timeout: 20000 });
    await app.exec(`document.getElementById("ai-connections").scrollIntoView({ block: "start" });`);
    await screenshot(app, "ai-connections");

    await waitFor("the form ready", () => app.exec(`const b = document.querySelector(".history-key-form button[type=submit]"); return !!b && !b.disabled;`), { timeout: 20000 });
    // the connection name is filled in already: Enter in it submits the form (the field is focused
    // from the page, since the driver refuses to type into a field that is being re-rendered)
    await waitFor("the name field focused", () =>
      app.exec(`const input = document.querySelector(".history-key-form input[type=text]");
                if (!input || input.disabled) return false;
                input.scrollIntoView({ block: "center" });
                input.focus();
                return document.activeElement === input;`),
    );
    await app.wd("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE007" }, { type: "keyUp", value: "\uE007" }] }],
    });
    await waitFor("the new key", () => shown(".history-new-key"), { timeout: 20000 });
    const keys = await fakes.backend(`history-keys?userId=${session.user.id}`);
    const token = keys.find((k) => k.name === "My local AI tool").token;
    assert.match(token, /^[a-z]{3}_[0-9a-f]{64}$/);
    await click(app, ".history-new-key-actions .primary-button");
    await waitFor("the copy's status", () => app.exec(`return document.querySelector(".history-status")?.textContent === "Key copied. Keep it private.";`), { timeout: 20000 });
    assert.equal(clipboard(), token);

    await click(app, ".history-new-key-actions .secondary-button");
    await waitFor("the key hidden", async () => !(await shown(".history-new-key")), { timeout: 20000 });
    await screenshot(app, "ai-connections-created");
    assert.equal(await app.exec(`return document.documentElement.outerHTML.includes(arguments[0]);`, [token]), false);
    assert.ok(!home.logs().includes(token), "the program's output holds no token");
    assert.ok(!home.logs().includes(token.slice(4, 36)), "nor a part of it");
  });
});
