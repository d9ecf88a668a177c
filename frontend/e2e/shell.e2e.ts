import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import type { FakeOptions } from "../tests/fixtures/fake-ipc.js";
import { installFakeIpc } from "../tests/fixtures/fake-ipc.js";
import {
  baseURL,
  heldCall,
  launchBrowser,
  openApp,
  screenshotPath,
  pauseClock,
  textView,
  withModule,
} from "./browser";

let browser: Browser;
const VAULT = "/home/tester/Documents/Quillory";
const LOCKED_VAULT: FakeOptions = {
  locked: true,
  encrypted: true,
  passphrase: "correct horse",
  vaultSettings: JSON.stringify({
    storageBackend: "libsql",
    encryptionEnabled: true,
    autoLockTimeout: 1,
  }),
  files: { [`${VAULT}/Plan.md`]: "# Plan\n" },
};

beforeAll(async () => {
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
});

async function withPage(
  options: FakeOptions | undefined,
  run: (page: Page, context: BrowserContext) => Promise<void>,
  ready?: string,
) {
  const context = await browser.newContext({
    viewport: { width: 1100, height: 700 },
  });
  try {
    await run(await openApp(context, options, ready), context);
  } finally {
    await context.close();
  }
}

const disk = (page: Page, path: string) =>
  page.evaluate((p) => window.__QUILLORY_FAKE__.files.get(p), path);
const calls = (page: Page) =>
  page.evaluate(() => window.__QUILLORY_FAKE__.calls.map((c) => c.cmd));
// The lines the page wrote into the application log.
const logged = (page: Page) =>
  page.evaluate(() =>
    window.__QUILLORY_FAKE__.calls
      .filter((c) => c.cmd === "plugin:log|log")
      .map((c) => c.args.message),
  );
// Notes are typed into through the plain text view, whose text is exactly what is saved.
const editor = textView;
const openNote = async (page: Page, name: string) => {
  await page.getByRole("treeitem", { name: name.replace(/\.md$/, "") }).click();
  await page.locator(".ProseMirror").waitFor();
  await page.keyboard.press("Control+.");
  await editor(page).waitFor();
};

