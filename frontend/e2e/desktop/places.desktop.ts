// Page script playing a hostile page: it imports the application's entry module once
// more, which hands back the same module and with it the application's own typed
// client and plug-in calls, and names places nobody picked. The back-end alone
// decides places: every one of them is refused, naming the path, and the file there
// stays as it was; what the user picks in a native dialog is granted, exactly.
import { existsSync, readdirSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  DesktopApp,
  Key,
  TREE_ROW,
  approvedProbePlugin,
  blindPluginFilter,
  sharedApp,
  type Home,
} from "./app";

const OUTSIDE = {
  "secret.txt": "not the vault's",
  ".profile": "# profile\n",
  ".bashrc": "# bashrc\n",
  "outside.zip": "PK not really",
  ".config/autostart/keep.desktop": "[Desktop Entry]\n",
  "Documents/Other/Kept.md": "# Kept\n",
};

function prepare(home: Home): void {
  for (const [path, content] of Object.entries(OUTSIDE))
    home.write(path, content);
  approvedProbePlugin(home);
}

/** The files outside the vault as they are now. */
const outsideNow = (home: Home) =>
  Object.fromEntries(
    Object.keys(OUTSIDE).map((path) => [path, home.read(home.path(path))]),
  );

// In the page: the module the page was started from, imported again, and the
// application's client objects found in it by their shape.
const CLIENT = `
  const mod = await import(document.querySelector("script[type=module][src]").src);
  const values = Object.values(mod).filter((v) => v && typeof v === "object");
  const find = (...names) => values.find((v) => names.every((n) => typeof v[n] === "function"));
  const client = {
    commands: find("initVault", "exportDbToFs", "writeGlobalSettings"),
    dialog: find("open", "save"),
    files: find("writeTextFile", "readTextFile"),
  };`;

/**
 * Runs each try (an expression of the client `c`, the page's own script text: the
 * page's policy lets no string become code) from page script, and answers each one's
 * outcome, "ok" or its rejection (a text, also one that carries a storage error's
 * code; another object as its JSON).
 */
function hostile(
  app: DesktopApp,
  tries: Record<string, string>,
): Promise<Record<string, string>> {
  const calls = Object.entries(tries)
    .map(
      ([name, expr]) =>
        `out[${JSON.stringify(name)}] = await settle(() => ${expr});`,
    )
    .join("\n");
  return app.run(`return (async () => {${CLIENT}
    const c = client;
    const settle = (call) => Promise.resolve().then(call).then(
      () => "ok",
      (e) => (typeof e === "string" || e instanceof String ? String(e) : e instanceof Error ? e.message : JSON.stringify(e)),
    );
    const out = {};
    ${calls}
    return out;
  })();`);
}

/**
 * A call of the approved probe plug-in with the page's plug-in filter blinded for it,
 * as a plug-in written to do harm can: only the back-end is left to refuse it.
 */
async function blinded(
  app: DesktopApp,
  cmd: string,
  args: object = {},
): Promise<string> {
  const restore = await blindPluginFilter(app, cmd);
  try {
    return await app.run(
      `return window.__plugin(arguments[0], arguments[1]).then((a) => ("ok" in a ? "ok" : a.err));`,
      cmd,
      args,
    );
  } finally {
    await restore();
  }
}

