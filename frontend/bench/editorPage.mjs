// The editor test page (e2e/editor/index.html) for the benchmarks: built as the
// application is built, served, and opened in Debian's Chromium.

import { build, preview } from "vite";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

/** Answers the page, ready to mount notes, and `close` to end the browser and the server. */
export async function editorBenchPage({
  viewport = { width: 1200, height: 900 },
} = {}) {
  const root = fileURLToPath(new URL("..", import.meta.url));
  const outDir = mkdtempSync(join(tmpdir(), "editor-bench-"));
  await build({
    root,
    configFile: `${root}/vite.config.ts`,
    logLevel: "error",
    build: {
      outDir,
      emptyOutDir: true,
      rollupOptions: { input: `${root}/e2e/editor/index.html` },
    },
  });
  const server = await preview({
    root,
    configFile: `${root}/vite.config.ts`,
    logLevel: "error",
    build: { outDir },
    preview: { host: "127.0.0.1", port: 0 },
  });
  const { port } = server.httpServer.address();
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--js-flags=--expose-gc",
    ],
  });
  const close = async () => {
    await browser.close();
    await server.close();
    rmSync(outDir, { recursive: true, force: true });
  };
  try {
    // Pasting reads the system clipboard that the page writes.
    const page = await browser.newPage({
      viewport,
      permissions: ["clipboard-read", "clipboard-write"],
    });
    page.on("pageerror", (err) => console.error("[page error]", err.message));
    await page.goto(`http://127.0.0.1:${port}/e2e/editor/index.html`);
    await page.waitForFunction(() => window.editorReady === true);
    return { page, close };
  } catch (err) {
    await close();
    throw err;
  }
}
