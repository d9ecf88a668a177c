import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { describe, expect, it } from "vitest";
import {
  DesktopApp,
  Home,
  Key,
  NOTE_EDITOR,
  PlainApp,
  TREE_ROW,
  VAULT_IN_HOME,
  sharedApp,
  waitUntil,
} from "./app";

const PLAN = "# Plan\n\nFirst step.";

async function openPlan(app: DesktopApp) {
  await app.click(TREE_ROW, { text: "Plan" });
  await app.waitForNote("First step.");
}

describe("closing the window right after typing", () => {
  const desktop = sharedApp({ vault: { "Plan.md": PLAN } });

  it("writes the text before the application exits", async () => {
    const { app } = desktop;
    await openPlan(app);
    const plan = app.home.vaultPath("Plan.md");
    // The close must find the words still waiting for their save; on a machine so
    // busy that the save came first, more words are typed and the close tried again.
    let typed = "";
    for (let attempt = 1; ; attempt++) {
      const words = ` Last words ${attempt}.`;
      await app.typeInNote(words);
      typed += words;
      if (!app.home.read(plan)?.includes(words)) break;
      expect(attempt, "every save came before the close").toBeLessThan(5);
    }
    await app.closeWindow();
    expect(await app.waitForExit()).toBe(0);
    expect(app.home.read(plan)?.replace(/\n$/, "")).toBe(
      `# Plan\n\nFirst step.${typed}`,
    );
  });
});

describe("closing while a note cannot be written", () => {
  const desktop = sharedApp({ vault: { "Plan.md": PLAN } });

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
    // The page told the shell it keeps the window, so no deadline closes it.
    await waitUntil(
      () => app.log().includes("the page keeps the window open"),
      "the shell to hear that the page keeps the window",
    );
    expect(app.running).toBe(true);
    expect(await app.query("[data-testid=confirm-message]")).not.toBeNull();

    await app.click(".dialog-btn", { text: "Keep open" });
    rmSync(plan, { recursive: true });
    await app.typeInNote(" Again.");
    await app.waitForFile(
      "Plan.md",
      /^# Plan\n\nFirst step\. Keep me\. Again\.\n?$/,
    );
    await app.closeWindow();
    expect(await app.waitForExit()).toBe(0);
  });
});

describe("the window's keys right after typing", () => {
  const desktop = sharedApp({
    vault: { "Plan.md": PLAN, "Notes.md": "Notes" },
  });

  it("Ctrl+W closes the tab and Ctrl+Q quits, each with the text written", async () => {
    const { app } = desktop;
    await openPlan(app);
    await app.typeInNote(" Closed tab.");
    await app.controlKey("w");
    // The tab goes once its text is written.
    await app.waitForGone(".tab-item", { text: "Plan" });
    expect(app.home.read(app.home.vaultPath("Plan.md"))).toMatch(
      /^# Plan\n\nFirst step\. Closed tab\.\n?$/,
    );

    await app.click(TREE_ROW, { text: "Notes" });
    await app.waitForNote("Notes");
    await app.typeInNote(" Quit.");
    await app.controlKey("q");
    expect(await app.waitForExit()).toBe(0);
    expect(app.home.read(app.home.vaultPath("Notes.md"))).toMatch(
      /^Notes Quit\.\n?$/,
    );
  });
});

// Keys sent to the window the way the keyboard sends them (over X11, a key every
// 15 ms, not waiting for the page), then Ctrl+Q at once: the keys still on their
// way to the page must be in the note when the application has quit. Each view
// quits ten times, the two side by side.
describe("Ctrl+Q right after quick typing", () => {
  const QUITS = 10;
  const count = (text: string) => text.split("QUICKQUIT").length - 1;

  async function quitsIn(asText: boolean): Promise<void> {
    const home = new Home();
    home.write(`${VAULT_IN_HOME}/Quick.md`, "First step.\n");
    const note = () => home.read(home.vaultPath("Quick.md")) ?? "";
    try {
      // The first start opens the note through the driver; later ones reopen it by themselves.
      const first = await DesktopApp.start({ home });
      try {
        await first.click(TREE_ROW, { text: "Quick" });
        await first.waitForNote("First step.");
        if (asText) {
          await first.press(Key.Control, ".");
          await first.find('[data-testid="text-view"] textarea');
        }
        await first.focus(NOTE_EDITOR);
        await first.keys("QUICKQUIT ");
        await first.controlKey("q");
        expect(await first.waitForExit()).toBe(0);
      } finally {
        await first.stop({ keepHome: true });
      }
      expect(count(note())).toBe(1);

      for (let quit = 2; quit <= QUITS; quit += 1) {
        const app = await PlainApp.start(home);
        try {
          // Ready once a key typed reaches the note's file.
          const before = note();
          await waitUntil(
            async () => {
              await app.keys("z", 0);
              await sleep(250);
              return note() !== before;
            },
            "the reopened note to take keys",
            30_000,
          );
          await app.keys("QUICKQUIT ");
          await app.controlKey("q");
          expect(await app.waitForExit()).toBe(0);
        } finally {
          await app.stop();
        }
        expect(
          count(note()),
          `${asText ? "text view" : "rich editor"}, quit ${quit}: ${JSON.stringify(note())}`,
        ).toBe(quit);
      }
    } finally {
      home.remove();
    }
  }

  // Twenty starts of the window, one after the other: about two minutes here, several
  // on a machine of two slow processors.
  it(`loses no key in the rich editor nor in the plain text view over ${QUITS} quits each`, async () => {
    // One window at a time, as everywhere in this suite.
    await quitsIn(false);
    await quitsIn(true);
  }, 900_000);
});
