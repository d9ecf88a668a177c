import { execFileSync, spawn } from "node:child_process";
import { describe, expect, it } from "vitest";
import {
  DesktopApp,
  Home,
  TREE_ROW,
  intoDatabaseVault,
  ipcTool,
  sharedApp,
  waitUntil,
} from "./app";
import { KEYSYM } from "./x11";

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
    // An immutable vault folder makes every write of the note fail, even for
    // root, while the note stays where it is (a removed note is no longer saved).
    const folder = app.home.vaultPath("");
    const immutable = (on: boolean) =>
      execFileSync("chattr", [on ? "+i" : "-i", folder]);
    immutable(true);
    try {
      await app.typeInNote(" Keep me.");
      await app.closeWindow();
      await app.find("[data-testid=confirm-message]", { text: "Plan.md" });
    } finally {
      immutable(false);
    }
    // The page told the shell it keeps the window, so no deadline closes it.
    await waitUntil(
      () => app.log().includes("the page keeps the window open"),
      "the shell to hear that the page keeps the window",
    );
    expect(app.running).toBe(true);
    expect(await app.query("[data-testid=confirm-message]")).not.toBeNull();

    await app.click(".dialog-btn", { text: "Keep open" });
    await app.typeInNote(" Again.");
    await app.waitForFile(
      "Plan.md",
      /^# Plan\n\nFirst step\. Keep me\. Again\.\n?$/,
    );
    await app.closeWindow();
    expect(await app.waitForExit()).toBe(0);
  });
});

// Another program holds the vault's database: a write waits for it (up to the
// database's busy timeout, then fails). Quitting meanwhile must neither end the
// application in the middle of that write nor lose the text.

// A second connection that takes the database's write lock and keeps it until
// `release`; answers once the lock is taken.
function holdDatabase(home: Home): Promise<{ release(): Promise<void> }> {
  const holder = spawn(
    "python3",
    [
      "-c",
      `import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN IMMEDIATE")
print("held", flush=True)
sys.stdin.readline()
db.execute("COMMIT")`,
      home.vaultPath(".quillory/quillory.db"),
    ],
    { stdio: ["pipe", "pipe", "inherit"] },
  );
  const released = new Promise<void>((resolve, reject) => {
    holder.on("error", reject);
    holder.on("exit", (code) =>
      code === 0 ? resolve() : reject(new Error(`holder exited ${code}`)),
    );
  });
  return new Promise((resolve, reject) => {
    holder.stdout.on("data", () =>
      resolve({
        release: () => {
          holder.stdin.end("\n");
          return released;
        },
      }),
    );
    holder.on("error", reject);
  });
}

/** Reads the note through the back-end (the database vault's text is in the database). */
async function savedPlan(home: Home): Promise<string> {
  const [saved] = await ipcTool(home, [
    { cmd: "read_file", args: { filePath: home.vaultPath("Plan.md") } },
  ]);
  return (saved as { ok: string }).ok;
}

/**
 * Types `typed` at the end of the plan and closes the window while another program
 * holds the database; `meanwhile` runs right after the close. The write gives up after
 * the database's busy timeout and the page asks, the window staying meanwhile although
 * closing takes longer than five seconds; the user keeps it open, the database comes
 * free, and Ctrl+Q writes the text.
 */
async function closeWhileHeld(
  app: DesktopApp,
  typed: string,
  meanwhile: () => Promise<void> = async () => {},
): Promise<void> {
  await openPlan(app);
  const held = await holdDatabase(app.home);
  await app.typeInNote(` ${typed}`);
  await app.closeWindow();
  await meanwhile();
  await app.find("[data-testid=confirm-message]", { text: "Plan.md" });
  expect(app.running).toBe(true);
  await app.click(".dialog-btn", { text: "Keep open" });
  await held.release();
  await app.controlKey("q");
  expect(await app.waitForExit()).toBe(0);
  expect((await savedPlan(app.home)).replace(/\n$/, "")).toBe(
    `# Plan\n\nFirst step. ${typed}`,
  );
}

describe("quitting while another program holds the database", () => {
  const desktop = sharedApp({
    vault: { "Plan.md": PLAN },
    prepare: intoDatabaseVault,
  });

  it("keeps the closing window while the write waits, asks, and Ctrl+Q writes the text once the database is free", async () => {
    await closeWhileHeld(desktop.app, "Held.");
  });
});

// On a loaded machine the page may not run for seconds while it closes; a page that
// is only slow must not be cut short.
describe("quitting while the page's script thread is held busy", () => {
  const BUSY_MS = 7000;
  const desktop = sharedApp({
    vault: { "Plan.md": PLAN },
    prepare: intoDatabaseVault,
  });

  it("keeps the window until the page has written the text or asked", async () => {
    const { app } = desktop;
    await closeWhileHeld(app, "Busy.", async () => {
      // The page has the close and waits for its write: now its thread does not run
      // for longer than the shell ever waits for an answer.
      await waitUntil(
        () => app.log().includes("the page closes the window"),
        "the page to take the close",
      );
      await app.run(
        "const end = performance.now() + arguments[0]; while (performance.now() < end);",
        BUSY_MS,
      );
    });
  });
});

describe("closing a window whose page no longer answers", () => {
  const desktop = sharedApp({ vault: { "Plan.md": PLAN } });

  it("keeps it at the first close and closes it at the next, once the page has not answered for a while", async () => {
    const { app } = desktop;
    await openPlan(app);
    // A script that never ends, as a broken plug-in's might. It starts at the next
    // key, once the driver has had its answer: a page stuck before that would hold
    // the driver's call too.
    await app.run(
      "window.addEventListener('keydown', () => { for (;;); }, { capture: true, once: true });",
    );
    await app.keyOnWindow(KEYSYM.Escape);
    await app.closeWindow();
    await waitUntil(
      () => app.log().includes("closing the window again closes it"),
      "the shell to find that the page does not answer",
    );
    expect(app.running).toBe(true);
    await app.closeWindow();
    expect(await app.waitForExit()).toBe(0);
    expect(app.log()).toContain("exiting without it");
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
