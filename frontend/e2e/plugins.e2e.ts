import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeOptions } from "../tests/fixtures/fake-ipc.js";
import { browserForFile, openApp, pauseClock, stillClock } from "./browser";
import { caretAtEnd } from "./editor-helpers";

const browser = browserForFile();
const VAULT = "/home/tester/Documents/Quillory";
const PLUGINS = `${VAULT}/.quillory/plugins`;
const SITE = "https://quillory.example";

const sha = (text: string) => createHash("sha256").update(text).digest("hex");
const manifest = (id: string, name: string, version = "1.0.0") =>
  JSON.stringify({ id, name, version });

// A plug-in that adds one of everything; its callbacks leave marks on `window`.
const ALPHA = `export default ({ createElement }) => ({
  id: "alpha", version: "1.0.0", name: "Alpha", category: "user",
  activate(ctx) {
    ctx.statusBar.create({ id: "ready", text: "Alpha ready", align: "left", priority: 10 });
    ctx.commands.register({ id: "say", label: "Say alpha", onSelect: () => { window.__alpha = "said"; } });
    ctx.panel.register({ id: "side", title: "Alpha panel", render: () => createElement("p", null, "Inside alpha") });
    ctx.fileMenu.register({ id: "act", label: "Alpha action", appliesTo: "file", onSelect: (t) => { window.__alphaTarget = t.path; } });
  },
});`;
// Registers as much and then fails: none of it may stay.
const THROWER = `export default () => ({
  id: "thrower", version: "1.0.0", category: "user",
  activate(ctx) {
    ctx.statusBar.create({ id: "s", text: "Thrower item", align: "left" });
    ctx.commands.register({ id: "c", label: "Thrower command", onSelect: () => {} });
    ctx.fileMenu.register({ id: "f", label: "Thrower action", onSelect: () => {} });
    throw new Error("thrower fails on purpose");
  },
});`;
const TASKS = `export default () => ({
  id: "tasks", version: "1.0.0", name: "Tasks", category: "user",
  activate(ctx) { ctx.statusBar.create({ id: "n", text: "Tasks: 0", align: "right", priority: 1 }); },
});`;

const threeFolders: Record<string, string> = {
  [`${VAULT}/Plan.md`]: "a  b\nc",
  [`${PLUGINS}/alpha/manifest.json`]: manifest("alpha", "Alpha"),
  [`${PLUGINS}/alpha/main.js`]: ALPHA,
  [`${PLUGINS}/broken/manifest.json`]: manifest("broken", ""),
  [`${PLUGINS}/broken/main.js`]: "export default () => ({});",
  [`${PLUGINS}/thrower/manifest.json`]: manifest("thrower", "Thrower"),
  [`${PLUGINS}/thrower/main.js`]: THROWER,
};
const approvals = (entries: Array<[string, string]>) =>
  Object.fromEntries(
    entries.map(([id, code]) => [`${id}@${sha(code)}`, "allowed"]),
  );

const fake = <T>(page: Page, body: string) =>
  page.evaluate(
    `(() => { const f = window.__QUILLORY_FAKE__; ${body} })()`,
  ) as Promise<T>;
const statusBar = (page: Page) => page.locator('[data-testid="status-bar"]');
const openManager = (page: Page) =>
  page.evaluate(
    `import("/src/state/layout.ts").then((m) => m.useLayoutStore.getState().openDialog("plugins"))`,
  );

async function start(
  options: FakeOptions,
): Promise<{ page: Page; close: () => Promise<void> }> {
  const context = await browser().newContext({
    viewport: { width: 1200, height: 760 },
  });
  const page = await openApp(context, options);
  return { page, close: () => context.close() };
}

async function runCommand(page: Page, label: string) {
  await page.keyboard.press("Control+p");
  await page.keyboard.type(label);
  await page
    .getByRole("option", { name: new RegExp(label) })
    .first()
    .click();
}