describe("the lock screen", () => {
  it("hides an encrypted database vault until the right passphrase, saying what the back-end answers to the wrong ones", async () => {
    await withPage(
      LOCKED_VAULT,
      async (page) => {
        expect(await page.locator('[data-testid="main-area"]').count()).toBe(0);
        expect(await page.getByText("Plan.md").count()).toBe(0);
        const field = page.getByPlaceholder("Enter passphrase");
        await expect
          .poll(() => field.evaluate((el) => el === document.activeElement))
          .toBe(true);
        const error = page.locator('[data-testid="lock-error"]');
        // The back-end counts: the screen adds nothing of its own.
        const slowed =
          "Incorrect passphrase (5 wrong in a row: the next one is checked after 1 s)";
        for (const expected of [
          "Incorrect passphrase",
          "Incorrect passphrase",
          "Incorrect passphrase",
          "Incorrect passphrase",
          slowed,
        ]) {
          if (expected === slowed)
            await page.evaluate(
              (text) => (window.__QUILLORY_FAKE__.fail.unlock_db = text),
              slowed,
            );
          await field.fill("wrong");
          await field.press("Enter");
          await expect.poll(() => error.textContent()).toBe(expected);
          expect(await field.inputValue()).toBe("");
        }
        await page.evaluate(
          () => delete window.__QUILLORY_FAKE__.fail.unlock_db,
        );
        await page
          .getByRole("button", { name: "Reset to Filesystem mode" })
          .click();
        await page.getByRole("button", { name: "Cancel" }).click();
        await field.fill("correct horse");
        await page.getByRole("button", { name: "Unlock" }).click();
        await page.getByRole("treeitem", { name: "Plan" }).waitFor();
        const unlocks = await page.evaluate(() =>
          window.__QUILLORY_FAKE__.calls
            .filter((c) => c.cmd === "unlock_db")
            .map((c) => c.args.passphrase),
        );
        expect(unlocks).toEqual([
          "wrong",
          "wrong",
          "wrong",
          "wrong",
          "wrong",
          "correct horse",
        ]);
      },
      '[data-testid="lock-screen"]',
    );
  });

  it("locks after the idle timeout, with the edit typed before it written first and the texts dropped", async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.clock.install();
      await context.addInitScript({
        content: `(${(await import("../tests/fixtures/fake-ipc.js")).installFakeIpc.toString()})(window, ${JSON.stringify(LOCKED_VAULT)});`,
      });
      await page.goto((await import("./browser")).baseURL());
      await page.getByPlaceholder("Enter passphrase").fill("correct horse");
      await page.keyboard.press("Enter");
      await openNote(page, "Plan.md");
      // The click and the typing are the last activity the idle time counts from;
      // the idle minute is the one the test runs, however long the steps take.
      await pauseClock(page);
      await editor(page).click();
      await editor(page).fill("# Plan\n\nlast words before the lock");
      await page.clock.runFor(59_000);
      expect(await page.locator('[data-testid="lock-screen"]').count()).toBe(0);
      await page.clock.runFor(2_000);
      await page.locator('[data-testid="lock-screen"]').waitFor();
      expect(await disk(page, `${VAULT}/Plan.md`)).toBe(
        "# Plan\n\nlast words before the lock",
      );
      const order = await calls(page);
      expect(order.lastIndexOf("write_file")).toBeLessThan(
        order.lastIndexOf("lock_db"),
      );
      const kept = await withModule<Array<string | null>>(
        page,
        "/src/state/store.ts",
        "return mod.useAppStore.getState().tabs.map((t) => t.content);",
      );
      expect(kept).toEqual([null]);
    } finally {
      await context.close();
    }
  });

  it("says when the back-end cannot lock the vault, in the page and in the log, and locks the page all the same", async () => {
    await withPage(
      {
        ...LOCKED_VAULT,
        fail: { lock_db: "poisoned lock: another task failed inside" },
      },
      async (page) => {
        await page.getByPlaceholder("Enter passphrase").fill("correct horse");
        await page.keyboard.press("Enter");
        await page.getByRole("treeitem", { name: "Plan" }).waitFor();
        await page.keyboard.press("Control+Shift+L");
        await page
          .getByText(
            "Locking the app failed: poisoned lock: another task failed inside",
          )
          .waitFor();
        await page.locator('[data-testid="lock-screen"]').waitFor();
        expect(await logged(page)).toContain(
          "locking the vault failed: poisoned lock: another task failed inside",
        );
      },
      '[data-testid="lock-screen"]',
    );
  });

  it("saves the lock screen in a dark and a light theme", async () => {
    for (const theme of ["dark-nord", "light-white"]) {
      await withPage(
        {
          ...LOCKED_VAULT,
          globalSettings: JSON.stringify({
            clientUuid: "u",
            lastOpenedVault: VAULT,
            theme,
          }),
        },
        async (page) => {
          const field = page.getByPlaceholder("Enter passphrase");
          await field.fill("nope");
          await field.press("Enter");
          await page.locator('[data-testid="lock-error"]').waitFor();
          // The screen as it rests, once what it animates for a while has ended
          // (or was cut short).
          await page.evaluate(() =>
            Promise.all(
              document
                .getAnimations()
                .filter((a) =>
                  Number.isFinite(
                    Number(a.effect?.getComputedTiming().endTime ?? Infinity),
                  ),
                )
                .map((a) => a.finished.catch(() => undefined)),
            ),
          );
          await page.screenshot({
            path: screenshotPath(`lock-screen-${theme}.png`),
          });
        },
        '[data-testid="lock-screen"]',
      );
    }
  });

  it("shows only the missing-database dialog, even for a locked vault", async () => {
    await withPage(
      { ...LOCKED_VAULT, startupError: "db_file_missing" },
      async (page) => {
        expect(await page.locator('[data-testid="lock-screen"]').count()).toBe(
          0,
        );
        await page.getByRole("button", { name: "Close App" }).click();
        await expect.poll(() => calls(page)).toContain("quit_app");
      },
      '[data-testid="db-missing"]',
    );
  });

  it("stays locked when the lock status cannot be read for an encrypted database vault", async () => {
    await withPage(
      {
        ...LOCKED_VAULT,
        fail: { get_lock_status: "poisoned lock: another task failed inside" },
      },
      async (page) => {
        expect(await page.locator('[data-testid="main-area"]').count()).toBe(0);
      },
      '[data-testid="lock-screen"]',
    );
  });
});

