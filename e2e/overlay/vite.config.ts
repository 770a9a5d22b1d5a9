// Builds the main-window stand-in used by the two-window page tests.
import { defineConfig } from "vite";
import preact from "@preact/preset-vite";
import { fileURLToPath } from "node:url";

export default defineConfig({
  root: fileURLToPath(new URL("./main-fixture", import.meta.url)),
  base: "./",
  plugins: [preact()],
  logLevel: "warn",
  build: { target: "es2022", emptyOutDir: true },
});