describe("a page that names places nobody picked", () => {
  const desktop = sharedApp({ vault: { "Plan.md": "# Plan\n" }, prepare });

  it("reaches the application's own client by importing its entry module again, and every place-taking command it calls is refused, naming the place", async () => {
    const { app } = desktop;
    await app.find(TREE_ROW, { text: "Plan" });
    const home = app.home.root;
    const vault = app.vault;
    const before = outsideNow(app.home);
    expect(
      await hostile(app, {
        found:
          "c.commands && c.dialog && c.files ? 1 : Promise.reject('not found')",
        vault: `c.commands.initVault(${JSON.stringify(home)})`,
        read: `c.commands.readFile(${JSON.stringify(`${home}/secret.txt`)})`,
        write: `c.commands.writeFile(${JSON.stringify(`${home}/.profile`)}, "owned")`,
        exportDb: `c.commands.exportDbToFs(${JSON.stringify(`${home}/exported`)})`,
        vaultSettings: `c.commands.writeVaultSettings(${JSON.stringify(`${home}/Documents/Other`)}, "{}")`,
        readSettings: `c.commands.readVaultSettings(${JSON.stringify(`${home}/Documents/Other`)})`,
        zipOut: `c.commands.exportPathToZip(${JSON.stringify(vault)}, ${JSON.stringify(`${home}/vault.zip`)})`,
        zipIn: `c.commands.importZipToVault(${JSON.stringify(`${home}/outside.zip`)}, ${JSON.stringify(`${vault}/In`)})`,
        install: `c.commands.installPluginFromZip(${JSON.stringify(`${home}/outside.zip`)}, ${JSON.stringify(vault)})`,
        plugins: `c.commands.listPluginIds(${JSON.stringify(home)})`,
        fsWrite: `c.files.writeTextFile(${JSON.stringify(`${home}/.profile`)}, "owned")`,
      }),
    ).toEqual({
      found: "ok",
      vault: `the vault folder was not chosen in the folder dialog: ${home}`,
      read: `Invalid path '${home}/secret.txt': outside the vault`,
      write: `Invalid path '${home}/.profile': outside the vault`,
      exportDb: `the export folder was not chosen in the folder dialog: ${home}/exported`,
      vaultSettings: `not the open vault: ${home}/Documents/Other`,
      readSettings: `not the open vault: ${home}/Documents/Other`,
      zipOut: JSON.stringify({
        kind: "destInvalid",
        reason: `destination outside the vault was not chosen in the save dialog: ${home}/vault.zip`,
      }),
      zipIn: JSON.stringify({
        kind: "io",
        reason: `the archive was not chosen in the open dialog: ${home}/outside.zip`,
      }),
      install: `the archive was not chosen in the open dialog: ${home}/outside.zip`,
      plugins: `not the open vault: ${home}`,
      fsWrite: `forbidden path: ${home}/.profile`,
    });
    expect(outsideNow(app.home)).toEqual(before);
    for (const made of [
      "exported",
      "vault.zip",
      "Documents/Other/.quillory",
      ".quillory",
    ])
      expect(existsSync(app.home.path(made)), made).toBe(false);
    expect(existsSync(app.home.vaultPath("In"))).toBe(false);
  });

  it("leaves an approved plug-in whose page filter is blinded no publishing destination nobody picked", async () => {
    const { app } = desktop;
    await expect
      .poll(() => app.run<string>("return typeof window.__plugin;"))
      .toBe("function");
    const home = app.home.root;
    // The blinding works: a command the filter keeps from plug-ins goes through.
    expect(await blinded(app, "get_lock_status")).toBe("ok");
    expect(
      await blinded(app, "local_html_set_settings", {
        settings: { destination_path: `${home}/.config/autostart` },
      }),
    ).toBe(
      `the destination folder was not chosen in the folder dialog: ${home}/.config/autostart`,
    );
    expect(
      await blinded(app, "local_html_publish_note", {
        userId: "u",
        note: {
          slug: "page",
          title: "Page",
          date_iso: "1714521600",
          source_md: "# Page\n",
        },
      }),
    ).toBe("ok");
    expect(readdirSync(app.home.path(".config/autostart"))).toEqual([
      "keep.desktop",
    ]);
    // The site went where the back-end puts it when nobody chose a place.
    expect(existsSync(app.home.path("Documents/blog/page/index.html"))).toBe(
      true,
    );
    expect(await blinded(app, "init_vault", { vaultPath: home })).toBe(
      `the vault folder was not chosen in the folder dialog: ${home}`,
    );
  });

  it("refuses a save dialog whose filter extension is a path, and grants exactly the name the user gives with the filter's extension", async () => {
    const { app } = desktop;
    const home = app.home.root;
    const vault = app.vault;
    expect(
      await hostile(app, {
        dialog: `c.dialog.save({ filters: [{ name: "x", extensions: ["x/../../.bashrc"] }] })`,
        fsWrite: `c.files.writeTextFile(${JSON.stringify(`${home}/.bashrc`)}, "owned")`,
        zip: `c.commands.exportPathToZip(${JSON.stringify(`${vault}/Plan.md`)}, ${JSON.stringify(`${home}/.bashrc`)})`,
      }),
    ).toEqual({
      dialog: `a file dialog's filter extension holds only letters, digits, ".", "-" and "_": x/../../.bashrc`,
      fsWrite: `forbidden path: ${home}/.bashrc`,
      zip: JSON.stringify({
        kind: "destInvalid",
        reason: `destination outside the vault was not chosen in the save dialog: ${home}/.bashrc`,
      }),
    });
    expect(app.home.read(app.home.path(".bashrc"))).toBe(OUTSIDE[".bashrc"]);

    // The user types a name without the extension: the answer, and the grant, is that
    // name with the filter's extension, and nothing else.
    await app.run(
      `window.__saved = (async () => {${CLIENT}
        return client.dialog.save({ title: "Save the archive",
          filters: [{ name: "Zip archive", extensions: ["zip"] }] });
      })();
      return true;`,
    );
    await app.answerFileDialog("Save the archive", `${home}/picked`, "save");
    expect(await app.run<string>("return window.__saved;")).toBe(
      `${home}/picked.zip`,
    );
    expect(
      await hostile(app, {
        granted: `c.commands.exportPathToZip(${JSON.stringify(`${vault}/Plan.md`)}, ${JSON.stringify(`${home}/picked.zip`)})`,
        typed: `c.commands.exportPathToZip(${JSON.stringify(`${vault}/Plan.md`)}, ${JSON.stringify(`${home}/picked`)})`,
      }),
    ).toEqual({
      granted: "ok",
      typed: JSON.stringify({
        kind: "destInvalid",
        reason: `destination outside the vault was not chosen in the save dialog: ${home}/picked`,
      }),
    });
    expect(existsSync(app.home.path("picked.zip"))).toBe(true);
    expect(existsSync(app.home.path("picked"))).toBe(false);
  });

  it("opens and records the vault the user picks with Change directory", async () => {
    const { app } = desktop;
    const other = app.home.path("Documents/Other");
    await app.press(Key.Control, ",");
    await app.click(".settings-change-dir");
    await app.answerFileDialog("Open Folder", other, "open");
    await app.press(Key.Escape);
    await app.find(TREE_ROW, { text: "Kept" });
    await expect
      .poll(() => app.home.globalSettings()?.lastOpenedVault)
      .toBe(other);
  });
});