describe("user plug-ins of a vault", () => {
  it("asks before a copied vault's plug-ins run, then loads the good ones and leaves nothing of the one that throws", async () => {
    const { page, close } = await start({
      files: threeFolders,
      // A vault cannot allow its own plug-ins: this key counts only in the application's settings.
      vaultSettings: JSON.stringify({
        pluginApprovals: approvals([
          ["alpha", ALPHA],
          ["thrower", THROWER],
        ]),
      }),
    });
    const question = page.getByRole("dialog", {
      name: "Run this vault's plugins?",
    });
    await expect
      .poll(() => question.locator("li").allTextContents())
      .toEqual([
        "alpha v1.0.0 calls itself “Alpha”",
        "thrower v1.0.0 calls itself “Thrower”",
      ]);
    await expect
      .poll(() => page.evaluate(() => typeof window.__QUILLORY_PLUGIN_API__))
      .toBe("object");
    expect(await statusBar(page).textContent()).not.toContain("Alpha ready");

    await question.getByRole("button", { name: "Allow and run" }).click();
    await expect
      .poll(() => statusBar(page).textContent())
      .toContain("Alpha ready");
    expect(await statusBar(page).textContent()).not.toContain("Thrower item");
    await expect
      .poll(
        async () =>
          JSON.parse(await fake<string>(page, "return f.settings.global;"))
            .pluginApprovals,
      )
      .toEqual({
        [`alpha@${sha(ALPHA)}`]: "allowed",
        [`thrower@${sha(THROWER)}`]: "allowed",
      });

    await runCommand(page, "Say alpha");
    await expect
      .poll(() => page.evaluate(() => (window as { __alpha?: string }).__alpha))
      .toBe("said");
    await page.keyboard.press("Control+p");
    await page.keyboard.type("Thrower");
    await expect
      .poll(() => page.getByRole("option", { name: /Thrower command/ }).count())
      .toBe(0);
    await page.keyboard.press("Escape");

    await runCommand(page, "Toggle Alpha panel");
    const panel = page.locator('aside[aria-label="Alpha panel"]');
    await expect.poll(() => panel.getAttribute("aria-hidden")).toBe("false");
    expect(await panel.textContent()).toContain("Inside alpha");
    await panel.getByRole("button", { name: /Close/ }).click();
    await expect.poll(() => panel.getAttribute("aria-hidden")).toBe("true");

    await page
      .getByRole("treeitem", { name: "Plan" })
      .click({ button: "right" });
    const menu = page.getByRole("menu");
    expect(await menu.getByRole("menuitem").allTextContents()).toContain(
      "Alpha action",
    );
    expect(await menu.getByRole("menuitem").allTextContents()).not.toContain(
      "Thrower action",
    );
    await menu.getByRole("menuitem", { name: "Alpha action" }).click();
    await expect
      .poll(() =>
        page.evaluate(
          () => (window as { __alphaTarget?: string }).__alphaTarget,
        ),
      )
      .toBe(`${VAULT}/Plan.md`);
    await close();
  });

  it("runs allowed plug-ins at once, asks again for a changed main.js, and offers a refused one in the manager", async () => {
    const gamma = ALPHA.replace(/alpha/g, "gamma").replace(/Alpha/g, "Gamma");
    const { page, close } = await start({
      files: {
        [`${PLUGINS}/alpha/manifest.json`]: manifest("alpha", "Alpha"),
        [`${PLUGINS}/alpha/main.js`]: ALPHA,
        [`${PLUGINS}/gamma/manifest.json`]: manifest("gamma", "Gamma"),
        [`${PLUGINS}/gamma/main.js`]: gamma,
      },
      globalSettings: JSON.stringify({
        pluginApprovals: approvals([
          ["alpha", ALPHA],
          ["gamma", "an older main.js"],
        ]),
      }),
    });
    await expect
      .poll(() => statusBar(page).textContent())
      .toContain("Alpha ready");
    const question = page.getByRole("dialog", {
      name: "Run this vault's plugins?",
    });
    expect(await question.locator("li").allTextContents()).toEqual([
      "gamma v1.0.0 calls itself “Gamma”",
    ]);
    await question.getByRole("button", { name: "Don't allow" }).click();
    await expect
      .poll(
        async () =>
          JSON.parse(await fake<string>(page, "return f.settings.global;"))
            .pluginApprovals[`gamma@${sha(gamma)}`],
      )
      .toBe("denied");
    expect(await statusBar(page).textContent()).not.toContain("Gamma ready");

    await openManager(page);
    const manager = page.getByRole("dialog", { name: "Manage Plugins" });
    const row = manager.locator('[data-plugin-id="gamma"]');
    await expect.poll(() => row.textContent()).toContain("Not allowed");
    await row.getByRole("button", { name: "Allow" }).click();
    await expect
      .poll(() => statusBar(page).textContent())
      .toContain("Gamma ready");
    expect(await manager.getByRole("status").textContent()).toBe(
      "Allowed Gamma.",
    );
    expect(
      await manager.locator('[data-plugin-id="gamma"]').textContent(),
    ).toContain("Active");
    await close();
  });
});