describe("saving notes", () => {
  const NOTES: FakeOptions = {
    files: { [`${VAULT}/Plan.md`]: "# Plan\n", [`${VAULT}/Other.md`]: "other" },
  };

  it("writes what was typed when the window closes within 100 ms", async () => {
    await withPage(NOTES, async (page) => {
      await openNote(page, "Plan.md");
      await editor(page).fill("typed just before closing");
      await page.evaluate(() =>
        window.__QUILLORY_FAKE__?.client.emit("quillory://close-requested"),
      );
      await expect.poll(() => calls(page)).toContain("quit_app");
      expect(await disk(page, `${VAULT}/Plan.md`)).toBe(
        "typed just before closing",
      );
      const order = await calls(page);
      expect(order.lastIndexOf("write_file")).toBeLessThan(
        order.indexOf("quit_app"),
      );
    });
  });

  it("writes what was typed in the rich editor when the window closes at once", async () => {
    await withPage(NOTES, async (page) => {
      await page.getByRole("treeitem", { name: "Plan" }).click();
      await page.locator(".ProseMirror").click();
      await page.keyboard.press("End");
      await page.keyboard.type(" now");
      await page.evaluate(() =>
        window.__QUILLORY_FAKE__?.client.emit("quillory://close-requested"),
      );
      await expect.poll(() => calls(page)).toContain("quit_app");
      expect(await disk(page, `${VAULT}/Plan.md`)).toContain("Plan now");
    });
  });

  it("ends with the later text on disk when the first write is slow", async () => {
    await withPage(NOTES, async (page) => {
      await openNote(page, "Plan.md");
      await page.evaluate(() => window.__QUILLORY_FAKE__.hold("write_file"));
      await editor(page).fill("first");
      await heldCall(page, "write_file");
      await editor(page).fill(
        "second, typed while the first write is on its way",
      );
      await page.evaluate(() => window.__QUILLORY_FAKE__.release("write_file"));
      await page.locator('.save-dot[data-status="saved"]').waitFor();
      expect(await disk(page, `${VAULT}/Plan.md`)).toBe(
        "second, typed while the first write is on its way",
      );
      const writes = await page.evaluate(() =>
        window.__QUILLORY_FAKE__.calls
          .filter(
            (c) =>
              c.cmd === "write_file" &&
              String(c.args.filePath).endsWith("Plan.md"),
          )
          .map((c) => c.args.text),
      );
      expect(writes).toEqual([
        "first",
        "second, typed while the first write is on its way",
      ]);
    });
  });

  it("says when a save failed, keeps the unsaved mark and asks before quitting", async () => {
    await withPage(
      {
        ...NOTES,
        fail: { write_file: "IO error: No space left on device (os error 28)" },
      },
      async (page) => {
        await openNote(page, "Plan.md");
        await editor(page).fill("cannot be written");
        await page
          .getByText(
            "Could not save Plan.md: IO error: No space left on device (os error 28)",
          )
          .waitFor();
        await page.locator(".tab-item-active .tab-item-dirty").waitFor();
        await page.evaluate(() =>
          window.__QUILLORY_FAKE__?.client.emit("graceful-quit"),
        );
        const dialog = page.locator('[role="dialog"]');
        await dialog
          .getByText("These notes could not be saved: Plan.md")
          .waitFor();
        expect(
          await page.evaluate(() =>
            window.__QUILLORY_FAKE__.emitted.map((e) => e.event),
          ),
        ).toContain("quillory://close-held");
        await dialog.getByRole("button", { name: "Keep open" }).click();
        expect(await calls(page)).not.toContain("quit_app");
        // The disk has room again: saving now writes the kept text.
        await page.evaluate(
          () => delete window.__QUILLORY_FAKE__.fail.write_file,
        );
        await page.keyboard.press("Control+s");
        await expect
          .poll(() => disk(page, `${VAULT}/Plan.md`))
          .toBe("cannot be written");
        await page
          .locator(".tab-item-active .tab-item-dirty")
          .waitFor({ state: "detached" });
      },
    );
  });

  it("asks before quitting and says so in the log when the shell cannot be told that the window stays", async () => {
    await withPage(
      {
        ...NOTES,
        fail: { write_file: "IO error: No space left on device (os error 28)" },
        failEmit: { "quillory://close-held": "the bridge did not answer" },
      },
      async (page) => {
        await openNote(page, "Plan.md");
        await editor(page).fill("cannot be written");
        await page.locator(".tab-item-active .tab-item-dirty").waitFor();
        await page.evaluate(() =>
          window.__QUILLORY_FAKE__?.client.emit("quillory://close-requested"),
        );
        await page
          .locator('[role="dialog"]')
          .getByText("These notes could not be saved: Plan.md")
          .waitFor();
        expect(await logged(page)).toContain(
          "the shell was not told that the window stays open: the bridge did not answer",
        );
        expect(await calls(page)).not.toContain("quit_app");
      },
    );
  });
  it("keeps tabs and typing right through a folder rename and a delete", async () => {
    await withPage(
      { files: { [`${VAULT}/Work/Plan.md`]: "# Plan\n" } },
      async (page) => {
        await withModule(
          page,
          "/src/tabs/openFile.ts",
          `mod.openFile({ file_path: ${JSON.stringify(`${VAULT}/Work/Plan.md`)}, file_name: "Plan.md", is_dir: false });`,
        );
        await page.locator(".ProseMirror").waitFor();
        await page.keyboard.press("Control+.");
        await editor(page).waitFor();
        await editor(page).fill("typed before the rename");
        // The rename is slow; typing goes on meanwhile.
        await page.evaluate(() =>
          window.__QUILLORY_FAKE__.hold("rename_file_cmd"),
        );
        const renamed = withModule<boolean>(
          page,
          "/src/tabs/tabActions.ts",
          `const { commands } = await import("/src/platform/ipc.ts");
         return mod.moveWithTabs([{ from: ${JSON.stringify(`${VAULT}/Work`)}, to: ${JSON.stringify(`${VAULT}/Jobs`)} }],
           () => commands.renameFile(${JSON.stringify(`${VAULT}/Work`)}, "Jobs").then(() => true, () => false));`,
        );
        await heldCall(page, "rename_file_cmd");
        await editor(page).fill("typed during the rename");
        await page.evaluate(() =>
          window.__QUILLORY_FAKE__.release("rename_file_cmd"),
        );
        expect(await renamed).toBe(true);
        await expect
          .poll(() => disk(page, `${VAULT}/Jobs/Plan.md`))
          .toBe("typed during the rename");
        expect(
          await page.evaluate(() =>
            [...window.__QUILLORY_FAKE__.dirs].filter((d) =>
              d.endsWith("/Work"),
            ),
          ),
        ).toEqual([]);
        expect(
          await page.locator(".tab-item-active").getAttribute("title"),
        ).toBe("Jobs/Plan.md");
        expect(
          await withModule(
            page,
            "/src/state/store.ts",
            "return mod.useAppStore.getState().activeTabPath;",
          ),
        ).toBe(`${VAULT}/Jobs/Plan.md`);

        await withModule(
          page,
          "/src/tabs/tabActions.ts",
          `const { commands } = await import("/src/platform/ipc.ts");
         return mod.deleteWithTabs(${JSON.stringify(`${VAULT}/Jobs`)}, () => commands.deleteDir(${JSON.stringify(`${VAULT}/Jobs`)}).then(() => true));`,
        );
        // The example note written at start-up keeps its own tab.
        await page
          .locator('.tab-item[title="Jobs/Plan.md"]')
          .waitFor({ state: "detached" });
      },
    );
  });
});

