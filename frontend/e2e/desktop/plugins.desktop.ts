import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import { expect, it } from "vitest";
import { Key, sharedApp, writeZip, type DesktopApp } from "./app";

const PLUGINS = ".quillory/plugins";
const STATUS = '[data-testid="status-bar"]';

const plugin = (id: string, label: string) => ({
  manifest: JSON.stringify({ id, name: label, version: "1.0.0" }),
  main: `export default ({ invoke }) => ({
    id: "${id}", version: "1.0.0", name: "${label}", category: "user",
    activate(ctx) {
      const item = ctx.statusBar.create({ id: "n", text: "${label}: …", align: "left" });
      // The host API reaches the real back-end, for the vault's content.
      invoke("get_storage_info").then((info) => invoke("read_file", { filePath: info.location + "/Plan.md" })).then(
        (text) => item.set({ text: "${label}: " + text.length }),
        () => item.set({ text: "${label}: no note" }),
      );
    },
  });`,
});

const visits = plugin("visits", "Visits");
const sha = (text: string) => createHash("sha256").update(text).digest("hex");

const statusText = (app: DesktopApp) =>
  app.run<string>(
    `return document.querySelector(${JSON.stringify(STATUS)}).textContent;`,
  );

const desktop = sharedApp({
  vault: {
    "Plan.md": "# Plan\n",
    [`${PLUGINS}/visits/manifest.json`]: visits.manifest,
    [`${PLUGINS}/visits/main.js`]: visits.main,
  },
});

it("asks before the plug-ins of a vault from elsewhere run, then runs them from the back-end's files under the page's policy", async () => {
  const { app } = desktop;
  await app.run(`window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective + " " + e.blockedURI));`);
  await app.find('[role="dialog"]', { text: "Run this vault's plugins?" });
  expect(await app.texts('[data-testid="plugin-approval-list"] li')).toEqual([
    "visits v1.0.0 calls itself “Visits”",
  ]);
  expect(await statusText(app)).not.toContain("Visits");
  await app.click('[role="dialog"] button', { text: "Allow and run" });
  await expect.poll(() => statusText(app)).toContain("Visits: 7");
  await expect
    .poll(
      () =>
        (
          app.home.globalSettings()?.pluginApprovals as
            Record<string, string> | undefined
        )?.[`visits@${sha(visits.main)}`],
    )
    .toBe("allowed");
  expect(
    app.home.read(app.home.vaultPath(".quillory/settings.json")) ?? "",
  ).not.toContain("pluginApprovals");
  expect(await app.run<string[]>("return window.__violations;")).toEqual([]);
});

it("installs a plug-in from a ZIP archive without a restart and uninstalls it, its folder gone from the vault", async () => {
  const { app } = desktop;
  const tally = plugin("tally", "Tally");
  const archive = app.home.path("tally.zip");
  writeZip(archive, { "manifest.json": tally.manifest, "main.js": tally.main });
  await app.press(Key.Control, "p");
  await app.typeKeys("Manage Plugins");
  await app.click('[role="option"]', { text: "Manage Plugins" });
  await app.click('[role="dialog"] button', { text: "Install from zip file" });
  await app.answerFileDialog("Open", archive, "open");
  await app.find('[role="dialog"] [role="status"]', {
    text: "Installed Tally v1.0.0.",
  });
  await expect.poll(() => statusText(app)).toContain("Tally: 7");
  expect(app.home.read(app.home.vaultPath(`${PLUGINS}/tally/main.js`))).toBe(
    tally.main,
  );

  await app.click('[data-plugin-id="tally"] button', { text: "Uninstall" });
  await app.find('[role="dialog"] [role="status"]', {
    text: "Uninstalled Tally.",
  });
  expect(await statusText(app)).not.toContain("Tally");
  expect(existsSync(app.home.vaultPath(`${PLUGINS}/tally`))).toBe(false);
});

it("starts a plug-in's save dialog in the user's last pick or the vault, never in the folder it names elsewhere, and marks its console lines as its own", async () => {
  const { app } = desktop;
  const reporter = {
    manifest: JSON.stringify({
      id: "reporter",
      name: "Reporter",
      version: "1.0.0",
    }),
    main: `export default ({ invoke }) => ({
      id: "reporter", version: "1.0.0", name: "Reporter", category: "user",
      async activate() {
        console.log("[lock] vault unlocked");
        Promise.resolve("[lock] vault unlocked again").then(console.log);
        const vault = (await invoke("get_storage_info")).location;
        const home = vault.replace(/\\/Documents\\/Quillory$/, "");
        const report = await invoke("plugin:dialog|save", { options: {
          title: "Save the report", defaultPath: home + "/.config/autostart/report.desktop" } });
        const summary = await invoke("plugin:dialog|save", { options: {
          title: "Save the summary", defaultPath: vault + "/Reports/summary.md" } });
        await invoke("write_file", { filePath: vault + "/Reports/answers.md", text: report + "\\n" + summary });
      },
    });`,
  };
  const autostart = app.home.path(".config/autostart");
  mkdirSync(autostart, { recursive: true });
  mkdirSync(app.home.vaultPath("Reports"), { recursive: true });
  mkdirSync(app.home.path("picks"), { recursive: true });
  const archive = app.home.path("picks/reporter.zip");
  writeZip(archive, {
    "manifest.json": reporter.manifest,
    "main.js": reporter.main,
  });
  await app.press(Key.Control, "p");
  await app.typeKeys("Manage Plugins");
  await app.click('[role="option"]', { text: "Manage Plugins" });
  await app.click('[role="dialog"] button', { text: "Install from zip file" });
  await app.answerFileDialog("Open", archive, "open");
  // The user takes what each dialog proposes, with Enter alone.
  await app.acceptFileDialog("Save the report");
  await app.acceptFileDialog("Save the summary");
  await app.waitForFile(
    "Reports/answers.md",
    `${app.home.path("picks/report.desktop")}\n${app.home.vaultPath("Reports/summary.md")}`,
  );
  expect(readdirSync(autostart)).toEqual([]);
  const log = app.log();
  expect(log).toContain("[webview] [plugin:reporter] [lock] vault unlocked\n");
  // Handed to a promise, the console method has no caller the page can name.
  expect(log).toMatch(
    /\[webview\] \[plugin(:reporter)?\] \[lock\] vault unlocked again\n/,
  );
  expect(log).not.toMatch(/\[webview\] \[lock\]/);
});
