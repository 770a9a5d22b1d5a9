// A page of the bench's own, built from the front end's modules with Vite and opened in Debian's
// Chromium (headless, through playwright-core), served on 127.0.0.1. The page's own clock measures
// the work; the bench reads the figures it answers.
import { existsSync, readFileSync } from "node:fs";
import http from "node:http";
import { extname, join, resolve } from "node:path";
import preact from "@preact/preset-vite";
import { chromium } from "playwright-core";
import { build } from "vite";

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8" };

/** Builds the page in `root` into `outDir` and serves it on 127.0.0.1; `onPost(path, body)` answers POSTs. */
export async function serveBenchPage(root, outDir, onPost = () => {}) {
  const out = resolve(outDir);
  await build({ root: resolve(root), base: "./", logLevel: "warn", configFile: false, plugins: [preact()], build: { outDir: out, emptyOutDir: true, target: "es2022" } });
  const server = http.createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://127.0.0.1").pathname);
    if (req.method === "POST") {
      const chunks = [];
      req.on("data", (chunk) => chunks.push(chunk));
      req.on("end", () => {
        onPost(path, Buffer.concat(chunks).toString("utf8"));
        res.writeHead(204).end();
      });
      return;
    }
    const file = join(out, path.endsWith("/") ? `${path}index.html` : path);
    if (!file.startsWith(out) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return {
    url: `http://127.0.0.1:${server.address().port}/index.html`,
    close: () => new Promise((done) => server.close(done)),
  };
}

/** Builds the page in `root` into `outDir`, serves it and opens it; answers the page and `close()`. */
export async function openBenchPage(root, outDir) {
  const served = await serveBenchPage(root, outDir);
  const browser = await chromium.launch({
    executablePath: process.env.PARLUNE_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update"],
  });
  const page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
  page.setDefaultTimeout(600_000);
  await page.goto(served.url);
  await page.waitForFunction(() => typeof window.__bench === "object");
  return {
    page,
    async close() {
      await browser.close();
      await served.close();
    },
  };
}