describe("the page in German", () => {
  it("is German from its first screen, however long the German texts take to come", async () => {
    const context = await browser.newContext({
      viewport: { width: 1100, height: 700 },
    });
    try {
      // The German texts are held back until the test lets them go.
      let asked = false;
      let release = () => {};
      const released = new Promise<void>((done) => (release = done));
      await context.route(/\/i18n\/locales\/de-DE\.ts/, async (route) => {
        asked = true;
        await released;
        await route.continue();
      });
      // What the main layout shows the moment it is first in the page.
      await context.addInitScript(() => {
        new MutationObserver((_, observer) => {
          if (!document.querySelector('[data-testid="main-area"]')) return;
          (window as unknown as { firstScreen: string }).firstScreen =
            document.body.innerText;
          observer.disconnect();
        }).observe(document, { childList: true, subtree: true });
      });
      await context.addInitScript({
        content: `(${installFakeIpc.toString()})(window, ${JSON.stringify({
          globalSettings: JSON.stringify({ lang: "de-DE" }),
          files: { [`${VAULT}/Plan.md`]: "# Plan\n" },
        })});`,
      });
      const page = await context.newPage();
      // The page's load waits for the texts it asked for: only its start is awaited.
      await page.goto(baseURL(), { waitUntil: "commit" });
      await expect.poll(() => asked).toBe(true);
      release();
      await page.getByTestId("main-area").waitFor();
      const first = await page.evaluate(
        () => (window as unknown as { firstScreen: string }).firstScreen,
      );
      expect(first).toContain("ZULETZT");
      expect(first).not.toContain("RECENT");
    } finally {
      await context.close();
    }
  });
});

