import { existsSync, readdirSync, readFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { describe, expect, it } from "vitest";
import {
  DesktopApp,
  Key,
  TREE_ROW,
  WINDOW_TITLE,
  ipcTool,
  isRunning,
  sharedApp,
  waitUntil,
  type Home,
} from "./app";
import { WebDriverError } from "./webdriver";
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
    try {
      await sleep(500);
      await dialog.all.pressOn(dialog.found, KEYSYM.Escape);
    } finally {
      dialog.all.disconnect();
    }
    await waitUntil(async () => {
      const all = await Windows.of(app.pid).catch(() => null);
      const open = all?.titled("Print") !== undefined;
      all?.disconnect();
      return all !== null && !open;
    }, "the print dialog to close");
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

it("moves a folder vault into an encrypted database that opens after the restart with its passphrase", async () => {
  const passphrase = "correct horse battery";
  const first = await DesktopApp.start({
    vault: {
      "Plan.md": "# Plan\n\nFirst step.\n",
      "Ideas/Later.md": "later\n",
    },
  });
  const home = first.home;
  try {
    await first.find(TREE_ROW, { text: "Plan" });
    await watchPolicy(first);
    await first.press(Key.Control, ",");
    await first.click('[role="tab"][data-tab="Storage"]');
    await first.click('input[name="storageBackend"][value="libsql"]');
    await first.type('input[type="password"]', passphrase);
    // Asked twice: the second field shows once the first holds text.
    await first.type(
      'input[type="password"][placeholder="Type the passphrase again"]',
      passphrase,
    );
    await first.click(".settings-footer .dialog-btn", { text: "Save" });
    await first.find(".settings-flow", {
      text: "Database will be encrypted with your passphrase.",
    });
    await first.click(".settings-flow .dialog-btn", { text: "Yes" });
    await first.find(".settings-flow", {
      text: "Migration complete. Restart the app to apply changes.",
    });
    expect(vaultSettings(home)).toMatchObject({
      storageBackend: "libsql",
      encryptionEnabled: true,
      sidebarView: "tree",
      ver: "0.5.0",
    });
    expect(existsSync(home.vaultPath(".quillory/quillory.db"))).toBe(true);
    expect(await violations(first)).toEqual([]);
    const restart = await first.find(".settings-flow .dialog-btn", {
      text: "Restart App",
    });
    // The application may end before the driver answers the click.
    await restart.click().catch((err) => {
      if (!(err instanceof WebDriverError)) throw err;
    });
    expect(await first.waitForExit()).toBe(0);
  } catch (err) {
    await first.capture("storage-migration");
    throw err;
  } finally {
    await first.stop({ keepHome: true });
  }

  // It comes back by itself, as a user's window (no driver, no automation switch),
  // on the database vault, which asks for the passphrase first.
  const pid = Number(
    await waitUntil(
      () =>
        /started again as process (\d+)/.exec(
          home.read(".config/Quillory/debug.log") ?? "",
        )?.[1],
      "the new start",
    ),
  );
  const windows = await waitUntil(
    async () => {
      const found = await Windows.of(pid).catch(() => null);
      if (found?.titled(WINDOW_TITLE) !== undefined) return found;
      found?.disconnect();
      return null;
    },
    "the new window",
    30_000,
  );
  try {
    expect(
      readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0"),
    ).not.toContain("--automation");
    await windows.close();
    await waitUntil(() => !isRunning(pid), "the new start to close", 15_000);
  } finally {
    windows.disconnect();
    if (isRunning(pid)) process.kill(pid, "SIGKILL");
  }
  expect(
    [
      ...(home.read(".config/Quillory/debug.log") ?? "").matchAll(
        /exiting with code (-?\d+)/g,
      ),
    ].map((m) => m[1]),
  ).toEqual(["0", "0"]);

  // The database is sealed with that passphrase and no other.
  const answers = await ipcTool(home, [
    { cmd: "check_db_passphrase", args: { passphrase: "wrong passphrase" } },
    { cmd: "check_db_passphrase", args: { passphrase } },
  ]);
  expect(answers).toEqual([{ ok: "locked" }, { ok: "unlocked" }]);

  const again = await DesktopApp.start({ home });
  try {
    await again.find('[data-testid="lock-screen"]');
    await again.type(
      '[data-testid="lock-screen"] input[type="password"]',
      `${passphrase}${Key.Enter}`,
    );
    await again.click(TREE_ROW, { text: "Plan" });
    await again.waitForNote("First step.");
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
