import { existsSync, readdirSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  DesktopApp,
  Key,
  TREE_ROW,
  holdsWithin,
  intoEncryptedDatabase,
  ipcTool,
  sharedApp,
  waitUntil,
  type Home,
} from "./app";
import { KEYSYM, Windows } from "./x11";

const NOTE = [
  "# Plan",
  "",
  "See [[Other Note|the other note]].",
  "",
  "<script>document.title = 'ran'</script>",
  "",
  '<img src="x.png" onerror="document.title = \'ran\'">',
  "",
].join("\n");

// From here on the page notes every content-security violation.
const watchPolicy = (app: DesktopApp) =>
  app.run(`window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective + " " + e.blockedURI));`);
const violations = (app: DesktopApp) =>
  app.run<string[]>("return window.__violations;");

describe("printing a note", () => {
  const desktop = sharedApp({ vault: { "Plan.md": NOTE } });

  it("prints the converted note, without what would run, through the window's own print dialog and leaves no copy behind", async () => {
    const { app } = desktop;
    await watchPolicy(app);
    await app.click(TREE_ROW, { text: "Plan" });
    await app.waitForNote("the other note");
    await app.run("window.dispatchEvent(new Event('open-export-modal'));");
    await app.click('[data-format="print"]');
    // The page to print, in a file of the application's temporary folder while the dialog is open.
    const printed = await waitUntil(() => {
      const copies = readdirSync(app.home.path("tmp")).filter((f) =>
        /^quillory-print-.*\.html$/.test(f),
      );
      const text =
        copies.length === 1 ? app.home.read(`tmp/${copies[0]}`) : null;
      return text?.includes("</html>") ? text : null;
    }, "the page to print");
    expect(printed).toContain(
      '<a href="#wikilink-other-note">the other note</a>',
    );
    expect(printed).not.toContain("onerror");
    expect(printed).not.toContain("<script");
    // The toolkit's print dialog over the window; the user closes it without printing.
    const dialog = await waitUntil(
      async () => {
        const all = await Windows.of(app.pid).catch(() => null);
        const found = all?.titled("Print");
        if (all && found !== undefined) return { all, found };
        all?.disconnect();
        return null;
      },
      "the print dialog",
      20_000,
    );
    const closed = async () => {
      const all = await Windows.of(app.pid).catch(() => null);
      const open = all?.titled("Print") !== undefined;
      all?.disconnect();
      return all !== null && !open;
    };
    try {
      // The dialog takes keys once it has built itself, which shows nowhere outside
      // it: Escape is pressed again until it closes (a press that finds it gone
      // meanwhile does nothing).
      await waitUntil(async () => {
        await dialog.all
          .pressOn(dialog.found, KEYSYM.Escape)
          .catch(() => undefined);
        return holdsWithin(closed, 1000);
      }, "the print dialog to close");
    } finally {
      dialog.all.disconnect();
    }
    await waitUntil(
      () =>
        !readdirSync(app.home.path("tmp")).some((f) =>
          f.startsWith("quillory-print-"),
        ),
      "the page to print to be removed",
    );
    expect(
      readdirSync(app.home.path("Documents")).filter((f) =>
        f.endsWith(".html"),
      ),
    ).toEqual([]);
    expect(await app.texts(".Toastify__toast")).toEqual([]);
    expect(await violations(app)).toEqual([]);
  });
});

const vaultSettings = (home: Home) =>
  JSON.parse(home.read(home.vaultPath(".quillory/settings.json")) ?? "null");

it("moves a folder vault into an encrypted database at once: keys typed after the move are in it, and it opens after a restart with its passphrase", async () => {
  const passphrase = "correct horse battery";
  const first = await DesktopApp.start({
    vault: {
      "Plan.md": "# Plan\n\nFirst step.\n",
      "Ideas/Later.md": "later\n",
    },
  });
  const home = first.home;
  try {
    await first.click(TREE_ROW, { text: "Plan" });
    await first.waitForNote("First step.");
    await watchPolicy(first);
    await intoEncryptedDatabase(first, passphrase);
    expect(vaultSettings(home)).toMatchObject({
      storageBackend: "libsql",
      encryptionEnabled: true,
      sidebarView: "tree",
      ver: "0.5.0",
    });
    expect(existsSync(home.vaultPath(".quillory/quillory.db"))).toBe(true);
    expect(await violations(first)).toEqual([]);
    // Esc closes the dialog; what is typed then goes into the database.
    await first.press(Key.Escape);
    await first.waitForGone(".settings-flow");
    await first.caretToNoteEnd();
    await first.keys(" Then the second.");
    await first.waitForNote("First step. Then the second.");
    await waitUntil(async () => {
      const [, read] = await ipcTool(home, [
        { cmd: "unlock_db", args: { passphrase } },
        { cmd: "read_file", args: { filePath: home.vaultPath("Plan.md") } },
      ]);
      return (read as { ok?: string }).ok?.includes("Then the second.");
    }, "the keys typed after the move to be in the database");
  } catch (err) {
    await first.capture("storage-migration");
    throw err;
  } finally {
    await first.stop({ keepHome: true });
  }
  // The folder keeps its plain files as they were.
  expect(home.read(home.vaultPath("Plan.md"))).toBe("# Plan\n\nFirst step.\n");

  const again = await DesktopApp.start({ home });
  try {
    await again.find('[data-testid="lock-screen"]');
    await again.type(
      '[data-testid="lock-screen"] input[type="password"]',
      `${passphrase}${Key.Enter}`,
    );
    await again.click(TREE_ROW, { text: "Plan" });
    await again.waitForNote("First step. Then the second.");
    await again.find(TREE_ROW, { text: "Ideas" });
  } catch (err) {
    await again.capture("storage-migration-restart");
    throw err;
  } finally {
    await again.stop();
  }
});

describe("the language list", () => {
  const desktop = sharedApp({ vault: { "Plan.md": "# Plan\n" } });

  // Two different letters of each name drawn in the list's font: where no installed
  // font has the script, both come out as the same empty box.
  it("draws the names of the Chinese, Japanese and Hindi texts in their own letters", async () => {
    const { app } = desktop;
    await app.find(TREE_ROW, { text: "Plan" });
    await app.press(Key.Control, ",");
    await app.find("select.settings-select-third");
    const alike = await app.run<Record<string, boolean>>(
      `const select = document.querySelector("select.settings-select-third");
      const font = getComputedStyle(select).font;
      const pixels = (letter) => {
        const canvas = document.createElement("canvas");
        canvas.width = canvas.height = 48;
        const ctx = canvas.getContext("2d");
        ctx.font = font.replace(/\\d+(\\.\\d+)?px/, "32px");
        ctx.fillText(letter, 4, 36);
        return ctx.getImageData(0, 0, 48, 48).data.join(",");
      };
      const names = [...select.options].map((o) => o.textContent);
      const pairs = { "中文": ["中", "文"], "日本語": ["日", "本"], "हिन्दी": ["ह", "न"] };
      const out = {};
      for (const [name, [a, b]] of Object.entries(pairs))
        out[name] = names.includes(name) && pixels(a) === pixels(b);
      return out;`,
    );
    expect(alike).toEqual({ 中文: false, 日本語: false, हिन्दी: false });
  });
});
