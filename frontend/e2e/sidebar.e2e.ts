import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import {
  answered,
  heldCall,
  nothingHappensFor,
  browserForFile,
  openApp,
  textView,
  waitForFolderPicker,
} from "./browser";

const browser = browserForFile();
const VAULT = "/home/tester/Documents/Quillory";

const treeNames = (page: Page) =>
  page
    .locator('[role="tree"] [role="treeitem"] .sidebar-row-name')
    .allTextContents();
const row = (page: Page, name: string) =>
  page.locator('[role="treeitem"]', {
    has: page.locator(".sidebar-row-name", {
      hasText: new RegExp(`^${name}$`),
    }),
  });
const fake = <T>(page: Page, body: string) =>
  page.evaluate(
    `(() => { const f = window.__QUILLORY_FAKE__; ${body} })()`,
  ) as Promise<T>;
const vaultFiles = (page: Page) =>
  fake<Record<string, string>>(
    page,
    "return Object.fromEntries([...f.files].filter(([p]) => p.startsWith(f.vault)));",
  );

async function openRowMenu(page: Page, name: string) {
  const r = row(page, name);
  await r.hover();
  await r.locator(".sidebar-row-more").click();
  return page.locator('[role="menu"]');
}

async function renameFolder(page: Page, name: string, to: string) {
  const menu = await openRowMenu(page, name);
  await menu.getByRole("menuitem", { name: "Rename folder" }).click();
  const field = page.getByRole("textbox", { name: "Rename folder" });
  await field.fill(to);
  await field.press("Enter");
}

