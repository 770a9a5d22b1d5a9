import { defineConfig } from "vitest/config";
import preact from "@preact/preset-vite";
import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL(".", import.meta.url));

// The page is embedded into the executable and served from app://, so every URL is relative and
// every script and stylesheet name carries a content hash. The shared module is split out so that
// the overlay interface and the main application both load it instead of carrying a copy each.
export default defineConfig({
  root,
  base: "./",
  plugins: [preact()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    // The page names only the entry module and the base stylesheet; what the entry imports is
    // fetched by the entry itself.
    modulePreload: { resolveDependencies: (_file, deps, context) => (context.hostType === "html" ? [] : deps) },
    rolldownOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        codeSplitting: {
          // The shared module takes what it uses with it (the UI library, the framework's page API,
          // the English texts): split finer, the entry and the shared module would import each other.
          // The other languages' tables stay modules of their own, fetched when a window shows them.
          // The shortcut settings belong to it too: both interfaces read the accelerators; so do the
          // overlay's state, preferences and the window work both of its sides share.
          groups: [
            {
              name: "shared",
              test: /\/frontend\/src\/(shared\/|shortcuts\/accelerator\.ts|overlay\/(state|preferences|host|windowWork)\.ts)/,
              includeDependenciesRecursively: true,
            },
          ],
        },
      },
    },
  },
  test: {
    root,
    environment: "happy-dom",
    // Each file still gets a page and modules of its own, in a fresh context of a worker process
    // that is kept: a process and its page environment per file took most of the run on two cores.
    pool: "vmForks",
    include: ["tests/**/*.test.{ts,tsx}"],
    // time-outs catch hangs, not slowness: a busy two-core machine needs more than the default 5 s
    testTimeout: 120_000,
    // one worker fewer than there are cores, but two on a two-core machine: the main process only
    // transforms files, and a single worker leaves a core idle while it waits for them
    maxWorkers: Math.max(2, availableParallelism() - 1),
    // A client made from the built defaults (one a test did not hand its own) reaches a closed
    // loopback port, never the production backend.
    env: { VITE_PARLUNE_BACKEND_URL: "http://127.0.0.1:9" },
  },
});
