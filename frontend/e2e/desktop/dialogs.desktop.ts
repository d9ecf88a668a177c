import { existsSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { describe, expect, it } from "vitest";
import {
  DesktopApp,
  Key,
  TREE_ROW,
  WINDOW_TITLE,
  ipcTool,
  isRunning,
  useApp,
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
  const desktop = useApp({ vault: { "Plan.md": NOTE } });

  it("writes the converted note into a new file of the temporary folder, without what would run, and prints it through the window's own print dialog", async () => {
    const { app } = desktop;
    const pages = () =>
      readdirSync(tmpdir()).filter((name) =>
        /^quillory-print-Plan-[0-9a-f]{32}\.html$/.test(name),
      );
    const before = new Set(pages());
    await watchPolicy(app);
    await app.click(TREE_ROW, { text: "Plan" });
    await app.waitForNote("the other note");
    await app.run("window.dispatchEvent(new Event('open-export-modal'));");
    await app.click('[data-format="print"]');
    const page = await waitUntil(
      async () => pages().find((name) => !before.has(name)) ?? null,
      "the page to print",
    );
    const printed = await app.waitForFile(join(tmpdir(), page), (text) =>
      text.includes("</html>"),
    );
    expect(printed).toContain(
      '<a href="#wikilink-other-note">the other note</a>',
    );
    expect(printed).not.toContain("onerror");
    expect(printed.match(/<script>[^<]*<\/script>/g)).toEqual([
      "<script>window.onload = function() { window.print(); };</script>",
    ]);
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
    expect(await app.texts(".Toastify__toast")).toEqual([]);
    expect(await violations(app)).toEqual([]);
    rmSync(join(tmpdir(), page));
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