describe("the file tree inside the desktop shell (fake IPC)", () => {
  it("lists the example note on the very first start, never the vault's hidden folder, and keeps the settings", async () => {
    const context = await browser().newContext();
    const page = await openApp(context, {
      dirs: [`${VAULT}/.quillory`],
      files: { [`${VAULT}/.quillory/settings.json`]: "{}" },
    });
    await expect.poll(() => treeNames(page)).toEqual(["Example Note"]);
    const global = JSON.parse(
      await fake<string>(page, "return f.settings.global;"),
    );
    expect(global).toMatchObject({
      lastOpenedVault: VAULT,
      clientUuid: expect.stringMatching(/^[0-9a-f-]{36}$/),
    });
    await context.close();
  });

  it("draws the vault's folders in the layout's first frame from the listing start-up already read", async () => {
    const context = await browser().newContext();
    // Notes the rows present in the first frame that shows the main layout.
    await context.addInitScript(() => {
      const w = window as unknown as { firstFrameRows?: number };
      const look = () => {
        if (document.querySelector('[data-testid="main-area"]')) {
          w.firstFrameRows = document.querySelectorAll(
            '[role="tree"] [role="treeitem"]',
          ).length;
        } else {
          requestAnimationFrame(look);
        }
      };
      requestAnimationFrame(look);
    });
    const files: Record<string, string> = { [`${VAULT}/Plan.md`]: "# Plan\n" };
    for (const folder of ["Work", "Archive"])
      files[`${VAULT}/${folder}/Note.md`] = "text";
    const page = await openApp(context, {
      files,
      delay: { read_directory: 150 },
    });
    await expect
      .poll(() =>
        page.evaluate(
          () =>
            (window as unknown as { firstFrameRows?: number }).firstFrameRows,
        ),
      )
      .toBe(3);
    expect(await treeNames(page)).toEqual(["Archive", "Work", "Plan"]);
    const rootListings = await fake<number>(
      page,
      `return f.calls.filter((c) => c.cmd === "read_directory" && c.args.dir === "${VAULT}").length;`,
    );
    expect(rootListings).toBe(1);
    await context.close();
  });

  it("creates a folder and a note in it, follows a rename of the folder with the open tab, and closes the tab on delete", async () => {
    const context = await browser().newContext();
    const page = await openApp(context, {
      files: { [`${VAULT}/Plan.md`]: "# Plan\n" },
    });
    await expect.poll(() => treeNames(page)).toEqual(["Plan"]);

    await page.getByRole("button", { name: /New File \/ New Folder/ }).click();
    await page.getByRole("menuitem", { name: "New Folder" }).click();
    await page.getByPlaceholder("Folder name").fill("Work");
    await page.keyboard.press("Enter");
    await expect.poll(() => treeNames(page)).toEqual(["Work", "Plan"]);

    const menu = await openRowMenu(page, "Work");
    await menu.getByRole("menuitem", { name: "New File" }).click();
    await page.getByPlaceholder("File name").fill("Draft");
    await page.getByRole("button", { name: "New File", exact: true }).click();
    await expect.poll(() => treeNames(page)).toEqual(["Work", "Draft", "Plan"]);
    const editor = textView(page);
    await expect
      .poll(() => page.locator(".tab-item-active").textContent())
      .toContain("Draft");
    // Typed through the plain text view, whose text is exactly what is saved.
    await page.locator(".ProseMirror").waitFor();
    await page.keyboard.press("Control+.");

    await editor.fill("first words");
    await expect
      .poll(() => vaultFiles(page))
      .toMatchObject({ [`${VAULT}/Work/Draft.md`]: "first words" });

    // A slow rename: what is typed while it runs must land under the new name.
    await fake(page, "f.delay.rename_file_cmd = 600;");
    await renameFolder(page, "Work", "Projects");
    await editor.fill("first words, then more");
    await expect
      .poll(() => treeNames(page))
      .toEqual(["Projects", "Draft", "Plan"]);
    await expect
      .poll(() => vaultFiles(page))
      .toEqual({
        [`${VAULT}/Plan.md`]: "# Plan\n",
        [`${VAULT}/Projects/Draft.md`]: "first words, then more",
      });
    expect(
      await fake<boolean>(
        page,
        `return f.dirs.has(${JSON.stringify(`${VAULT}/Work`)});`,
      ),
    ).toBe(false);

    const deleting = await openRowMenu(page, "Projects");
    await deleting.getByRole("menuitem", { name: "Delete" }).click();
    await deleting.getByRole("menuitem", { name: "Confirm Delete" }).click();
    await expect.poll(() => treeNames(page)).toEqual(["Plan"]);
    expect(await page.locator(".tab-item").count()).toBe(0);
    expect(Object.keys(await vaultFiles(page))).toEqual([`${VAULT}/Plan.md`]);
    await context.close();
  });

  // The watcher's batch lands between the tree asking for a listing and the
  // answer, as it can on a busy machine: while the root is read again after
  // the rename, or while the renamed folder is read to show the open note.
  // The listings the batch asks for come slowly.
  it.each([
    ["the root", ""],
    ["the renamed folder", "/Projects"],
  ])(
    "keeps a renamed folder open on the open note when the watcher reports the rename while the tree lists %s",
    async (_, listed) => {
      const context = await browser().newContext();
      const page = await openApp(context, {
        files: {
          [`${VAULT}/Work/Draft.md`]: "first words",
          [`${VAULT}/Plan.md`]: "",
        },
      });
      await row(page, "Work").click();
      await row(page, "Draft").click();
      await expect
        .poll(() => page.locator(".tab-item-active").textContent())
        .toContain("Draft");
      await fake(
        page,
        `const invoke = f.client.invoke.bind(f.client);
         let renamed = false;
         f.client.invoke = (cmd, args) => {
           if (cmd === "rename_file_cmd")
             return invoke(cmd, args).then((r) => { renamed = true; return r; });
           if (renamed && cmd === "read_directory" && args.dir.replace(/\\/+$/, "") === f.vault + ${JSON.stringify(listed)}) {
             renamed = false;
             const answer = invoke(cmd, args);
             f.delay.read_directory = 300;
             f.client.emit("vault:changed", { changes: [{ kind: "rename", from: f.vault + "/Work", path: f.vault + "/Projects", isDir: true }] });
             return answer;
           }
           return invoke(cmd, args);
         };`,
      );
      await renameFolder(page, "Work", "Projects");
      await expect
        .poll(() => treeNames(page))
        .toEqual(["Projects", "Draft", "Plan"]);
      await context.close();
    },
  );
});

it("duplicates a note beside itself under the first free copy name", async () => {
  const context = await browser().newContext();
  const files = {
    [`${VAULT}/Top.md`]: "",
    [`${VAULT}/Work/Plan.md`]: "P",
    [`${VAULT}/Work/Plan copy.md`]: "old copy",
  };
  const page = await openApp(context, { files });
  await row(page, "Work").click();
  await expect.poll(async () => (await treeNames(page)).length).toBe(4);
  await (
    await openRowMenu(page, "Plan")
  )
    .getByRole("menuitem", { name: "Duplicate" })
    .click();
  await expect
    .poll(async () => (await treeNames(page)).sort())
    .toEqual(["Plan", "Plan copy", "Plan copy 2", "Top", "Work"]);
  expect(await vaultFiles(page)).toMatchObject({
    [`${VAULT}/Work/Plan copy 2.md`]: "P",
    [`${VAULT}/Work/Plan copy.md`]: "old copy",
  });
  await context.close();
});

