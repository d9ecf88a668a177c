import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { TREE_ROW, useApp, type DesktopApp } from "./app";

const PLAN = "# Plan\n\nFirst step.";

async function openPlan(app: DesktopApp) {
  await app.click(TREE_ROW, { text: "Plan" });
  await app.waitForNote("First step.");
}

describe("closing the window right after typing", () => {
  const desktop = useApp({ vault: { "Plan.md": PLAN } });

  it("writes the text before the application exits", async () => {
    const { app } = desktop;
    await openPlan(app);
    await app.typeInNote(" Last words.");
    const typed = Date.now();
    await app.closeWindow();
    expect(Date.now() - typed).toBeLessThan(100);
    expect(await app.waitForExit()).toBe(0);
    expect(app.home.read(app.home.vaultPath("Plan.md"))).toMatch(/^# Plan\n\nFirst step\. Last words\.\n?$/);
  });
});

describe("closing while a note cannot be written", () => {
  const desktop = useApp({ vault: { "Plan.md": PLAN } });

  it("keeps the window while the user decides, and closes later with the text saved", async () => {
    const { app } = desktop;
    await openPlan(app);
    // A folder in the note's place makes every write of it fail.
    const plan = app.home.vaultPath("Plan.md");
    rmSync(plan);
    mkdirSync(plan);
    writeFileSync(`${plan}/blocker`, "");
    await app.typeInNote(" Keep me.");
    await app.closeWindow();
    await app.find("[data-testid=confirm-message]", { text: "Plan.md" });
    // Past the shell's own deadline for a page that does not answer.
    await new Promise((resolve) => setTimeout(resolve, 5500));
    expect(app.running).toBe(true);
    expect(await app.query("[data-testid=confirm-message]")).not.toBeNull();

    await app.click(".dialog-btn", { text: "Keep open" });
    rmSync(plan, { recursive: true });
    await app.typeInNote(" Again.");
    await app.waitForFile("Plan.md", /^# Plan\n\nFirst step\. Keep me\. Again\.\n?$/);
    await app.closeWindow();
    expect(await app.waitForExit()).toBe(0);
  });
});

describe("the window's keys right after typing", () => {
  const desktop = useApp({ vault: { "Plan.md": PLAN, "Notes.md": "Notes" } });

  it("Ctrl+W closes the tab and Ctrl+Q quits, each with the text written", async () => {
    const { app } = desktop;
    await openPlan(app);
    await app.typeInNote(" Closed tab.");
    await app.controlKey("w");
    // The tab goes once its text is written.
    await app.waitForGone(".tab-item", { text: "Plan" });
    expect(app.home.read(app.home.vaultPath("Plan.md"))).toMatch(/^# Plan\n\nFirst step\. Closed tab\.\n?$/);

    await app.click(TREE_ROW, { text: "Notes" });
    await app.waitForNote("Notes");
    await app.typeInNote(" Quit.");
    await app.controlKey("q");
    expect(await app.waitForExit()).toBe(0);
    expect(app.home.read(app.home.vaultPath("Notes.md"))).toMatch(/^Notes Quit\.\n?$/);
  });
});
