import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { DesktopApp, Home, TREE_ROW, VAULT_IN_HOME, sharedApp } from "./app";
import { KEYSYM } from "./x11";

describe("a vault with notes", () => {
  const desktop = sharedApp({
    vault: { "Plan.md": "# Plan\n\nFirst step.", "Ideas/Later.md": "later" },
  });

  it("opens the window on the vault and writes what is typed into the note", async () => {
    const { app } = desktop;
    expect(await app.session.url()).toBe("quillory://localhost/");
    await expect.poll(() => app.texts(TREE_ROW)).toEqual(["Ideas", "Plan"]);

    await app.click(TREE_ROW, { text: "Plan" });
    await app.waitForNote("First step.");
    await app.typeInNote(" Ship it.");
    await app.waitForFile("Plan.md", /^# Plan\n\nFirst step\. Ship it\.\n?$/);
    // The window paints the page (a PNG, not an empty capture).
    const shot = readFileSync(await app.screenshot("startup-note-open"));
    expect(shot.subarray(1, 4).toString()).toBe("PNG");
    expect(shot.length).toBeGreaterThan(2000);
  });
});

// Without the switch the window never names itself to the driver, so the session
// the suite asks for (by browser name) is refused at once.
it("refuses WebDriver when started without the automation switch", async () => {
  await expect(DesktopApp.start({ args: [] })).rejects.toThrow(
    /session not created/,
  );
});

describe("the first start on an empty home", () => {
  const desktop = sharedApp();

  it("lists and shows the example note it wrote, never the vault's own folder, and keeps the client and vault in the settings", async () => {
    const { app } = desktop;
    await app.find(TREE_ROW, { text: "Example Note" });
    await app.waitForNote("Hi, welcome to Quillory!");
    expect(app.home.read(app.home.vaultPath("Example Note.md"))).toMatch(/^# /);
    expect(await app.texts(TREE_ROW)).toEqual(["Example Note"]);
    const settings = app.home.globalSettings();
    expect(settings).toMatchObject({ lastOpenedVault: app.vault });
    expect(settings?.clientUuid).toMatch(
      /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/,
    );
  });
});

// A restart with the note open: the person clicks below its text, presses Ctrl+End
// and types as soon as the window shows the tree, before the note is in its editor.
it("keeps every key typed while the window starts, in order, at the end of the note it reopens", async () => {
  const home = new Home();
  home.write(`${VAULT_IN_HOME}/Early.md`, "# Early\n\nFirst line.\n");
  try {
    const first = await DesktopApp.start({ home });
    try {
      await first.click(TREE_ROW, { text: "Early" });
      await first.waitForNote("First line.");
      await first.closeWindow();
      expect(await first.waitForExit()).toBe(0);
    } finally {
      await first.stop({ keepHome: true });
    }
    const again = await DesktopApp.start({ home });
    try {
      await again.find(TREE_ROW, { text: "Early" });
      const below = await again.run<{ x: number; y: number }>(
        `const r = document.querySelector('[data-testid="editor-area"]').getBoundingClientRect();
        return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height * 0.8) };`,
      );
      await again.clickAt(below.x, below.y);
      await again.keyOnWindow(KEYSYM.End, true);
      await again.keys(" early typing, every key");
      await again.waitForFile(
        "Early.md",
        "# Early\n\nFirst line. early typing, every key\n",
      );
    } catch (err) {
      await again.capture("typing-during-start-up");
      throw err;
    } finally {
      await again.stop();
    }
  } finally {
    home.remove();
  }
});
