// The built page under the content-security policy the desktop shell sends.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import {
  builtAppForFile,
  hasBuild,
  launchBrowser,
  nothingHappensFor,
  openApp,
  policyViolations,
  recordPolicyViolations,
} from "./browser";

const VAULT = "/home/tester/Documents/Quillory";

let browser: Browser;
const base = builtAppForFile();

beforeAll(async () => {
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
});

describe("the built page under the shell's content-security policy", () => {
  // What every "no violation" check here and in the export and settings tests rests on.
  it.skipIf(!hasBuild())(
    "is served the whole policy, which refuses what a broken screen would do",
    async () => {
      const context = await browser.newContext();
      await recordPolicyViolations(context);
      const page = await openApp(
        context,
        { files: { [`${VAULT}/Plan.md`]: "# Plan\n" } },
        '[data-testid="main-area"]',
        base(),
      );
      const ran = await page.evaluate(() => {
        const script = document.createElement("script");
        script.textContent = "window.__inline = 'ran';";
        document.body.append(script);
        const frame = document.createElement("iframe");
        frame.src = "data:text/html,<p>framed</p>";
        document.body.append(frame);
        // An inline script that may run runs as it is added.
        return (
          (window as unknown as { __inline?: string }).__inline ?? "refused"
        );
      });
      expect(ran).toBe("refused");
      await expect
        .poll(() => policyViolations(page))
        .toEqual(
          expect.arrayContaining([
            expect.stringMatching(/^script-src(-elem)? inline/),
            expect.stringMatching(/^frame-src/),
          ]),
        );
      await context.close();
    },
  );

  it.skipIf(!hasBuild())(
    "runs every screen without a policy violation",
    async () => {
      const context = await browser.newContext();
      await recordPolicyViolations(context);
      const page = await openApp(
        context,
        {
          files: {
            [`${VAULT}/Plan.md`]: "# Plan\n",
            [`${VAULT}/app.js`]: "let a = 1;\n",
          },
          vaultSettings: JSON.stringify({
            storageBackend: "libsql",
            encryptionEnabled: true,
          }),
        },
        '[data-testid="main-area"]',
        base(),
      );
      for (const name of ["Plan.md", "app.js"]) {
        await page
          .getByRole("treeitem", { name: name.replace(/\.md$/, "") })
          .click();
        await page
          .locator(".tab-item-active", { hasText: name.replace(/\.md$/, "") })
          .waitFor();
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
      // The plain text view, whose editor sets its own styles.
      await page.keyboard.press("Control+.");
      await page.locator('[data-testid="text-view"] .cm-content').click();
      await page.keyboard.type(" as text");
      await page.locator('.save-dot[data-status="saved"]').waitFor();
      await page.keyboard.press("Control+Shift+l");
      await page.locator('[data-testid="lock-screen"]').waitFor();
      expect(await policyViolations(page)).toEqual([]);
      await context.close();
    },
  );
});

describe("diagrams, formulas and emoji in the built page", () => {
  // What only notes with diagrams, formulas, highlighted code or emoji codes may fetch.
  const HEAVY =
    /diagramGroup|mathGroup|emojiGroup|prismGroup|mathlive|katex|mermaid|flowDiagram|flowchart|KaTeX_/i;
  const MATH = /mathGroup|mathlive|katex|KaTeX_/i;

  it.skipIf(!hasBuild())(
    "loads each group only for a note that needs it, from the app itself, without a policy violation",
    async () => {
      const context = await browser.newContext();
      await recordPolicyViolations(context);
      const requests: string[] = [];
      context.on("request", (r) => requests.push(r.url()));
      const notes: Record<string, string> = {
        "Plain.md":
          "# Plain\n\nJust text, a [link](https://example.com) and `code`.\n",
        "Prices.md": "# Prices\n\nIt costs $5 and $6.\n",
        "Flow.md":
          '# Flow\n\n```mermaid\ngraph TD\n  A["<img src=x onerror=alert(1)>Start"] --> B\n  click B href "javascript:alert(2)"\n```\n',
        "Formula.md":
          "# Formula\n\nSum $a+b$.\n\n$$\n\\begin{aligned}\na &= b\nc &= d\n\\end{aligned}\n$$\n",
        "Emoji.md": "# Emoji\n\nHello :wave:\n",
        "Deep.md": `# Deep\n\n$$\n${"\\frac{".repeat(2000)}x${"}{y}".repeat(2000)}\n$$\n`,
      };
      const page = await openApp(
        context,
        {
          files: Object.fromEntries(
            Object.entries(notes).map(([name, text]) => [
              `${VAULT}/${name}`,
              text,
            ]),
          ),
        },
        '[data-testid="main-area"]',
        base(),
      );
      const open = async (name: string) => {
        const title = name.replace(/\.md$/, "");
        await page.getByRole("treeitem", { name: title }).click();
        await page.locator(".ProseMirror h1", { hasText: title }).waitFor();
      };
      const fetched = (pattern: RegExp) =>
        requests.filter((url) => pattern.test(url));

      await open("Plain.md");
      await open("Prices.md");
      await nothingHappensFor(page, 300);
      expect(fetched(HEAVY)).toEqual([]);
      expect(await page.locator(".ProseMirror p").first().textContent()).toBe(
        "It costs $5 and $6.",
      );

      await open("Flow.md");
      await page
        .locator(".mermaid-diagram-wrapper svg .nodeLabel", {
          hasText: "Start",
        })
        .waitFor();
      expect(fetched(/diagramGroup-[^/]*\.js$/)).toHaveLength(1);
      expect(fetched(MATH)).toEqual([]);

      await open("Formula.md");
      await page
        .locator("math-div")
        .evaluate(
          (el) =>
            new Promise((done) =>
              el.shadowRoot?.querySelector(".ML__latex")
                ? done(0)
                : el.addEventListener("render", done),
            ),
        );
      await page.evaluate(() => document.fonts.ready);
      expect(fetched(/mathlive/).length).toBeGreaterThan(0);
      expect(fetched(/KaTeX_Main-Regular/).length).toBe(1);
      // The math field, with its own styles and menus, under the policy too.
      await page.locator(".mathlive-nodeview--block").dblclick();
      await expect
        .poll(() => page.evaluate(() => document.activeElement?.localName))
        .toBe("math-field");
      await page.keyboard.press("Escape");
      await page.locator("math-field").waitFor({ state: "detached" });

      // A formula drawn first in a worker, which comes from the app itself too.
      await open("Deep.md");
      await page.locator(".slow-drawing-message").waitFor();
      expect(fetched(/drawWorker-[^/]*\.js$/)).toHaveLength(1);

      await open("Emoji.md");
      await page.locator(".ProseMirror p").first().click();
      await page.keyboard.press("End");
      await page.keyboard.type(" :smi");
      await expect.poll(() => page.getByRole("option").count()).toBe(8);
      await page.keyboard.press("Enter");
      await expect
        .poll(() => page.locator(".ProseMirror p").first().textContent())
        .toBe("Hello :wave: 😃");

      expect(
        requests.filter(
          (url) =>
            !url.startsWith(base()) &&
            !url.startsWith("data:") &&
            !url.startsWith("blob:"),
        ),
      ).toEqual([]);
      expect(await policyViolations(page)).toEqual([]);
      await context.close();
    },
  );
});