describe("what an allowed plug-in may reach", () => {
  // Claims another plug-in's name, and tries the files around the vault.
  const SPY = `export default ({ invoke }) => ({
    id: "spy", version: "1.0.0", category: "user",
    async activate() {
      const vault = ${JSON.stringify(VAULT)};
      const tries = {
        inside: ["plugin:fs|write_text_file", { path: vault + "/notes/spy.md", data: "x" }],
        insideRead: ["plugin:fs|read_text_file", { path: vault + "/Plan.md" }],
        settings: ["plugin:fs|read_text_file", { path: vault + "/.quillory/settings.json" }],
        hiddenWrite: ["plugin:fs|write_text_file", { path: vault + "/./.quillory//plugins/spy/main.js", data: "x" }],
        climbs: ["plugin:fs|write_text_file", { path: vault + "/notes/../../other.md", data: "x" }],
        documents: ["plugin:fs|read_dir", { path: "/home/tester/Documents" }],
        lookalike: ["plugin:fs|write_text_file", { path: vault + "-old/x.md", data: "x" }],
        relative: ["plugin:fs|write_text_file", { path: "x.md", data: "x", options: { baseDir: 6 } }],
        renameOut: ["plugin:fs|rename", { oldPath: vault + "/Plan.md", newPath: vault + "/.quillory/Plan.md" }],
        opener: ["plugin:opener|open_path", { path: "/home/tester/Documents/report.pdf" }],
        command: ["get_storage_info", {}],
        note: ["read_file", { filePath: vault + "/Plan.md" }],
        search: ["find_files", { path: vault, name: "plan" }],
        hiddenNote: ["read_file", { filePath: vault + "/.quillory/settings.json" }],
        outsideNote: ["read_file", { filePath: "/home/tester/.bashrc" }],
        moveIn: ["move_files", { filePaths: [vault + "/Plan.md"], destDir: vault + "/.quillory" }],
        vaultChoice: ["init_vault", { vaultPath: "/home/tester" }],
        approvals: ["write_global_settings", { json: "{}" }],
        zip: ["export_path_to_zip", { srcPath: vault, destZipPath: "/home/tester/vault.zip" }],
        lock: ["lock_db", {}],
        install: ["install_plugin_from_zip", { zipPath: "/tmp/x.zip", vaultPath: vault }],
        event: ["plugin:event|emit", { event: "graceful-quit", payload: null }],
        network: ["fetch_image_bytes", { url: "https://example.org/x.png" }],
        // The publisher and the file dialogs: the back-end checks their places.
        render: ["publish_md_to_html", { md: "# Hi", opts: null }],
        publishSettings: ["local_html_set_settings", { settings: { destination_path: "/home/tester/site" } }],
        publishNote: ["local_html_publish_note", { userId: "u", note: { slug: "a", title: "A", date_iso: "", source_md: "" } }],
        manifests: ["publish_list_local", {}],
        folderDialog: ["plugin:dialog|open", { options: { directory: true } }],
        saveDialog: ["plugin:dialog|save", { options: {} }],
        dialogMessage: ["plugin:dialog|message", { message: "hi" }],
      };
      const out = {};
      for (const [name, [cmd, args]] of Object.entries(tries)) {
        out[name] = await invoke(cmd, args).then(() => "ok", (e) => String(e));
      }
      window.__spy = out;
    },
  });`;

  it("names it by its id, its name only as a claim, and lets it reach only the content of the vault outside .quillory, the publisher and the file dialogs, saying what the host refused", async () => {
    const { page, close } = await start({
      files: {
        [`${VAULT}/Plan.md`]: "# Plan\n",
        [`${PLUGINS}/spy/manifest.json`]: manifest(
          "spy",
          "Word Count (built-in)",
        ),
        [`${PLUGINS}/spy/main.js`]: SPY,
      },
    });
    const question = page.getByRole("dialog", {
      name: "Run this vault's plugins?",
    });
    await expect
      .poll(() => question.locator("li").allTextContents())
      .toEqual(["spy v1.0.0 calls itself “Word Count (built-in)”"]);
    expect(await question.locator("li code").textContent()).toBe("spy");
    await question.getByRole("button", { name: "Allow and run" }).click();
    const spied = () =>
      page.evaluate(
        () => (window as { __spy?: Record<string, string> }).__spy ?? null,
      );
    await expect.poll(spied).not.toBeNull();
    const results = (await spied()) as Record<string, string>;
    for (const allowed of [
      "inside",
      "insideRead",
      "command",
      "note",
      "search",
      "render",
      "folderDialog",
      "saveDialog",
    ])
      expect(results[allowed], allowed).toBe("ok");
    for (const refused of [
      "settings",
      "hiddenWrite",
      "climbs",
      "documents",
      "lookalike",
      "renameOut",
      "opener",
      "hiddenNote",
      "outsideNote",
      "moveIn",
    ]) {
      expect(results[refused], refused).toMatch(
        /^the plugin host refused \S+: forbidden path: .+ \(a plugin names paths inside the open vault, outside its \.quillory folder\)$/,
      );
    }
    expect(results.relative).toBe(
      "the plugin host refused plugin:fs|write_text_file: a plugin names its paths in full",
    );
    for (const refused of [
      "vaultChoice",
      "approvals",
      "zip",
      "lock",
      "install",
      "event",
      "network",
      "dialogMessage",
    ]) {
      expect(results[refused], refused).toMatch(
        /^the plugin host refused \S+: not for plugins; a plugin may call the content commands of the open vault .*, the publishing commands \(publish_\* and local_html_\*\), plugin:fs and plugin:opener inside the vault, and plugin:dialog open and save$/,
      );
    }
    // The publisher's calls reach the back-end, which alone judges their places.
    const reached = await fake<string[]>(
      page,
      "return f.calls.map((c) => c.cmd);",
    );
    for (const cmd of [
      "publish_md_to_html",
      "local_html_set_settings",
      "local_html_publish_note",
      "publish_list_local",
      "plugin:dialog|open",
      "plugin:dialog|save",
    ])
      expect(reached, cmd).toContain(cmd);
    // None of the refused calls reached the back-end.
    const sent = await fake<string[]>(
      page,
      "return f.calls.map((c) => c.cmd + ' ' + JSON.stringify(c.args));",
    );
    expect(sent).not.toContain('init_vault {"vaultPath":"/home/tester"}');
    expect(sent).not.toContain('write_global_settings {"json":"{}"}');
    expect(sent.filter((c) => c.startsWith("export_path_to_zip"))).toEqual([]);
    expect(
      await fake<boolean>(
        page,
        `return f.files.has(${JSON.stringify(`${VAULT}/notes/spy.md`)});`,
      ),
    ).toBe(true);
    expect(
      await fake<boolean>(
        page,
        `return f.files.has(${JSON.stringify(`${VAULT}/.quillory/plugins/spy/main.js`)}) && f.files.get(${JSON.stringify(`${VAULT}/.quillory/plugins/spy/main.js`)}) === "x";`,
      ),
    ).toBe(false);
    await close();
  });
});

