// The page's own TypeScript modules bundled for Node, so that a bench runs the code the page runs.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { build } from "vite";
import { buildDir } from "./desktop.mjs";

/**
 * Bundles `entries` ({ name: source path from the repository root }) into the build folder's
 * bench-`folder` and answers each bundled module by its name.
 */
export async function bundleForNode(folder, entries) {
  const out = join(buildDir(), `bench-${folder}`);
  mkdirSync(out, { recursive: true });
  await build({
    configFile: false,
    logLevel: "warn",
    build: {
      outDir: out,
      emptyOutDir: true,
      minify: false,
      ssr: true,
      rollupOptions: { input: entries, output: { format: "es", entryFileNames: "[name].js" } },
    },
  });
  const modules = {};
  for (const name of Object.keys(entries)) modules[name] = await import(pathToFileURL(join(out, `${name}.js`)).href);
  return modules;
}