describe("moving entries", () => {
  const files = {
    [`${VAULT}/Archive/old.md`]: "old",
    [`${VAULT}/a.md`]: "A",
    [`${VAULT}/b.md`]: "B",
    [`${VAULT}/c.md`]: "C",
  };
  const favouriteOf = (name: string) => ({
    file_path: `${VAULT}/${name}`,
    file_name: name,
    is_dir: false,
    is_file: true,
  });
  const tabPaths = (page: Page) =>
    page.evaluate(
      `import("/src/state/store.ts").then((m) => m.useAppStore.getState().tabs.map((t) => t.file_path))`,
    ) as Promise<string[]>;
  const lists = (page: Page) =>
    page.evaluate(
      `import("/src/state/store.ts").then((m) => { const s = m.useAppStore.getState(); return { favourites: s.favourites.map((f) => f.file_path), recent: s.recentList.map((f) => f.file_path) }; })`,
    ) as Promise<{ favourites: string[]; recent: string[] }>;

  it("drags a note onto a folder, the open tab, the favourite and the recent entry following it", async () => {
    const context = await browser().newContext();
    const page = await openApp(context, {
      files,
      vaultSettings: JSON.stringify({
        favourites: [favouriteOf("a.md")],
        recent: [favouriteOf("a.md")],
      }),
    });
    await row(page, "a").click();
    await expect.poll(() => tabPaths(page)).toEqual([`${VAULT}/a.md`]);
    await row(page, "a").dragTo(row(page, "Archive"));
    await expect
      .poll(() => vaultFiles(page))
      .toMatchObject({ [`${VAULT}/Archive/a.md`]: "A" });
    await expect.poll(() => tabPaths(page)).toEqual([`${VAULT}/Archive/a.md`]);
    // The tree opens the folder to show the moved note, still the active one.
    await expect
      .poll(() => treeNames(page))
      .toEqual(["Archive", "a", "old", "b", "c"]);
    expect(await lists(page)).toEqual({
      favourites: [`${VAULT}/Archive/a.md`],
      recent: [`${VAULT}/Archive/a.md`],
    });
    await context.close();
  });

  it("keeps the recent list on the files through a rename in the app and a move seen on disk, and drops a file that is gone with a message", async () => {
    const context = await browser().newContext();
    const page = await openApp(context, {
      files,
      vaultSettings: JSON.stringify({
        recent: ["b.md", "gone.md", "c.md"].map(favouriteOf),
      }),
    });
    await row(page, "b").focus();
    await page.keyboard.press("F2");
    await page.keyboard.type("Plan");
    await page.keyboard.press("Enter");
    await expect
      .poll(() => lists(page))
      .toEqual({
        favourites: [],
        recent: [`${VAULT}/Plan.md`, `${VAULT}/gone.md`, `${VAULT}/c.md`],
      });

    // Another program moves c.md into Archive; the watcher tells the page.
    await fake(
      page,
      `f.files.set(f.vault + "/Archive/c.md", f.files.get(f.vault + "/c.md"));
       f.files.delete(f.vault + "/c.md");
       f.client.emit("vault:changed", { changes: [{ kind: "rename", from: f.vault + "/c.md", path: f.vault + "/Archive/c.md", isDir: false }] });`,
    );
    await expect
      .poll(async () => (await lists(page)).recent)
      .toEqual([
        `${VAULT}/Plan.md`,
        `${VAULT}/gone.md`,
        `${VAULT}/Archive/c.md`,
      ]);

    await page.getByRole("tab", { name: "RECENT" }).click();
    const recent = page.getByRole("listbox", { name: "RECENT" });
    const names = () => recent.locator(".sidebar-row-name").allTextContents();
    await expect.poll(names).toEqual(["c", "gone", "Plan"]);
    await recent.getByRole("option", { name: "gone" }).click();
    await page
      .getByRole("alert")
      .filter({
        hasText:
          "gone is no longer in the vault, so it was taken off the list.",
      })
      .waitFor();
    await expect.poll(names).toEqual(["c", "Plan"]);
    expect(await tabPaths(page)).toEqual([]);
    // The lists as the vault's settings keep them for the next start.
    await expect
      .poll(async () =>
        JSON.parse(
          await fake<string>(page, "return f.settings.vault;"),
        ).recent.map((e: { file_path: string }) => e.file_path),
      )
      .toEqual([`${VAULT}/Plan.md`, `${VAULT}/Archive/c.md`]);

    // The moved file opens from the list at its new place.
    await recent.getByRole("option", { name: "c" }).click();
    await expect.poll(() => tabPaths(page)).toEqual([`${VAULT}/Archive/c.md`]);
    await context.close();
  });

  it("moves a multi-selection through the folder picker, and a failed move leaves the rest in place", async () => {
    const context = await browser().newContext();
    const page = await openApp(context, { files });
    await waitForFolderPicker(page);
    await row(page, "b").click();
    await row(page, "c").click();
    await row(page, "b").click({ modifiers: ["Control"] });
    await row(page, "c").click({ modifiers: ["Control"] });
    await expect
      .poll(() => page.locator(".sidebar-selection-bar").textContent())
      .toContain("2 selected");

    const menu = await openRowMenu(page, "c");
    await menu.getByRole("menuitem", { name: "Move (2)" }).click();
    const picker = page.getByRole("dialog");
    await picker.locator('[data-testid="folder-chevron"]').first().click();
    await picker.locator('[role="treeitem"]', { hasText: "Archive" }).click();
    await picker.getByRole("button", { name: "Move to Folder" }).click();
    await expect
      .poll(async () => Object.keys(await vaultFiles(page)).sort())
      .toEqual([
        `${VAULT}/Archive/b.md`,
        `${VAULT}/Archive/c.md`,
        `${VAULT}/Archive/old.md`,
        `${VAULT}/a.md`,
      ]);
    await expect
      .poll(() => tabPaths(page))
      .toEqual([`${VAULT}/Archive/b.md`, `${VAULT}/Archive/c.md`]);
    expect(await page.locator(".sidebar-selection-bar").count()).toBe(0);

    // A move the back-end refuses changes nothing and says why.
    await fake(page, "f.fail.move_files = 'Already exists: x';");
    await row(page, "a").click();
    await row(page, "a").dragTo(row(page, "Archive"));
    await page
      .getByRole("alert")
      .filter({ hasText: "Already exists: x" })
      .waitFor();
    expect(await tabPaths(page)).toContain(`${VAULT}/a.md`);
    await context.close();
  });
});