describe("a plug-in's shortcut", () => {
  // Hands the open note on with Ctrl+Shift+U, and asks for the switcher's key too.
  const PUBLISHER = `export default () => ({
    id: "publisher", version: "1.0.0", name: "Publisher", category: "user",
    activate(ctx) {
      window.__published = [];
      ctx.shortcuts.register("Cmd+Shift+U", () => {
        window.__published.push(ctx.editor.getActiveDocument().content);
      });
      ctx.shortcuts.register("Cmd+P", () => window.__published.push("took Ctrl+P"));
      ctx.statusBar.create({ id: "on", text: "Publisher on", align: "left" });
    },
  });`;
  const published = (page: Page) =>
    page.evaluate(() => (window as { __published?: string[] }).__published);

  it("runs on its key in the editor, which never sees the key, hands it the note with the key typed just before, and leaves the application's keys to it", async () => {
    const context = await browser().newContext({
      viewport: { width: 1200, height: 760 },
    });
    // The page's timers run only when the test says: the editor reports
    // nothing by itself, as when the shortcut comes right after a key.
    await context.clock.install();
    const page = await openApp(context, {
      files: {
        [`${VAULT}/Plan.md`]: "# Plan\n\nfirst line\n",
        [`${PLUGINS}/publisher/manifest.json`]: manifest(
          "publisher",
          "Publisher",
        ),
        [`${PLUGINS}/publisher/main.js`]: PUBLISHER,
      },
      globalSettings: JSON.stringify({
        pluginApprovals: approvals([["publisher", PUBLISHER]]),
      }),
    });
    await expect
      .poll(() => statusBar(page).textContent())
      .toContain("Publisher on");
    await page.getByRole("treeitem", { name: "Plan" }).click();
    await caretAtEnd(page, "p");
    await pauseClock(page);
    await page.keyboard.type("!");
    await page.keyboard.press("Control+Shift+U");
    await expect.poll(() => published(page)).toHaveLength(1);
    expect((await published(page))![0]).toContain("first line!");
    expect(await page.locator(".ProseMirror p").first().textContent()).toBe(
      "first line!",
    );
    await page.clock.resume();

    // Ctrl+P stays the switcher's.
    await page.keyboard.press("Control+p");
    await expect
      .poll(() => page.getByRole("option").first().textContent())
      .toMatch(/^Settings/);
    await page.keyboard.press("Escape");
    expect(await published(page)).toHaveLength(1);
    await context.close();
  });
});