describe("a narrow window", () => {
  it("gives the note the larger part of a window 480 pixels wide, and the sidebar its own width again once it widens", async () => {
    await withPage(undefined, async (page) => {
      const widths = async () => {
        const sidebar = (await page.getByTestId("sidebar").boundingBox())!;
        const main = (await page.getByTestId("main-area").boundingBox())!;
        return [
          Math.round(sidebar.width),
          Math.round(main.x),
          Math.round(main.width),
        ];
      };
      await page.setViewportSize({ width: 480, height: 700 });
      await expect.poll(widths).toEqual([200, 200, 280]);
      await page.setViewportSize({ width: 1200, height: 700 });
      await expect.poll(widths).toEqual([288, 288, 912]);
    });
  });
});

describe("the page in Arabic", () => {
  it("runs right to left with the page's language set, the sidebar at the right edge", async () => {
    await withPage(undefined, async (page) => {
      expect(
        await page.evaluate(() => [
          document.documentElement.lang,
          document.documentElement.dir,
        ]),
      ).toEqual(["en-US", "ltr"]);
      await withModule(
        page,
        "/src/state/store.ts",
        `mod.useAppStore.getState().setLang("ar-SA");`,
      );
      await expect
        .poll(() =>
          page.evaluate(() => [
            document.documentElement.lang,
            document.documentElement.dir,
          ]),
        )
        .toEqual(["ar-SA", "rtl"]);
      // Measured once the layout has settled after the change of direction.
      await expect
        .poll(async () => {
          const sidebar = (await page.getByTestId("sidebar").boundingBox())!;
          const main = (await page.getByTestId("main-area").boundingBox())!;
          return [
            Math.round(sidebar.x + sidebar.width),
            main.x + main.width <= sidebar.x + 1,
          ];
        })
        .toEqual([1100, true]);
      // A path reads left to right inside the right-to-left page: its first "/" on the left.
      await page.keyboard.press("Control+,");
      const path = page.locator(".settings-path-row input");
      await path.waitFor();
      expect(await path.evaluate((e) => getComputedStyle(e).direction)).toBe(
        "ltr",
      );
    });
  });
});

describe("the browser does not show through", () => {
  // A listener last in line notes whether the page kept the web view's own menu.
  const watchMenus = (page: Page) =>
    page.evaluate(() => {
      const seen: boolean[] = [];
      window.addEventListener("contextmenu", (e) =>
        seen.push(e.defaultPrevented),
      );
      (window as unknown as { __menus: boolean[] }).__menus = seen;
    });
  const menus = (page: Page) =>
    page.evaluate(() =>
      (window as unknown as { __menus: boolean[] }).__menus.splice(0),
    );

  it("opens only the app's menus, and leaves cut, copy and paste to text fields and the editor", async () => {
    await withPage(
      { files: { [`${VAULT}/Plan.md`]: "# Plan\n\nFirst step.\n" } },
      async (page) => {
        await watchMenus(page);
        // Empty sidebar space, below the tree's rows.
        const tree = page.getByRole("tree");
        const box = (await tree.boundingBox())!;
        await page.mouse.click(box.x + box.width / 2, box.y + box.height - 10, {
          button: "right",
        });
        expect(await menus(page)).toEqual([true]);
        expect(await page.getByRole("menu").count()).toBe(0);

        // A row: the app's own menu instead of the web view's.
        await page
          .getByRole("treeitem", { name: "Plan" })
          .click({ button: "right" });
        await page.getByRole("menu").waitFor();
        expect(await menus(page)).toEqual([true]);
        await page.keyboard.press("Escape");

        // The editor and a text field keep the web view's editing menu.
        await page.getByRole("treeitem", { name: "Plan" }).click();
        await page.locator(".ProseMirror").click({ button: "right" });
        await page.getByRole("treeitem", { name: "Plan" }).focus();
        await page.keyboard.press("Control+.");
        await editor(page).click({ button: "right" });
        expect(await menus(page)).toEqual([false, false]);
      },
    );
  });

  it("selects all only inside text: Ctrl+A elsewhere selects nothing", async () => {
    await withPage(
      { files: { [`${VAULT}/Plan.md`]: "# Plan\n\nFirst step.\n" } },
      async (page) => {
        const selected = () =>
          page.evaluate(() => window.getSelection()?.toString() ?? "");
        await page.getByRole("treeitem", { name: "Plan" }).focus();
        await page.keyboard.press("Control+a");
        expect(await selected()).toBe("");
        await page.locator("body").click({ position: { x: 5, y: 5 } });
        await page.keyboard.press("Control+a");
        expect(await selected()).toBe("");

        await page.getByRole("treeitem", { name: "Plan" }).click();
        await page.locator(".ProseMirror").click();
        await page.keyboard.press("Control+a");
        await expect.poll(selected).toContain("First step.");
      },
    );
  });
});
