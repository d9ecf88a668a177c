import { existsSync } from "node:fs";
import { expect, it } from "vitest";
import { Key, TREE_ROW, sharedApp, type DesktopApp } from "./app";

const ROW_NAMES = `${TREE_ROW} .sidebar-row-name`;

// Picks `item` from the menu of the tree row named `name`, opened from the keyboard
// (the row's menu button shows only under the mouse).
async function rowMenu(
  app: DesktopApp,
  name: string,
  item: string,
): Promise<void> {
  await app.focus(TREE_ROW, name);
  await app.press(Key.Shift, Key.F10);
  await app.click('[role="menu"] [role="menuitem"]', { text: item });
}

const desktop = sharedApp({ vault: { "Plan.md": "# Plan\n" } });

it("creates a folder and a note in it, keeps typing through a rename of the folder, and closes the tab when the folder goes", async () => {
  const { app } = desktop;
  await expect.poll(() => app.texts(ROW_NAMES)).toEqual(["Plan"]);

  await app.click(".sidebar-plus");
  await app.click('[role="menu"] [role="menuitem"]', { text: "New Folder" });
  await app.typeKeys(`Work${Key.Enter}`);
  await expect.poll(() => app.texts(ROW_NAMES)).toEqual(["Work", "Plan"]);
  expect(existsSync(app.home.vaultPath("Work"))).toBe(true);

  await rowMenu(app, "Work", "New File");
  await app.typeKeys(`Draft${Key.Enter}`);
  await app.find(".tab-item-active", { text: "Draft" });
  await app.waitForFile("Work/Draft.md", "");
  await app.typeInNote("first words");
  await app.waitForFile("Work/Draft.md", /^first words\n?$/);

  // The open tab follows the folder: what is typed next lands under the new name only.
  await rowMenu(app, "Work", "Rename file");
  await app.typeKeys(`Projects${Key.Enter}`);
  await expect
    .poll(() => app.texts(ROW_NAMES))
    .toEqual(["Projects", "Draft", "Plan"]);
  await app.typeInNote(", then more");
  await app.waitForFile("Projects/Draft.md", /^first words, then more\n?$/);
  expect(existsSync(app.home.vaultPath("Work"))).toBe(false);

  await rowMenu(app, "Projects", "Delete");
  await app.click('[role="menu"] [role="menuitem"]', {
    text: "Confirm Delete",
  });
  await expect.poll(() => app.texts(ROW_NAMES)).toEqual(["Plan"]);
  await expect.poll(() => app.texts(".tab-item")).toEqual([]);
  expect(existsSync(app.home.vaultPath("Projects"))).toBe(false);
  expect(existsSync(app.home.vaultPath("Work"))).toBe(false);
});