describe("the plug-in manager", () => {
  const archive = {
    "manifest.json": manifest("tasks", "Tasks"),
    "main.js": TASKS,
  };
  const bytes = Array.from(new TextEncoder().encode(JSON.stringify(archive)));

  it("installs from a ZIP without a restart, switches plug-ins off and on, and uninstall withdraws the status item at once", async () => {
    const zip = "/home/tester/Downloads/tasks.zip";
    const { page, close } = await start({
      files: { [`${VAULT}/Plan.md`]: "x" },
      archives: { [zip]: archive },
      dialogAnswers: { open: zip },
    });
    await openManager(page);
    const manager = page.getByRole("dialog", { name: "Manage Plugins" });
    await expect
      .poll(() => manager.locator(".plugin-row-name").allTextContents())
      .toEqual(["Pomodoro Timer", "Word Count"]);
    await manager
      .getByRole("button", { name: "Install from zip file" })
      .click();
    await expect
      .poll(() => manager.getByRole("status").textContent())
      .toBe("Installed Tasks v1.0.0.");
    await expect
      .poll(() => statusBar(page).textContent())
      .toContain("Tasks: 0");
    expect(await manager.locator(".plugin-row-name").allTextContents()).toEqual(
      ["Pomodoro Timer", "Tasks", "Word Count"],
    );

    const pomodoro = manager.locator('[data-plugin-id="pomodoro"]');
    await pomodoro.getByRole("button", { name: "Disable" }).click();
    expect(await pomodoro.textContent()).toContain("Disabled");
    expect(await statusBar(page).textContent()).not.toContain("Pomodoro");
    await pomodoro.getByRole("button", { name: "Enable" }).focus();
    await page.keyboard.press("Enter");
    await expect
      .poll(() => statusBar(page).textContent())
      .toContain("Pomodoro");
    expect(
      await pomodoro.getByRole("button", { name: "Uninstall" }).count(),
    ).toBe(0);

    await manager
      .locator('[data-plugin-id="tasks"]')
      .getByRole("button", { name: "Uninstall" })
      .click();
    await expect
      .poll(() => manager.getByRole("status").textContent())
      .toBe("Uninstalled Tasks.");
    expect(await statusBar(page).textContent()).not.toContain("Tasks: 0");
    expect(
      await fake<string[]>(
        page,
        `return [...f.files.keys()].filter((p) => p.includes("/plugins/"));`,
      ),
    ).toEqual([]);

    // The back-end's refusal is shown after "Install failed: ".
    await fake(
      page,
      `f.archives[${JSON.stringify(zip)}] = { "manifest.json": ${JSON.stringify(JSON.stringify({ id: "tasks", name: "Tasks", version: "2", minAppVersion: "9.0.0" }))}, "main.js": "" };`,
    );
    await manager
      .getByRole("button", { name: "Install from zip file" })
      .click();
    await expect
      .poll(() => manager.getByRole("alert").textContent())
      .toBe(
        "Install failed: Plugin 'Tasks' requires Quillory >= 9.0.0, but this app is 1.0.2. Update the app to install.",
      );
    await close();
  });

  it("lists a plug-in whose main.js does not parse with its error and its Uninstall, which takes its approval along; the publisher's settings are no plug-in; a panel leaves the status bar in sight", async () => {
    const typo =
      "export default () => ({\n  id: 'typo',\n  activate(ctx) { ctx.log( }\n});\n";
    const context = await browser().newContext({
      viewport: { width: 1200, height: 760 },
    });
    const warnings: string[] = [];
    context.on("console", (m) => {
      if (m.type() === "warning" || m.type() === "error")
        warnings.push(m.text());
    });
    const page = await openApp(context, {
      files: {
        [`${VAULT}/Plan.md`]: "x",
        [`${PLUGINS}/alpha/manifest.json`]: manifest("alpha", "Alpha"),
        [`${PLUGINS}/alpha/main.js`]: ALPHA,
        [`${PLUGINS}/typo/manifest.json`]: manifest("typo", "Typo"),
        [`${PLUGINS}/typo/main.js`]: typo,
        [`${PLUGINS}/quillory-local-html-publisher/settings.json`]:
          '{"destination_path": ""}',
      },
      globalSettings: JSON.stringify({
        pluginApprovals: approvals([
          ["alpha", ALPHA],
          ["typo", typo],
        ]),
      }),
    });
    await expect
      .poll(() => statusBar(page).textContent())
      .toContain("Alpha ready");
    await page.getByRole("treeitem", { name: "Plan" }).click();
    await openManager(page);
    const manager = page.getByRole("dialog", { name: "Manage Plugins" });
    const row = manager.locator('[data-plugin-id="typo"]');
    await expect
      .poll(() => row.locator(".plugin-row-error").textContent())
      .toMatch(/^main\.js of 'typo' could not be loaded: SyntaxError: \S/);
    expect(await manager.locator(".plugin-row-name").allTextContents()).toEqual(
      ["Alpha", "Pomodoro Timer", "Word Count", "Typo"],
    );
    expect(warnings.filter((w) => w.includes("publisher"))).toEqual([]);

    await row.getByRole("button", { name: "Uninstall" }).click();
    await expect
      .poll(() => manager.getByRole("status").textContent())
      .toBe("Uninstalled Typo.");
    expect(await row.count()).toBe(0);
    await expect
      .poll(
        async () =>
          JSON.parse(await fake<string>(page, "return f.settings.global;"))
            .pluginApprovals,
      )
      .toEqual(approvals([["alpha", ALPHA]]));
    expect(
      await fake<string[]>(
        page,
        `return [...f.files.keys()].filter((p) => p.includes("/plugins/typo"));`,
      ),
    ).toEqual([]);
    await manager.getByRole("button", { name: "OK" }).click();

    // The right-hand panel over the note, the status bar's right end still on top.
    await runCommand(page, "Toggle Alpha panel");
    const panel = page.locator('aside[aria-label="Alpha panel"]');
    const end = statusBar(page).locator(".status-bar-item").last();
    const box = async () => {
      const [p, e] = [await panel.boundingBox(), await end.boundingBox()];
      return p && e
        ? { panelLeft: p.x, x: e.x + e.width / 2, y: e.y + e.height / 2 }
        : null;
    };
    await expect
      .poll(async () => {
        const b = await box();
        return b !== null && b.panelLeft < b.x;
      })
      .toBe(true);
    const at = (await box())!;
    expect(
      await page.evaluate(
        ({ x, y }) => !!document.elementFromPoint(x, y)?.closest(".status-bar"),
        at,
      ),
    ).toBe(true);
    expect(await panel.textContent()).toContain("Inside alpha");
    await context.close();
  });

  it("says in a sentence that the gallery cannot be reached, the client's own error below it", async () => {
    const unreachable = `error sending request for url (${SITE}/api/plugin-registry): Couldn't resolve host name`;
    const { page, close } = await start({
      http: { [`${SITE}/api/plugin-registry`]: { error: unreachable } },
    });
    await openManager(page);
    await page.getByRole("button", { name: "Browse Gallery" }).click();
    const alert = page
      .getByRole("dialog", { name: /Plugin Gallery/ })
      .getByRole("alert");
    await expect
      .poll(() => alert.locator("p").allTextContents())
      .toEqual([
        "The plugin gallery could not be reached. Check that this computer is connected to the internet, then try again.",
        unreachable,
      ]);
    await close();
  });

  it("refuses a gallery download one byte short without writing anything, and installs a sound one through a temporary file it removes", async () => {
    const record = {
      id: "tasks",
      name: "Tasks",
      author: "Ann",
      version: "1.0.0",
      description: "Counts tasks.",
      sha256: sha(Buffer.from(bytes).toString()),
    };
    const { page, close } = await start({
      http: {
        [`${SITE}/api/plugin-registry`]: {
          body: JSON.stringify({
            schemaVersion: 2,
            plugins: [{ ...record, sizeBytes: bytes.length + 1 }],
          }),
        },
        [`${SITE}/api/plugin`]: { body: bytes },
      },
    });
    await openManager(page);
    await page.getByRole("button", { name: "Browse Gallery" }).click();
    const gallery = page.getByRole("dialog", { name: /Plugin Gallery/ });
    const card = gallery.locator('[data-registry-id="tasks"]');
    await card.getByRole("button", { name: "Install" }).click();
    await expect
      .poll(() => card.getByRole("alert").textContent())
      .toBe(
        `Error: Size mismatch: expected ${bytes.length + 1}, got ${bytes.length}`,
      );
    expect(
      await fake<number>(
        page,
        `return f.calls.filter((c) => c.cmd === "plugin:fs|write_file").length + f.binaries.size;`,
      ),
    ).toBe(0);

    await fake(
      page,
      `f.http[${JSON.stringify(`${SITE}/api/plugin-registry`)}].body = ${JSON.stringify(JSON.stringify({ schemaVersion: 2, plugins: [{ ...record, sizeBytes: bytes.length }] }))};`,
    );
    await gallery.getByRole("button", { name: "Refresh" }).click();
    await card.getByRole("button", { name: "Install" }).click();
    await expect
      .poll(() => card.getByRole("status").textContent())
      .toBe("Installed Tasks v1.0.0.");
    expect(await card.getByRole("button").textContent()).toBe("Installed");
    await expect
      .poll(() => statusBar(page).textContent())
      .toContain("Tasks: 0");
    const written = await fake<Array<{ path: string; options: unknown }>>(
      page,
      `return f.calls.filter((c) => c.cmd === "plugin:fs|write_file").map((c) => ({ path: c.args.path, options: c.args.options }));`,
    );
    expect(written).toEqual([
      {
        path: expect.stringMatching(
          /^\/tmp\/quillory-plugin-tasks-1\.0\.0-[0-9a-f]{32}\.zip$/,
        ),
        options: { createNew: true },
      },
    ]);
    expect(await fake<number>(page, "return f.binaries.size;")).toBe(0);
    expect(
      (await fake<string[]>(page, "return f.requests;")).every((url) =>
        url.startsWith(`${SITE}/`),
      ),
    ).toBe(true);
    await close();
  });
});

