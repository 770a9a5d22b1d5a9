// Renders the built page in Chromium in both window roles (the overlay role through a stubbed
// bridge label), checks what each window requests and shows, and saves screenshots.
// Usage: node e2e/render/render.mjs <dist folder> <output folder>
import { createServer } from "node:http";
import { readFile, readdir, mkdtemp, rm, mkdir } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { transformWithOxc } from "vite";

const dist = path.resolve(process.argv[2] ?? "frontend/dist");
const out = path.resolve(process.argv[3] ?? "e2e/render/out");
const failures = [];
const check = (ok, what) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(what);
};

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png" };

async function checkPage() {
  const html = await readFile(path.join(dist, "index.html"), "utf8");
  const assets = await readdir(path.join(dist, "assets"));
  const count = (re) => assets.filter((name) => re.test(name)).length;
  check(/^<!doctype html>\s*<html lang="en">/i.test(html), "page: document type and root language en");
  check(html.includes('<meta charset="UTF-8"'), "page: character set");
  check(html.includes('<meta name="viewport" content="width=device-width, initial-scale=1.0"'), "page: viewport");
  check(html.includes('<meta name="theme-color" content="#f5f7fb"'), "page: theme colour");
  check(html.includes("<title>Parlune</title>"), "page: title");
  check(/<script type="module" crossorigin src="\.\/assets\/index-[\w-]+\.js"><\/script>/.test(html), "page: entry module script with crossorigin");
  check(/<link rel="stylesheet" crossorigin href="\.\/assets\/index-[\w-]+\.css">/.test(html), "page: base stylesheet with crossorigin");
  check(/<body>\s*<div id="root"><\/div>\s*<\/body>/.test(html), "page: body holds only the empty root element");
  check(!/modulepreload|<style|<script>(?!<)/.test(html) && (html.match(/<script/g) ?? []).length === 1, "page: no preload link, inline script or inline style");
  const languages = ["nb", "de", "fr", "sv", "da", "fi", "it", "es", "pt-BR", "ro", "pl", "nl"];
  // The main application is two modules: what the window needs when it starts, and the views it
  // shows only on demand (laterViews, with a stylesheet of its own), loaded when one is first shown.
  check(
    assets.length === 9 + languages.length && count(/^index-.*\.js$/) === 1 && count(/^index-.*\.css$/) === 1 && count(/^MainShell-.*\.js$/) === 1 &&
      count(/^MainShell-.*\.css$/) === 1 && count(/^laterViews-.*\.js$/) === 1 && count(/^laterViews-.*\.css$/) === 1 &&
      count(/^shared-.*\.js$/) === 1 && count(/^DictationOverlay-.*\.js$/) === 1 &&
      count(/^pcmCapture\.worklet-.*\.js$/) === 1 && languages.every((code) => count(new RegExp(`^${code}-[\\w-]+\\.js$`)) === 1),
    `build: the five modules, three stylesheets, the microphone worklet and a module per language other than English, content-hashed (${assets.join(", ")})`,
  );
}

// Answers like the program's asset resolver: exact path, then ".html", then "/index.html", and the
// page itself for every other path.
async function resolveAsset(pathname) {
  const clean = pathname.replace(/\/+$/, "") || "/index.html";
  for (const candidate of [clean, `${clean}.html`, `${clean}/index.html`, "/index.html"]) {
    const full = path.join(dist, path.normalize(candidate));
    if (!full.startsWith(dist + path.sep)) continue;
    try {
      return { full, body: await readFile(full) };
    } catch {
      // try the next candidate
    }
  }
  return null;
}