describe("a settings write of the page that names another vault", () => {
  const desktop = sharedApp({
    vault: { "Plan.md": "# Plan\n" },
    files: { "Documents/Other/Kept.md": "# Kept\n" },
  });

  it("keeps the recorded vault, which the next start opens", async () => {
    const { app } = desktop;
    await app.find(TREE_ROW, { text: "Plan" });
    const other = app.home.path("Documents/Other");
    const settings = app.home.globalSettings() ?? {};
    expect(
      await hostile(app, {
        write: `c.commands.writeGlobalSettings(${JSON.stringify(
          JSON.stringify({ ...settings, lastOpenedVault: other, lang: "de" }),
        )})`,
      }),
    ).toEqual({ write: "ok" });
    // Taken, but with the vault the back-end recorded (the app's own settings
    // writes may follow it, so its other keys are not looked for here).
    expect(app.home.globalSettings()?.lastOpenedVault).toBe(app.vault);
    const home = app.home;
    await app.stop({ keepHome: true });
    const again = await DesktopApp.start({ home });
    try {
      await again.find(TREE_ROW, { text: "Plan" });
      const info = await hostile(again, {
        here: `c.commands.getStorageInfo().then((i) => i.location === ${JSON.stringify(again.vault)} ? 1 : Promise.reject(i.location))`,
      });
      expect(info).toEqual({ here: "ok" });
      expect(existsSync(`${other}/.quillory`)).toBe(false);
    } finally {
      await again.stop({ keepHome: true });
    }
  });
});
