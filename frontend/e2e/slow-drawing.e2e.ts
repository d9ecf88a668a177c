// Formulas and diagrams that would hold the page while drawn show their source
// with the reason instead, in Chromium.
import { describe, expect, it } from "vitest";
import { flushed, mount, sharedEditorTab } from "./editor-helpers";

const tab = sharedEditorTab();

const frac = (depth: number) => {
  let latex = "x";
  for (let i = 0; i < depth; i += 1) latex = `\\frac{${latex}}{y}`;
  return latex;
};

describe("drawings that take too long", () => {
  it("shows a formula nested 2,000 deep as its source with the reason, draws the one beside it, and saves the note as it was", async () => {
    const { page } = tab();
    const note = `# F\n\n$$\n${frac(2000)}\n$$\n\n$$\n${frac(3)}\n$$\n`;
    await mount(page, note);
    const message = page.locator(".slow-drawing-message");
    await message.waitFor();
    expect(await message.textContent()).toBe(
      "This formula takes too long to draw, so its source is shown.",
    );
    expect(await page.locator(".slow-drawing-source").textContent()).toBe(
      frac(2000),
    );
    await expect.poll(() => page.locator("math-div").count()).toBe(1);
    // Double-clicking it opens no math field, which would lay it out just the same.
    await page.locator(".slow-drawing").dblclick();
    expect(await page.locator("math-field").count()).toBe(0);
    expect(await flushed(page)).toEqual([]);
  });

  it("shows a diagram too large to draw in time as its source with the reason, and draws a small one", async () => {
    const { page } = tab();
    const edges = Array.from(
      { length: 400 },
      (_, i) => `  N${i} --> N${(i * 7 + 3) % 400}`,
    ).join("\n");
    const note = `# D\n\n\`\`\`mermaid\ngraph TD\n${edges}\n\`\`\`\n\n\`\`\`mermaid\ngraph TD\n  A-->B\n\`\`\`\n`;
    await mount(page, note);
    const message = page.locator(".slow-drawing-message");
    await message.waitFor();
    expect(await message.textContent()).toBe(
      "This diagram takes too long to draw, so its source is shown.",
    );
    expect(await page.locator(".slow-drawing-source").textContent()).toContain(
      "N399 --> N",
    );
    await page.locator(".mermaid-diagram-wrapper svg").waitFor();
    expect(await page.locator(".mermaid-diagram-wrapper svg").count()).toBe(1);
  });
});
