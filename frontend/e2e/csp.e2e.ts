// The built page under the content-security policy the desktop shell sends.
import { readFileSync, existsSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { launchBrowser, openApp } from "./browser";

const DIST = fileURLToPath(new URL("../../dist/", import.meta.url));
const SCHEMES = fileURLToPath(new URL("../../backend/src/shell/schemes.cc", import.meta.url));
const VAULT = "/home/tester/Documents/Quillory";

/** The policy text exactly as the shell's source spells it (adjacent string literals). */
function shellPolicy(): string {
  const source = readFileSync(SCHEMES, "utf8");
  const decl = /kContentSecurityPolicy\[\]\s*=([\s\S]*?);/.exec(source);
  if (!decl) throw new Error("policy not found in the shell's source");
  return [...decl[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).join("");
}

const TYPES: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

let browser: Browser;
let server: Server;
let base = "";

beforeAll(async () => {
  browser = await launchBrowser();
  const policy = shellPolicy();
  server = createServer((req, res) => {
    const path = normalize(decodeURIComponent((req.url ?? "/").split("?")[0]));
    const file = join(DIST, path === "/" ? "index.html" : path);
    if (!file.startsWith(DIST) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Content-Security-Policy": policy });
    res.end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  base = typeof address === "object" && address ? `http://127.0.0.1:${address.port}/` : "";
});

afterAll(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
});

describe("the built page under the shell's content-security policy", () => {
  it.skipIf(!existsSync(join(DIST, "index.html")))("runs every screen without a policy violation", async () => {
    const context = await browser.newContext();
    await context.addInitScript({
      content: `window.__violations = []; document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective + " " + e.blockedURI));`,
    });
    const page = await openApp(
      context,
      {
        files: { [`${VAULT}/Plan.md`]: "# Plan\n", [`${VAULT}/app.js`]: "let a = 1;\n" },
        vaultSettings: JSON.stringify({ storageBackend: "libsql", encryptionEnabled: true }),
      },
      '[data-testid="main-area"]',
      base,
    );
    for (const name of ["Plan.md", "app.js"]) {
      await page.getByRole("treeitem", { name: name.replace(/\.md$/, "") }).click();
      await page.locator(".tab-item-active", { hasText: name.replace(/\.md$/, "") }).waitFor();
    }
    await page.locator('[data-testid="code-view"]').waitFor();
    await page.locator(".tab-item", { hasText: "Plan" }).click();
    await page.locator(".ProseMirror").click();
    await page.keyboard.type(" under the policy");
    await page.locator('.save-dot[data-status="saved"]').waitFor();
    await page.keyboard.press("Control+f");
    await page.getByPlaceholder("Find...").fill("plan");
    await page.locator('[data-testid="mode-switch"]').click();
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+Shift+l");
    await page.locator('[data-testid="lock-screen"]').waitFor();
    expect(await page.evaluate(() => (window as unknown as { __violations: string[] }).__violations)).toEqual([]);
    await context.close();
  });
});