describe("the sidebar by keyboard", () => {
  it("walks, opens, renames and deletes in the tree without the mouse", async () => {
    const context = await browser().newContext();
    const page = await openApp(context, {
      files: { [`${VAULT}/Work/x.md`]: "X", [`${VAULT}/note.md`]: "N" },
    });
    await expect.poll(() => treeNames(page)).toEqual(["Work", "note"]);
    await page.getByRole("treeitem").first().focus();
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => treeNames(page)).toEqual(["Work", "x", "note"]);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await expect
      .poll(() => page.locator(".tab-item-active").getAttribute("title"))
      .toBe("Work/x.md");

    await row(page, "note").focus();
    await page.keyboard.press("F2");
    await page.keyboard.type("renamed");
    await page.keyboard.press("Enter");
    await expect.poll(() => treeNames(page)).toEqual(["Work", "x", "renamed"]);

    await row(page, "renamed").focus();
    await page.keyboard.press("Shift+F10");
    const menu = page.getByRole("menu");
    await expect
      .poll(() => menu.getByRole("menuitem").allTextContents())
      .toEqual(["Rename file", "Move", "Duplicate", "Export…", "Delete"]);
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await expect.poll(() => treeNames(page)).toEqual(["Work", "x"]);
    expect(
      await fake<boolean>(
        page,
        `return f.files.has(${JSON.stringify(`${VAULT}/renamed.md`)});`,
      ),
    ).toBe(false);
    await context.close();
  });

  it("renames a clicked note with F2 although its editor took the focus, and leaves F2 in fields alone", async () => {
    const context = await browser().newContext();
    const page = await openApp(context, {
      files: { [`${VAULT}/note.md`]: "N", [`${VAULT}/other.md`]: "O" },
    });
    await row(page, "note").click();
    // The editor is loaded with the first note, then takes the focus.
    await expect
      .poll(() =>
        page.evaluate(
          () =>
            !!document.activeElement?.closest('[data-testid="editor-area"]'),
        ),
      )
      .toBe(true);
    await page.keyboard.press("F2");
    const field = page.getByRole("textbox", { name: "Rename file" });
    await field.waitFor();
    expect(await field.inputValue()).toBe("note.md");
    await page.keyboard.type("renamed");
    await page.keyboard.press("Enter");
    await expect.poll(() => treeNames(page)).toEqual(["other", "renamed"]);

    // In the search field F2 is the field's own key.
    await page.keyboard.press("Control+/");
    await page.locator('[data-id="searchInput"]').waitFor();
    await page.keyboard.press("F2");
    expect(await page.locator(".sidebar-rename").count()).toBe(0);
    await context.close();
  });

  it("leaves the focus on the row the person moved to while the note opened from the tree was still being read, so F2 renames that row's note", async () => {
    const context = await browser().newContext();
    const page = await openApp(context, {
      files: { [`${VAULT}/slow.md`]: "S", [`${VAULT}/note.md`]: "N" },
    });
    await page.evaluate(() => window.__QUILLORY_FAKE__.hold("read_file"));
    await row(page, "slow").focus();
    await page.keyboard.press("Enter");
    await heldCall(page, "read_file");
    await row(page, "note").focus();
    await page.evaluate(() => window.__QUILLORY_FAKE__.release("read_file"));
    await page.locator(".ProseMirror", { hasText: "S" }).waitFor();
    await answered(page, "read_file");
    await page.keyboard.press("F2");
    const field = page.getByRole("textbox", { name: "Rename file" });
    await field.waitFor();
    expect(await field.inputValue()).toBe("note.md");
    await context.close();
  });

  it("searches, shows only the answer to the newest query, opens a hit with Enter, and searches again for changes seen on disk only", async () => {
    const context = await browser().newContext();
    const page = await openApp(context, {
      files: {
        [`${VAULT}/Plan.md`]: "",
        [`${VAULT}/Plot.md`]: "",
        [`${VAULT}/Other.md`]: "",
      },
    });
    await page.getByRole("tab", { name: "SEARCH" }).click();
    const field = page.getByRole("textbox", { name: "SEARCH" });
    await expect
      .poll(() => field.evaluate((el) => el === document.activeElement))
      .toBe(true);
    // Keys that come slowly may each start a search of their own.
    const queries = () =>
      fake<string[]>(
        page,
        "return f.calls.filter((c) => c.cmd === 'find_files').map((c) => c.args.name);",
      );
    // The first query's answer comes late, after the second's.
    await fake(page, "f.delay.find_files = 400;");
    await field.type("PL");
    await expect.poll(queries).toContain("pl");
    await fake(page, "f.delay.find_files = 0;");
    await field.type("an");
    const hits = page
      .getByRole("listbox", { name: "SEARCH" })
      .getByRole("option");
    await expect.poll(() => hits.allTextContents()).toEqual(["Plan.mdPlan.md"]);
    // The first query's late answer changes nothing.
    await answered(page, "find_files");
    expect(await hits.allTextContents()).toEqual(["Plan.mdPlan.md"]);
    expect((await queries()).at(-1)).toBe("plan");

    await field.press("Enter");
    await expect
      .poll(() => page.locator(".tab-item-active").getAttribute("title"))
      .toBe("Plan.md");
    await expect
      .poll(() =>
        page.getByRole("tab", { name: "SEARCH" }).getAttribute("aria-selected"),
      )
      .toBe("true");

    // The app's own save of the open note searches nothing again; a note added
    // outside does.
    const searches = () =>
      fake<number>(
        page,
        "return f.calls.filter((c) => c.cmd === 'find_files').length;",
      );
    const before = await searches();
    const added = (name: string) =>
      fake(
        page,
        `f.client.emit("vault:changed", { changes: [{ kind: "add", path: f.vault + "/${name}", isDir: false }] });`,
      );
    await added("Plan.md");
    await nothingHappensFor(page, 300);
    expect(await searches()).toBe(before);
    await added("Planet.md");
    await expect.poll(searches).toBe(before + 1);
    await context.close();
  });
});