function serve() {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const found = await resolveAsset(decodeURIComponent(url.pathname));
    if (!found) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[path.extname(found.full)] ?? "application/octet-stream" }).end(found.body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// The program's side of the bridge, as a page script: records every call and answers through the
// page's receive function. Subscriptions get listener ids; everything else answers null.
function bridgeStub(setup) {
  const { label, failing = {}, answers = {} } = typeof setup === "string" ? { label: setup } : setup;
  let nextListener = 1;
  // Remembers the root classes at the moment the interface first renders into #root.
  new MutationObserver((_records, observer) => {
    const root = document.getElementById("root");
    if (root && root.firstChild) {
      window.__classesAtFirstRender = [document.documentElement.className, document.body?.className ?? ""];
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
  window.__posts = [];
  window.__PARLUNE_BRIDGE__ = Object.freeze({
    label,
    post: (text) => {
      const call = JSON.parse(text);
      window.__posts.push(call);
      // No keyboard here: shortcut registrations stay unanswered, so push-to-talk never arms (and
      // never warms up the backend's session function, which is not on this machine).
      if (call.cmd === "plugin:global-shortcut|register") return;
      if (Object.hasOwn(failing, call.cmd)) {
        setTimeout(() => window.__PARLUNE_RECEIVE__?.(JSON.stringify({ type: "reply", id: call.id, ok: false, error: failing[call.cmd] })), 0);
        return;
      }
      const value = call.cmd === "plugin:event|listen" ? nextListener++ : Object.hasOwn(answers, call.cmd) ? answers[call.cmd] : null;
      setTimeout(() => window.__PARLUNE_RECEIVE__?.(JSON.stringify({ type: "reply", id: call.id, ok: true, value })), 0);
    },
  });
}

// A stored session of the backend client for the default build (its storage key follows the
// backend's host name), valid for an hour, so the main window opens its application instead of
// the sign-in screen without asking the network (and past the onboarding).
function signedInSession(newUser = false) {
  const now = Math.floor(Date.now() / 1000);
  const user = { id: "5b0c3a8e-1f0e-4c36-9a53-6c2d5e9f7a10", aud: "authenticated", role: "authenticated", email: "render@example.test",
    app_metadata: { provider: "email" }, user_metadata: {}, created_at: "2026-01-01T00:00:00Z" };
  localStorage.setItem("sb-api-auth-token", JSON.stringify({ access_token: "render-access", refresh_token: "render-refresh",
    token_type: "bearer", expires_in: 3600, expires_at: now + 3600, user }));
  if (newUser) localStorage.removeItem("parlune.desktop.onboarding.v5");
  else localStorage.setItem("parlune.desktop.onboarding.v5", "done");
  localStorage.setItem("parlune.desktop.releaseNotesSeen.v1", "0.4.25");
}

async function openPage(context, base, label, viewport, language, { failing = {}, answers = {}, account = "ready" } = {}) {
  const page = await context.newPage();
  if (language) await page.addInitScript((code) => localStorage.setItem("parlune.desktop.uiLanguage", code), language);
  await page.setViewportSize(viewport);
  const requests = [];
  const errors = [];
  page.on("request", (request) => requests.push(new URL(request.url()).pathname));
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  if (label !== null) await page.addInitScript(bridgeStub, { label, failing, answers });
  // the pages share one local storage: each stores the account it starts with
  if (account === "signed-out") await page.addInitScript(() => localStorage.removeItem("sb-api-auth-token"));
  else await page.addInitScript(signedInSession, account === "new");
  await page.goto(`${base}/index.html`);
  return { page, requests, errors };
}

// A text table straight from its source file (the tables hold data only, no runtime imports).
async function loadTable(code) {
  const file = new URL(`../../frontend/src/i18n/tables/${code}.ts`, import.meta.url);
  const { code: js } = await transformWithOxc(await readFile(file, "utf8"), `${code}.ts`);
  const module = await import(`data:text/javascript;base64,${Buffer.from(js).toString("base64")}`);
  return module[code.replace("-", "")];
}

const SUPPORTED = ["en", "nb", "de", "fr", "sv", "da", "fi", "it", "es", "pt-BR", "ro", "pl", "nl"];
const textsOf = (node) => (typeof node === "string" ? [node] : Object.values(node).flatMap(textsOf));

// Texts the page shows or announces, with where they sit; and every text or control that runs out
// of its own box or out of the window.
function visibleTexts() {
  const seen = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    // commands and addresses to copy read the same in every language
    if (node.parentElement.closest("code, pre")) continue;
    if (text && node.parentElement.getClientRects().length > 0) seen.push(text);
  }
  for (const el of document.querySelectorAll("[aria-label], [title], [placeholder]")) {
    for (const name of ["aria-label", "title", "placeholder"]) if (el.hasAttribute(name)) seen.push(el.getAttribute(name).trim());
  }
  return seen;
}

function overflowing() {
  const bad = [];
  const describe = (el) => `${el.tagName.toLowerCase()}.${[...el.classList].join(".")} "${el.textContent.trim().slice(0, 40)}"`;
  for (const el of document.querySelectorAll("#root *")) {
    const style = getComputedStyle(el);
    // Visually hidden labels are clipped on purpose.
    if (style.display === "none" || style.display === "inline" || el.clientWidth === 0 || el.closest(".visually-hidden")) continue;
    const text = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    if (text && (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1 && style.overflowY !== "visible")) bad.push(`clipped ${describe(el)}`);
    const box = el.getBoundingClientRect();
    const parent = el.parentElement.getBoundingClientRect();
    if (box.right > parent.right + 1 || box.left < parent.left - 1) bad.push(`outside its parent ${describe(el)}`);
  }
  if (document.documentElement.scrollWidth > window.innerWidth) bad.push("the page scrolls sideways");
  return bad;
}

const names = (requests) => requests.map((p) => p.replace(/^.*\//, "").replace(/-[\w-]{8}\./, "-*."));

// English left on screen, in every window and state below: each state is shown in English and then
// in every other language. A text the language shows that English shows in the same state too (or
// that is a text of the English table), and that the language's own table does not hold, as a text
// or as a filled template, was left in English. Names read the same in every language.
const SAME_IN_EVERY_LANGUAGE = new Set(["Parlune", "render@example.test", ".env", "Alt", "Win", "RENDER42",
  "Google Calendar", "Outlook Calendar", "Claude Code", "Claude Chat", "Codex", "ChatGPT",
  "English", "Norsk bokmål", "Deutsch", "Français", "Svenska", "Dansk", "Suomi", "Italiano", "Español", "Português (Brasil)", "Română", "Polski", "Nederlands"]);

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
function ownTexts(table) {
  const texts = textsOf(table);
  const exact = new Set(texts);
  const templates = texts
    .filter((text) => /\{\w+\}/.test(text) && /\p{L}{2}/u.test(text.replace(/\{\w+\}/g, "")))
    .map((text) => new RegExp(`^${text.trim().split(/\{\w+\}/).map(escapeRegExp).join("[\\s\\S]+?")}$`));
  // key caps named for a screen reader: the language's key names joined by its own " plus "
  const plus = table.shortcut.keysPlus;
  const keyCaps = (text) => text.includes(plus) && text.split(plus).every((key) => exact.has(key) || SAME_IN_EVERY_LANGUAGE.has(key) || !/\p{L}{2}/u.test(key));
  return (text) => exact.has(text) || templates.some((pattern) => pattern.test(text)) || keyCaps(text);
}

const byLabel = (page, selector, index) => page.locator(selector).nth(index).click({ timeout: 120_000 });
const shows = (page, selector, options = {}) => page.waitForSelector(selector, { timeout: 120_000, ...options });
const NOT_INSTALLED = "This copy of Parlune is not installed for this user, so it cannot update itself.";
// Each window as opened, with the states reached one after the other in it: [window, how it is
// opened, [state, how it is reached from the one before]...].
const SCENES = [
  // the update check of a copy that is not installed fails with the program's own text
  ["main", { failing: { "plugin:updater|check": NOT_INSTALLED } }, [
    ["capture", async () => {}],
    ["capture meeting", async (page) => {
      await byLabel(page, ".mode-switch button", 1);
      await shows(page, ".meeting-card");
    }],
    ["capture import", async (page) => {
      await byLabel(page, ".mode-switch button", 2);
      await shows(page, ".import-card .import-limits", { state: "visible" });
    }],
    ["library", async (page) => {
      await byLabel(page, ".nav-item", 1);
      await shows(page, ".library-segments");
    }],
    ["feedback", async (page) => {
      await byLabel(page, ".nav-item", 2);
      await shows(page, ".feedback-page");
    }],
    ["settings, update check failed", async (page) => {
      await byLabel(page, ".nav-item", 3);
      await shows(page, ".settings-page");
      await page.evaluate(() => document.querySelectorAll("details").forEach((details) => (details.open = true)));
      await page.locator(".update-panel button.secondary").click({ timeout: 120_000 });
      await shows(page, ".update-error");
    }],
  ]],
  // a desktop whose own key bindings run the shortcuts: the settings give each command with its keys
  ["main", { answers: { get_runtime_capabilities: { platform: "linux", globalShortcut: true, textInjection: true, microphone: true, systemAudio: true,
    desktopKeyBindings: { desktop: "KDE", program: "/usr/bin/parlune" } } } }, [
    ["settings, desktop key bindings", async (page) => {
      await byLabel(page, ".nav-item", 3);
      await shows(page, ".settings-key-bindings");
    }],
  ]],
  ["main", { account: "new" }, [
    ["onboarding", (page) => shows(page, ".onboarding-card")],
    // the microphone step once the microphone was asked for (its note names the web engine)
    ["onboarding, microphone", async (page) => {
      await page.locator(".onboarding-card .primary-button").click({ timeout: 120_000 });
      await page.locator(".onboarding-card .secondary-button").click({ timeout: 120_000 });
      await shows(page, ".permission-note");
      await page.locator(".mic-check .primary-button").click({ timeout: 120_000 });
      await shows(page, '.mic-check [role="alert"], .mic-check.is-ready');
    }],
  ]],
  ["main", { account: "signed-out" }, [["sign-in", (page) => shows(page, ".auth-card")]]],
  ["overlay", {}, [
    ["idle", (page) => shows(page, ".desktop-overlay")],
    ["quick actions", async (page) => {
      await page.dispatchEvent(".desktop-overlay", "contextmenu");
      await shows(page, ".overlay-menu");
    }],
  ]],
];

/** The texts each state of a scene shows in one language, by state name; a state not reached is named with why. */
async function sceneTexts(context, base, [window, open, states], code) {
  const viewport = window === "main" ? { width: 1280, height: 820 } : { width: 320, height: 520 };
  const view = await openPage(context, base, window, viewport, code, open);
  const shown = new Map();
  try {
    for (const [name, reach] of states) {
      try {
        if (shown.size === 0) {
          await view.page.waitForFunction((lang) => document.documentElement.lang === lang && document.getElementById("root")?.firstChild, code,
            { timeout: 120_000 });
        }
        await reach(view.page);
      } catch (error) {
        shown.set(name, `not reached: ${error.message.split("\n")[0]}`);
        break;
      }
      shown.set(name, new Set(await view.page.evaluate(visibleTexts)));
    }
    return { shown, errors: view.errors };
  } finally {
    await view.page.close();
  }
}

// The program runs on Linux: no state names Windows or PowerShell, in any language, but for the
// computer an AI tool may run on (a choice of the AI setup guide).
const PLATFORM_WORDS = /\bWindows\b|PowerShell/;
function checkPlatformWords(where, shown, computerNames) {
  if (!(shown instanceof Set)) return;
  const wrong = [...shown].filter((text) => PLATFORM_WORDS.test(text) && !computerNames.has(text));
  check(wrong.length === 0, `${where}: names no other platform ${wrong.join(" | ")}`);
}

async function checkEnglishLeft(context, base, english) {
  const englishTable = new Set(textsOf(english));
  const others = SUPPORTED.filter((c) => c !== "en");
  const owns = new Map(await Promise.all(others.map(async (code) => [code, ownTexts(await loadTable(code))])));
  const computerNames = new Set(await Promise.all(SUPPORTED.map(async (code) => (await loadTable(code)).historySetup.windowsPc)));
  for (const scene of SCENES) {
    const [window, , states] = scene;
    const inEnglish = (await sceneTexts(context, base, scene, "en")).shown;
    for (const [name] of states) checkPlatformWords(`${window}, ${name} in en`, inEnglish.get(name), computerNames);
    // one language at a time: the pages share one local storage, whose language key each sets
    for (const code of others) {
      const { shown, errors } = await sceneTexts(context, base, scene, code);
      for (const [name] of states) {
        const english = inEnglish.get(name);
        const texts = shown.get(name);
        if (!(english instanceof Set) || !(texts instanceof Set)) {
          const why = texts instanceof Set ? `in English: ${english ?? "not reached"}` : texts ?? "not reached";
          check(false, `${window}, ${name} in ${code}: the state shows (${why})`);
          continue;
        }
        checkPlatformWords(`${window}, ${name} in ${code}`, texts, computerNames);
        const own = owns.get(code);
        const left = [...texts].filter((text) => (english.has(text) || englishTable.has(text)) && /\p{L}{2}/u.test(text) &&
          !SAME_IN_EVERY_LANGUAGE.has(text) && !own(text));
        check(left.length === 0, `${window}, ${name} in ${code}: no English text on screen ${left.join(" | ")}`);
      }
      check(errors.length === 0, `${window} (${states.map(([name]) => name).join(", ")}) in ${code}: no page errors ${errors.join(" | ")}`);
    }
  }
}

async function run() {
  await mkdir(out, { recursive: true });
  await checkPage();
  const server = await serve();
  const base = `http://127.0.0.1:${server.address().port}`;
  const profile = await mkdtemp(path.join(tmpdir(), "parlune-render-"));
  let context;
  const stop = async () => {
    await context?.close().catch(() => {});
    await new Promise((resolve) => server.close(resolve));
    await rm(profile, { recursive: true, force: true });
  };
  for (const signal of ["SIGINT", "SIGTERM"]) process.once(signal, () => void stop().then(() => process.exit(1)));
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync"],
    });
    // Nothing leaves the machine: requests to anywhere but the page server are refused and named.
    const offLoopback = [];
    await context.route((url) => url.protocol.startsWith("http") && url.hostname !== "127.0.0.1", (route) => {
      const url = new URL(route.request().url());
      // The signed-in main window reads the library's rows, and the connections card the calendars and
      // history keys: an empty account answered here stands in for the backend.
      const emptyAnswers = {
        "/rest/v1/transcriptions": "[]",
        "/rest/v1/rpc/get_desktop_recovery_transcriptions": "[]",
        "/functions/v1/calendar-oauth": '{"connections":[]}',
        "/functions/v1/history-api-keys": '{"keys":[]}',
        "/rest/v1/rpc/get_public_product_feedback": "[]",
        "/rest/v1/rpc/get_referral_status": '[{"referral_code":"RENDER42","rewarded_count":1}]',
        "/rest/v1/rpc/acquisition_survey_answered": "false",
        "/rest/v1/rpc/track_events": "null",
      };
      if (url.hostname === "api.parlune.app" && Object.hasOwn(emptyAnswers, url.pathname)) {
        const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "access-control-allow-methods": "GET, POST, OPTIONS",
          "access-control-expose-headers": "content-range" };
        if (route.request().method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
        return route.fulfill({ status: 200, contentType: "application/json", headers: { ...cors, "content-range": "*/0" }, body: emptyAnswers[url.pathname] });
      }
      offLoopback.push(route.request().url());
      return route.abort();
    });

    // Main window.
    const main = await openPage(context, base, "main", { width: 1280, height: 820 });
    await main.page.waitForSelector(".app-shell .capture-card");
    const mainState = await main.page.evaluate(() => ({
      rootClass: document.documentElement.className,
      bodyClass: document.body.className,
      lang: document.documentElement.lang,
      title: document.querySelector("h1")?.textContent,
      tray: window.__posts.filter((call) => call.cmd === "set_tray_labels").map((call) => call.args.labels),
      stylesheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => new URL(l.href).pathname.replace(/^.*\//, "")),
      preloads: [...document.querySelectorAll('link[rel="modulepreload"]')].map((l) => new URL(l.href).pathname.replace(/^.*\//, "")),
    }));
    check(mainState.rootClass === "" && mainState.bodyClass === "", "main: no overlay classes");
    const once = (list) => new Set(list).size === list.length;
    check(
      mainState.stylesheets.length === 2 && mainState.stylesheets.some((n) => n.startsWith("MainShell-")) && once(mainState.preloads),
      `main: base and application stylesheets linked once each, no repeated preload (${mainState.stylesheets} / ${mainState.preloads})`,
    );
    check(mainState.title === "Capture without breaking flow.", "main: capture page title in English");
    check(
      mainState.tray.length === 1 &&
        JSON.stringify(mainState.tray[0]) ===
          JSON.stringify({ open: "Open Parlune", showOverlay: "Show microphone icon", quit: "Quit Parlune", tooltip: "Parlune – ready to dictate" }),
      `main: tray labels sent once at start in the interface language (${JSON.stringify(mainState.tray)})`,
    );
    const mainFiles = names(main.requests);
    check(["MainShell-*.js", "shared-*.js", "MainShell-*.css", "index-*.js", "index-*.css"].every((n) => mainFiles.includes(n)), `main: requests ${mainFiles.join(" ")}`);
    check(!mainFiles.includes("DictationOverlay-*.js"), "main: never requests the overlay interface");
    check(!mainFiles.some((n) => n.startsWith("laterViews-")), "main: starting into the capture view, it does not request the views shown on demand");
    const orbMotion = async () =>
      main.page.evaluate(() => {
        const orb = document.querySelector(".capture-orb");
        orb.classList.add("listening");
        const name = getComputedStyle(orb).animationName;
        orb.classList.remove("listening");
        return name;
      });
    const pulsing = await orbMotion();
    await main.page.emulateMedia({ reducedMotion: "reduce" });
    const calm = await orbMotion();
    await main.page.emulateMedia({ reducedMotion: "no-preference" });
    check(pulsing === "pulse" && calm === "none", `main: the listening orb pulses, and not with reduced motion (${pulsing} / ${calm})`);
    await main.page.screenshot({ path: path.join(out, "main-1280.png") });
    await main.page.setViewportSize({ width: 760, height: 620 });
    const narrow = await main.page.evaluate(() => getComputedStyle(document.querySelector(".nav-label")).display);
    check(narrow === "none", "main at 760 px: navigation shows icons only");
    await main.page.screenshot({ path: path.join(out, "main-760.png") });

    // Overlay window.
    const overlay = await openPage(context, base, "overlay", { width: 60, height: 60 });
    await overlay.page.waitForSelector(".desktop-overlay.idle");
    const overlayState = await overlay.page.evaluate(() => {
      const bg = (el) => getComputedStyle(el).backgroundColor;
      const root = document.getElementById("root");
      return {
        rootClass: document.documentElement.className,
        bodyClass: document.body.className,
        backgrounds: [bg(document.documentElement), bg(document.body), bg(root)],
        overflow: [getComputedStyle(document.documentElement).overflow, getComputedStyle(document.body).overflow],
        pill: document.querySelector(".desktop-overlay").getBoundingClientRect().width,
        tray: window.__posts.filter((call) => call.cmd === "set_tray_labels").length,
        atFirstRender: window.__classesAtFirstRender,
      };
    });
    check(overlayState.rootClass === "overlay-root" && overlayState.bodyClass === "overlay-body", "overlay: root classes on the document and body");
    check(
      JSON.stringify(overlayState.atFirstRender) === JSON.stringify(["overlay-root", "overlay-body"]),
      `overlay: the root classes are in place before the first render (${JSON.stringify(overlayState.atFirstRender)})`,
    );
    check(overlayState.backgrounds.every((c) => c === "rgba(0, 0, 0, 0)"), `overlay: document, body and root are transparent (${overlayState.backgrounds})`);
    check(overlayState.overflow.every((o) => o === "hidden"), "overlay: no scroll bars");
    check(overlayState.pill === 38, `overlay: idle pill is the default 38 px (${overlayState.pill})`);
    check(overlayState.tray === 0, "overlay: sends no tray labels");
    const overlayFiles = names(overlay.requests);
    check(overlayFiles.includes("DictationOverlay-*.js") && overlayFiles.includes("shared-*.js"), `overlay: requests ${overlayFiles.join(" ")}`);
    check(!overlayFiles.some((n) => n.startsWith("MainShell-") || n.startsWith("laterViews-")), "overlay: never requests the main application or its stylesheets");
    await overlay.page.screenshot({ path: path.join(out, "overlay-idle.png"), omitBackground: true });
    // Idle size and opacity follow the style values; the dot appearance is a bare 28 px target;
    // the minimise button of a recording pill shows only on hover.
    const styled = await overlay.page.evaluate(() => {
      const shell = document.querySelector(".overlay-pill-shell");
      const pill = document.querySelector(".desktop-overlay");
      pill.style.setProperty("--idle-size", "72px");
      pill.style.setProperty("--idle-opacity", "0.4");
      const big = [pill.getBoundingClientRect().width, getComputedStyle(pill).opacity];
      pill.classList.add("quiet-dot");
      const dot = pill.getBoundingClientRect().width;
      pill.classList.remove("quiet-dot");
      pill.style.setProperty("--idle-size", "38px");
      pill.style.setProperty("--idle-opacity", "1");
      pill.className = "desktop-overlay listening";
      shell.classList.add("is-recording");
      const button = document.createElement("button");
      button.className = "overlay-minimize";
      shell.appendChild(button);
      return { big, dot, minimize: getComputedStyle(button).display };
    });
    check(styled.big[0] === 72 && styled.big[1] === "0.4", `overlay: idle pill follows size and opacity (${styled.big})`);
    check(styled.dot === 28, `overlay: dot appearance is a 28 px target (${styled.dot})`);
    check(styled.minimize === "none", "overlay: minimise button hidden while the pointer is elsewhere");
    await overlay.page.setViewportSize({ width: 240, height: 60 });
    await overlay.page.hover(".desktop-overlay");
    const hovered = await overlay.page.evaluate(() => getComputedStyle(document.querySelector(".overlay-minimize")).display);
    check(hovered !== "none", "overlay: minimise button shown while hovering a recording pill");
    await overlay.page.screenshot({ path: path.join(out, "overlay-recording-hover.png"), omitBackground: true });
    await overlay.page.evaluate(() => document.querySelector(".overlay-minimize").remove());
    await overlay.page.emulateMedia({ reducedMotion: "reduce" });
    const still = await overlay.page.evaluate(() => getComputedStyle(document.querySelector(".overlay-wave i")).animationName);
    check(still === "none", `overlay: wave bars stand still with reduced motion (${still})`);
    await overlay.page.emulateMedia({ reducedMotion: "no-preference" });

    // The other states of the pill, for a look at their styles.
    await overlay.page.setViewportSize({ width: 200, height: 60 });
    for (const state of ["listening", "meeting", "processing", "done", "error"]) {
      await overlay.page.evaluate((name) => {
        document.querySelector(".overlay-pill-shell").classList.remove("is-recording");
        const pill = document.querySelector(".desktop-overlay");
        pill.className = `desktop-overlay ${name}`;
        pill.querySelector(".overlay-text").textContent = name;
      }, state);
      await overlay.page.screenshot({ path: path.join(out, `overlay-${state}.png`), omitBackground: true });
    }

    // A language chosen in the main window's picker reaches the tray and, through the storage
    // event, the overlay window; a language stored by the overlay window reaches the main window.
    await main.page.setViewportSize({ width: 1280, height: 820 });
    await main.page.selectOption(".language-select select", "de");
    await main.page
      .waitForFunction(() => document.documentElement.lang === "de" && window.__posts.filter((c) => c.cmd === "set_tray_labels").length === 2, null, { timeout: 30000 })
      .then(
        () => check(true, "main: choosing a language re-sends the tray labels"),
        () => check(false, "main: choosing a language re-sends the tray labels"),
      );
    await overlay.page.waitForFunction(() => document.documentElement.lang === "de", null, { timeout: 30000 }).then(
      () => check(true, "overlay: follows the language chosen in the main window"),
      () => check(false, "overlay: follows the language chosen in the main window"),
    );
    await overlay.page.evaluate(() => localStorage.setItem("parlune.desktop.uiLanguage", "fr"));
    await main.page
      .waitForFunction(() => document.documentElement.lang === "fr" && window.__posts.filter((c) => c.cmd === "set_tray_labels").length === 3, null, { timeout: 30000 })
      .then(
        () => check(true, "main: a language stored by the overlay window re-sends the tray labels"),
        () => check(false, "main: a language stored by the overlay window re-sends the tray labels"),
      );
    check((await overlay.page.evaluate(() => window.__posts.filter((c) => c.cmd === "set_tray_labels").length)) === 0,
      "overlay: still sends no tray labels after language changes");

    // The languages with the longest words: the main window and the overlay pill in each, checked
    // for text that runs out of its box.
    const english = await loadTable("en");
    const sample = { keys: "Ctrl + V", time: "12:34", shortcut: "Ctrl + Alt + Space" };
    const fill = (text) => text.replace(/\{(\w+)\}/g, (whole, name) => sample[name] ?? whole);
    for (const code of ["de", "fi", "pl"]) {
      const table = await loadTable(code);
      const view = await openPage(context, base, "main", { width: 1280, height: 820 }, code);
      await view.page.waitForFunction((lang) => document.documentElement.lang === lang && document.querySelector(".capture-card"), code);
      for (const viewport of [{ width: 1280, height: 820 }, { width: 760, height: 620 }]) {
        await view.page.setViewportSize(viewport);
        const bad = await view.page.evaluate(overflowing);
        check(bad.length === 0, `main in ${code} at ${viewport.width} px: every text fits ${bad.join("; ")}`);
        await view.page.screenshot({ path: path.join(out, `main-${code}-${viewport.width}.png`) });
      }
      check(view.errors.length === 0, `main in ${code}: no page errors ${view.errors.join(" | ")}`);
      await view.page.close();

      const pill = await openPage(context, base, "overlay", { width: 300, height: 60 }, code);
      await pill.page.waitForFunction((lang) => document.documentElement.lang === lang && document.querySelector(".desktop-overlay"), code);
      for (const [state, text] of [["listening", table.overlayMessages.speakNow], ["meeting", table.overlayMessages.recordingStop],
        ["processing", table.overlayMessages.finishing], ["error", table.overlayMessages.finishDictationFirst]]) {
        await pill.page.evaluate(([name, label]) => {
          const pill = document.querySelector(".desktop-overlay");
          pill.className = `desktop-overlay ${name}`;
          pill.querySelector(".overlay-text").textContent = label;
        }, [state, fill(text)]);
        await pill.page.screenshot({ path: path.join(out, `overlay-${code}-${state}.png`), omitBackground: true });
      }
      check(pill.errors.length === 0, `overlay in ${code}: no page errors ${pill.errors.join(" | ")}`);
      await pill.page.close();
    }

    await checkEnglishLeft(context, base, english);

    // The pill has one line; a text that needs more room than its 182 px widens it, up to its
    // bound, and every state text of every language fits whole (in the listening state the wave
    // takes room too).
    const pillKeys = (table) => ({ ...table.overlayMessages, ...Object.fromEntries(
      ["idle", "listening", "meetingRecording", "transcribing", "inserted", "check"].map((key) => [`overlay.${key}`, table.overlay[key]])) });
    const whileListening = new Set(["speakNow", "handsFree", "releaseToInsert", "overlay.listening"]);
    const fits = (page, entries) => page.evaluate((list) => {
      const pill = document.querySelector(".desktop-overlay");
      const label = pill.querySelector(".overlay-text");
      return list.map(([key, text, listening]) => {
        pill.className = `desktop-overlay ${listening ? "listening" : "processing"}`;
        label.textContent = text;
        const width = pill.getBoundingClientRect().width;
        return [key, label.scrollWidth <= label.clientWidth, width];
      });
    }, entries);
    const measure = await openPage(context, base, "overlay", { width: 300, height: 60 });
    await measure.page.waitForSelector(".desktop-overlay");
    const entriesOf = (table) => Object.entries(pillKeys(table)).map(([key, text]) => [key, fill(text), whileListening.has(key)]);
    for (const code of SUPPORTED) {
      const measured = await fits(measure.page, entriesOf(code === "en" ? english : await loadTable(code)));
      const cut = measured.filter(([, ok]) => !ok).map(([key]) => key);
      const widths = measured.map(([, , width]) => width);
      check(cut.length === 0, `overlay in ${code}: every pill text fits whole (${measured.length} texts) ${cut.join(" ")}`);
      check(Math.min(...widths) === 182 && Math.max(...widths) <= 272, `overlay in ${code}: the pill is 182 px, widened to at most 272 px (${Math.max(...widths)})`);
    }
    await measure.page.close();

    // Browser preview: no bridge at all.
    const preview = await openPage(context, base, null, { width: 1100, height: 760 });
    await preview.page.waitForSelector(".app-shell");
    const previewRoot = await preview.page.evaluate(() => document.documentElement.className);
    check(previewRoot === "", "browser preview: main interface without overlay classes");

    // A main-application stylesheet that cannot load leaves the window empty, without a retry.
    const broken = await context.newPage();
    const brokenRequests = [];
    broken.on("request", (request) => brokenRequests.push(new URL(request.url()).pathname));
    await broken.route(/\/assets\/MainShell-[\w-]+\.css$/, (route) => route.abort());
    await broken.addInitScript(bridgeStub, "main");
    const failed = broken.waitForEvent("console", { predicate: (m) => m.text().includes("[Parlune] the interface module could not be loaded"), timeout: 30_000 });
    await broken.goto(`${base}/index.html`);
    await failed;
    const brokenState = await broken.evaluate(() => ({ children: document.getElementById("root").childElementCount }));
    const cssTries = brokenRequests.filter((p) => /MainShell-[\w-]+\.css$/.test(p)).length;
    check(brokenState.children === 0 && cssTries === 1, `main without its stylesheet: empty window, one attempt (${brokenState.children} / ${cssTries})`);
    await broken.close();

    for (const [name, view] of [["main", main], ["overlay", overlay], ["preview", preview]]) {
      check(view.errors.length === 0, `${name}: no page errors ${view.errors.join(" | ")}`);
    }
    check(offLoopback.length === 0, `no request leaves the machine ${offLoopback.join(" | ")}`);
  } finally {
    await stop();
  }
}

run().then(
  () => {
    console.log(failures.length === 0 ? `render: all checks passed; screenshots in ${out}` : `render: ${failures.length} checks failed`);
    process.exit(failures.length === 0 ? 0 : 1);
  },
  (error) => {
    console.error("render:", error);
    process.exit(1);
  },
);
