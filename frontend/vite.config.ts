import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";
import { stretch } from "./e2e/deadline";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  resolve: {
    alias: {
      // The Markdown parser's entity decoder without the DOM, so it also runs in the parse workers.
      "decode-named-character-reference": fileURLToPath(
        new URL(
          "./node_modules/decode-named-character-reference/index.js",
          import.meta.url,
        ),
      ),
    },
  },
  // The desktop shell serves the page from its own origin root.
  base: "/",
  build: {
    // QUILLORY_DIST builds it elsewhere (a test that must leave dist/ alone).
    outDir: process.env.QUILLORY_DIST ?? "../dist",
    emptyOutDir: true,
    target: "es2022",
    chunkSizeWarningLimit: 2048,
  },
  server: { port: 1420, strictPort: false },
  // Every source file is scanned up front (lazy imports and web workers are not
  // reached from the pages alone), and the packages behind lazy imports are bundled
  // at once, so the dev server never re-bundles dependencies (and reloads a page) in
  // the middle of a browser test.
  optimizeDeps: {
    entries: ["index.html", "e2e/**/*.html", "src/**/*.{ts,tsx}"],
    include: ["codejar", "prismjs"],
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/setup.ts"],
    restoreMocks: true,
    // Vitest's own limit for a test and a hook, stretched by the machine's load as the
    // other suites' deadlines are: the run starts these beside the other suites.
    testTimeout: stretch(5_000),
    hookTimeout: stretch(10_000),
    // The logic files share one jsdom per worker instead of building a fresh one for
    // each file, which costs more than their tests; each file sets up what it uses.
    isolate: false,
    // Built-in theme sheets are imported as text; keep them out of the CSS stub.
    css: { include: [/_variables/] },
  },
});
