// A save writes its note and reads nothing else: the notes beside it, in its folder
// and at the root, are neither read again by the back-end nor sent to the page,
// while the tree still follows what really changes on disk.
import { readFileSync, writeFileSync } from "node:fs";
import { expect, it } from "vitest";
import { TREE_ROW, sharedApp } from "./app";

const ROW_NAMES = `${TREE_ROW} .sidebar-row-name`;
const LONG = `# Long\n\n${"Words of a long note beside the one typed in. ".repeat(14000)}\n`;

const desktop = sharedApp({
  vault: {
    "Notes/Plan.md": "# Plan\n\nFirst step.\n",
    "Notes/Long one.md": LONG,
    "Notes/Long two.md": LONG,
    "Beside.md": LONG,
  },
});

/** What the process has read so far through the system's read calls, in bytes. */
function bytesRead(pid: number): number {
  const io = readFileSync(`/proc/${pid}/io`, "utf8");
  return Number(/^rchar: (\d+)$/m.exec(io)![1]);
}

it("reads none of the notes beside the one saved", async () => {
  const { app } = desktop;
  await app.click(TREE_ROW, { text: "Notes" });
  await expect
    .poll(() => app.texts(ROW_NAMES))
    .toEqual(["Notes", "Long one", "Long two", "Plan", "Beside"]);
  await app.click(TREE_ROW, { text: "Plan" });
  await app.waitForNote("First step.");
  // The note's backlinks are looked for once it shows, through the vault's texts:
  // that search is the open's, not the save's.
  await app.waitForGone(".backlinks");

  const before = bytesRead(app.pid);
  await app.typeInNote(" Ship it.");
  await app.waitForFile(
    "Notes/Plan.md",
    /^# Plan\n\nFirst step\. Ship it\.\n$/,
  );
  await app.typeInNote(" Then more.");
  await app.waitForFile(
    "Notes/Plan.md",
    /^# Plan\n\nFirst step\. Ship it\. Then more\.\n$/,
  );
  // A note added outside shows in the tree once the watcher's batch is followed,
  // the saves' batches before it; its folder is listed again for it, by name.
  writeFileSync(app.home.vaultPath("Notes/Outside.md"), "# Outside\n");
  await expect
    .poll(() => app.texts(ROW_NAMES))
    .toEqual(["Notes", "Long one", "Long two", "Outside", "Plan", "Beside"]);
  expect(bytesRead(app.pid) - before).toBeLessThan(LONG.length);
});