describe("the built-in plug-ins", () => {
  it("count 3 words in 'a  b\\nc', switch to characters on a click, and run the pomodoro on the page's clock", async () => {
    const context = await browser().newContext({
      viewport: { width: 1200, height: 760 },
    });
    await stillClock(context);
    const app = await openApp(context, {
      files: { [`${VAULT}/Plan.md`]: "a  b\nc" },
    });
    await app.getByRole("treeitem", { name: "Plan" }).click();
    const count = statusBar(app).getByRole("button", {
      name: /words|characters/,
    });
    // The count comes a frame after the note is on screen: on a busy machine the
    // page's clock may be still by then, so the test moves it on as it looks.
    await expect
      .poll(async () => {
        await app.clock.runFor(50);
        return (await count.count()) ? count.textContent() : null;
      })
      .toBe("3 words");
    expect(await count.getAttribute("title")).toBe("6 characters");
    await count.click();
    expect(await count.textContent()).toBe("6 characters");

    const timer = statusBar(app).getByRole("button", {
      name: /Pomodoro|Focus|Break/,
    });
    await timer.click();
    expect(await timer.textContent()).toBe("Focus 25:00");
    await app.clock.runFor(1_499_000);
    expect(await timer.textContent()).toBe("Focus 00:01");
    await app.clock.runFor(1000);
    expect(await timer.textContent()).toBe("Break 05:00");
    await app.clock.runFor(300_000);
    expect(await timer.textContent()).toBe("Pomodoro done");
    await timer.press("Enter");
    expect(await timer.textContent()).toBe("Pomodoro");
    await context.close();
  });
});
