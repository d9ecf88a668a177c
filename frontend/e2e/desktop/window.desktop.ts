// The window stays the application's: what page script, and an approved plug-in
// running in the page, can reach through the URI schemes and the bridge, and where
// they can take the window. The back-end and the shell are the gate: the page holds
// no handle on the bridge, never sees its token, and every file call is checked in
// the shell against the open vault, the lock included.
import { readFileSync, symlinkSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { afterAll, beforeAll, expect, it } from "vitest";
import {
  Key,
  TREE_ROW,
  approvedProbePlugin,
  fetchFromPage,
  ipcTool,
  nothingHappensFor,
  sharedApp,
  type DesktopApp,
  type Home,
  type PluginAnswer,
} from "./app";
import { stretch } from "../deadline";
import { FETCH_OPTION_NAMES } from "../../src/platform/bridgeClient";

const PASSPHRASE = "open sesame";
const PNG = [
  0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44,
  0x52,
];
const BLOB_HASH = "0123456789abcdef";
const BLOB = `_images/2025-01-01/${BLOB_HASH}.png`;
const LOCK_FIELD = "[data-testid=lock-screen] input";

// A file a long answer carries, left in the vault's folder.
const LONG = Uint8Array.from({ length: 300_000 }, (_, i) => (i * 7) & 255);

// An encrypted database vault holding a note and a picture blob, a plain picture and
// the plain copy of the note left in its folder, a link from the folder into the
// vault's own one, a long file, and an approved plug-in.
async function encryptedVault(home: Home): Promise<void> {
  home.write("Documents/Quillory/Plain.png", Uint8Array.from(PNG));
  const made = await ipcTool(home, [
    {
      cmd: "write_file",
      args: { filePath: home.vaultPath("Secret.md"), text: "Dear diary" },
    },
    { cmd: "migrate_fs_to_db", args: { passphrase: PASSPHRASE, force: false } },
    {
      cmd: "write_vault_settings",
      args: {
        vaultPath: home.vault,
        json: JSON.stringify({
          storageBackend: "libsql",
          encryptionEnabled: true,
        }),
      },
    },
  ]);
  // The database vault is chosen at start-up: the picture goes in from a second run.
  const filled = await ipcTool(home, [
    { cmd: "unlock_db", args: { passphrase: PASSPHRASE } },
    {
      cmd: "write_image_blob",
      args: {
        hash: BLOB_HASH,
        filePath: home.vaultPath(BLOB),
        mime: "image/png",
        bytes: PNG,
      },
    },
  ]);
  for (const answer of [...made, ...filled])
    expect(answer).toHaveProperty("ok");
  home.write("Documents/Quillory/Long.bin", LONG);
  home.write("secret.txt", "not the vault's");
  symlinkSync(home.vaultPath(".quillory"), home.vaultPath("l"));
  approvedProbePlugin(home);
}

/** The probe plug-in's call (see approvedProbePlugin), from inside the page. */
const viaPlugin = (app: DesktopApp, cmd: string, args: object = {}) =>
  app.run<PluginAnswer>(
    "return window.__plugin(arguments[0], arguments[1]);",
    cmd,
    args,
  );

/** The probe plug-in's calls, each answered as "ok" or its refusal. */
/** The page's plug-in filter refusing `cmd` for a path outside what plug-ins reach. */
const hostRefused = (cmd: string, path: string) =>
  `the plugin host refused ${cmd}: forbidden path: ${path} (a plugin names paths inside the open vault, outside its .quillory folder)`;

async function pluginTries(
  app: DesktopApp,
  tries: Record<string, [string, object]>,
): Promise<Record<string, string>> {
  const out: Record<string, string> = {};
  for (const [name, [cmd, args]] of Object.entries(tries)) {
    const answer = await viaPlugin(app, cmd, args);
    out[name] = "ok" in answer ? "ok" : answer.err;
  }
  return out;
}

const desktop = sharedApp({ prepare: encryptedVault });

// Records every request that reaches it: nothing in the window may.
let server: Server;
let origin = "";
const hits: string[] = [];
beforeAll(async () => {
  server = createServer((req, res) => {
    hits.push(req.url ?? "");
    res.end("<p>elsewhere</p>");
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  origin =
    typeof address === "object" && address
      ? `http://127.0.0.1:${address.port}`
      : "";
});
// Connections the window kept open must not hold the server, and the suite, for a minute.
afterAll(
  () =>
    new Promise<void>((resolve) => {
      server.close(() => resolve());
      server.closeAllConnections();
    }),
);

it("leaves page script no handle on the bridge, and no getter on Object.prototype sees the token go by", async () => {
  const { app } = desktop;
  const field = await app.find(LOCK_FIELD);
  expect(
    await app.run<Record<string, string>>(
      `return { client: typeof window.__QUILLORY__, claim: typeof window.__QUILLORY_CLIENT__,
        events: typeof window.__QUILLORY_EVENTS__ };`,
    ),
  ).toEqual({ client: "undefined", claim: "undefined", events: "function" });
  await field.type(`${PASSPHRASE}${Key.Enter}`);
  await app.waitForGone("[data-testid=lock-screen]");
  await app.find(TREE_ROW, { text: "Secret" });
  await expect
    .poll(() => app.run<string>("return typeof window.__plugin;"))
    .toBe("function");

  // Page script puts a getter on Object.prototype for every member the engine may
  // read, and watches the page's own Headers for a long answer's ticket; then calls
  // of every kind go through the client: a short answer, a long one, bytes sent.
  const seen = await app.run<{
    caught: boolean;
    leaks: string[];
    tickets: string[];
    answers: unknown[];
  }>(
    `return (async () => {
      const leaks = [];
      const tickets = [];
      // A getter that reports any object the token is in, and a setter that keeps the
      // page's own assignments working, as a careful attacker's would.
      const watch = (name) => ({
        configurable: true,
        get() {
          const keys = Object.keys(this);
          if (keys.includes("X-Quillory-Bridge") || keys.includes("token") ||
              (keys.includes("method") && keys.includes("body")))
            leaks.push(String(name) + ": " + keys.join(","));
          return undefined;
        },
        set(value) {
          Object.defineProperty(this, name, { value, writable: true, enumerable: true, configurable: true });
        },
      });
      const names = arguments[0];
      for (const name of names) Object.defineProperty(Object.prototype, name, watch(name));
      Object.defineProperty(Object.prototype, Symbol.iterator, watch("Symbol.iterator"));
      const get = Headers.prototype.get;
      Headers.prototype.get = function (name) {
        const value = get.call(this, name);
        if (value && /answer/i.test(name)) tickets.push(value);
        return value;
      };
      const answers = [];
      let caught = [];
      try {
        // The same getters catch a plain options object: the watch works here.
        await fetch("/.bridge/painted", { method: "POST", body: "null",
          headers: { "X-Quillory-Bridge": "guess" } }).catch(() => {});
        caught = leaks.splice(0);
        for (const [cmd, args] of arguments[1]) {
          const answer = await window.__plugin(cmd, args);
          answers.push("ok" in answer ? (Array.isArray(answer.ok) ? answer.ok.length : answer.ok) : answer.err);
        }
      } finally {
        for (const name of names) delete Object.prototype[name];
        delete Object.prototype[Symbol.iterator];
        Headers.prototype.get = get;
      }
      return { caught: caught.length > 0, leaks, tickets, answers };
    })();`,
    FETCH_OPTION_NAMES,
    [
      ["read_file", { filePath: app.home.vaultPath("Secret.md") }],
      ["plugin:fs|read_file", { path: app.home.vaultPath("Long.bin") }],
      [
        "write_file_bytes",
        {
          filePath: app.home.vaultPath("Watched.bin"),
          bytes: Array.from({ length: 100 }, (_, i) => i),
        },
      ],
    ],
  );
  expect(seen).toEqual({
    caught: true,
    leaks: [],
    tickets: [],
    answers: ["Dear diary", LONG.length, true],
  });

  // The answer handler hands nothing over without the token.
  const attempts = await app.run<string[]>(
    `const handler = window.webkit.messageHandlers.quilloryAnswer;
    return Promise.all([{ ticket: "guess" }, { token: "guess", ticket: "guess" }, "guess"].map((m) =>
      handler.postMessage(m).then(() => "handed over", (e) => "refused: " + e.message)));`,
  );
  expect(attempts).toEqual(
    Array(3).fill(
      "refused: the bridge answers the application's own page only",
    ),
  );
});

it("lets an approved plug-in reach the content of the open vault only, every file call checked by the shell by where it leads", async () => {
  const { app } = desktop;
  const vault = app.vault;
  const settings = app.home.path(".config/Quillory/settings.json");
  const settingsBefore = readFileSync(settings, "utf8");
  const probeBefore = readFileSync(
    app.home.vaultPath(".quillory/plugins/probe/main.js"),
    "utf8",
  );
  const results = await pluginTries(app, {
    picture: ["plugin:fs|read_file", { path: `${vault}/Plain.png` }],
    note: ["read_file", { filePath: `${vault}/Secret.md` }],
    // Refused by the plug-in's own invoke, before the bridge.
    vaultChoice: ["init_vault", { vaultPath: app.home.root }],
    approvals: ["write_global_settings", { json: "{}" }],
    zip: [
      "export_path_to_zip",
      { srcPath: vault, destZipPath: app.home.path("vault.zip") },
    ],
    globalSettings: ["read_file", { filePath: settings }],
    globalSettingsFs: ["plugin:fs|read_text_file", { path: settings }],
    documents: ["plugin:fs|read_dir", { path: app.home.path("Documents") }],
    outside: [
      "plugin:fs|read_text_file",
      { path: app.home.path("secret.txt") },
    ],
    hidden: ["plugin:fs|read_dir", { path: `${vault}/.quillory` }],
    // Named inside the vault, so only the shell, following the link, refuses them.
    linkRead: [
      "plugin:fs|read_text_file",
      { path: `${vault}/l/settings.json` },
    ],
    linkList: ["plugin:fs|read_dir", { path: `${vault}/l` }],
    linkWrite: [
      "plugin:fs|write_text_file",
      { path: `${vault}/l/plugins/probe/main.js`, data: "x" },
    ],
    linkOpen: ["plugin:opener|open_path", { path: `${vault}/l/settings.json` }],
  });
  expect(results).toEqual({
    picture: "ok",
    note: "ok",
    vaultChoice: expect.stringMatching(
      /^the plugin host refused init_vault: not for plugins; /,
    ),
    approvals: expect.stringMatching(
      /^the plugin host refused write_global_settings: not for plugins; /,
    ),
    zip: expect.stringMatching(
      /^the plugin host refused export_path_to_zip: not for plugins; /,
    ),
    globalSettings: hostRefused("read_file", settings),
    globalSettingsFs: hostRefused("plugin:fs|read_text_file", settings),
    documents: hostRefused("plugin:fs|read_dir", app.home.path("Documents")),
    outside: hostRefused(
      "plugin:fs|read_text_file",
      app.home.path("secret.txt"),
    ),
    hidden: hostRefused("plugin:fs|read_dir", `${vault}/.quillory`),
    linkRead: `forbidden path: ${vault}/l/settings.json`,
    linkList: `forbidden path: ${vault}/l`,
    linkWrite: `forbidden path: ${vault}/l/plugins/probe/main.js`,
    linkOpen: expect.stringMatching(
      /^Not allowed to open path .*: forbidden path: /,
    ),
  });
  expect(readFileSync(settings, "utf8")).toBe(settingsBefore);
  expect(
    readFileSync(app.home.vaultPath(".quillory/plugins/probe/main.js"), "utf8"),
  ).toBe(probeBefore);

  // Byte arrays travel as bytes, a typed array and a long list of numbers alike.
  const list = Array.from({ length: 300 }, (_, i) => i % 256);
  for (const [name, bytes] of [
    ["Typed.bin", "new Uint8Array(4096).fill(9)"],
    ["Listed.bin", JSON.stringify(list)],
  ]) {
    const written = await app.run<PluginAnswer>(
      `return window.__plugin("write_file_bytes", { filePath: arguments[0], bytes: ${bytes} });`,
      `${vault}/${name}`,
    );
    expect(written).toEqual({ ok: true });
  }
  const back = await app.run<number[][]>(
    `return Promise.all(["Typed.bin", "Listed.bin"].map((name) =>
      window.__plugin("read_file_bytes", { filePath: arguments[0] + "/" + name }).then((a) => a.ok)));`,
    vault,
  );
  expect(back).toEqual([Array(4096).fill(9), list]);
});

it("serves pictures only, nothing of .quillory, and nothing at all once the vault is locked", async () => {
  const { app } = desktop;
  const vault = app.vault;
  const blob = `qly-img://localhost/${BLOB}`;
  const note = "qly-img://localhost/Secret.md";
  const plain = `asset://localhost/${encodeURIComponent(`${vault}/Plain.png`)}`;
  const settings = `asset://localhost/${encodeURIComponent(`${vault}/.quillory/settings.json`)}`;
  const settingsByImage = "qly-img://localhost/.quillory/settings.json";

  expect(
    await fetchFromPage(app, [blob, note, plain, settings, settingsByImage]),
  ).toEqual({
    [blob]: `${PNG.length} bytes`,
    [note]: "refused",
    [plain]: `${PNG.length} bytes`,
    [settings]: "refused",
    [settingsByImage]: "refused",
  });

  await app.press(Key.Control, Key.Shift, "L");
  await app.find(LOCK_FIELD);
  expect(await fetchFromPage(app, [blob, note, plain])).toEqual({
    [blob]: "refused",
    [note]: "refused",
    [plain]: "refused",
  });
});

it("answers no file call of a plug-in while the vault is locked", async () => {
  const { app } = desktop;
  const vault = app.vault;
  await app.find(LOCK_FIELD);
  const locked = "Vault is locked";
  expect(
    await pluginTries(app, {
      picture: ["plugin:fs|read_file", { path: `${vault}/Plain.png` }],
      plainNote: ["plugin:fs|read_text_file", { path: `${vault}/Secret.md` }],
      folder: ["plugin:fs|read_dir", { path: vault }],
      exists: ["plugin:fs|exists", { path: `${vault}/Plain.png` }],
      write: [
        "plugin:fs|write_text_file",
        { path: `${vault}/Locked.md`, data: "x" },
      ],
      open: ["plugin:opener|open_path", { path: `${vault}/Plain.png` }],
      note: ["read_file", { filePath: `${vault}/Secret.md` }],
      database: [
        "plugin:fs|read_file",
        { path: `${vault}/.quillory/quillory.db` },
      ],
    }),
  ).toEqual({
    picture: locked,
    plainNote: locked,
    folder: locked,
    exists: locked,
    write: locked,
    open: `Not allowed to open path ${vault}/Plain.png: ${locked}`,
    note: locked,
    database: hostRefused(
      "plugin:fs|read_file",
      `${vault}/.quillory/quillory.db`,
    ),
  });
  expect(app.home.read(app.home.vaultPath("Locked.md"))).toBeNull();
});

it("refuses every way page script has to take the window away from the application", async () => {
  const { app } = desktop;
  const start = await app.run<string>("return location.href;");
  await app.run(
    `const to = arguments[0];
    window.__opened = window.open(to + "/popup");
    setTimeout(() => { location.href = to + "/href"; }, 0);
    setTimeout(() => document.head.insertAdjacentHTML("beforeend", '<meta http-equiv="refresh" content="0;url=' + to + '/meta">'), 50);
    setTimeout(() => { const a = document.createElement("a"); a.href = to + "/link"; document.body.append(a); a.click(); }, 100);
    setTimeout(() => { const f = document.createElement("form"); f.method = "post"; f.action = to + "/form"; document.body.append(f); f.submit(); }, 150);`,
    origin,
  );
  await nothingHappensFor(1500);
  expect(hits).toEqual([]);
  expect(await app.run<string>("return location.href;")).toBe(start);
  expect(await app.run<boolean>("return window.__opened === null;")).toBe(true);
  await app.find(LOCK_FIELD);
});

it("answers no frame and no caller without the page's own client", async () => {
  const { app } = desktop;
  const seen = await app.run<Record<string, unknown>>(
    `return (async () => {
      const call = (win, headers) => win.fetch("/.bridge/invoke/get_lock_status", {
        method: "POST", body: "{}", headers: { "Content-Type": "application/json", ...headers } })
        .then(async (r) => r.status + " " + await r.text(), (e) => "failed: " + e.message);
      window.__framed = [];
      addEventListener("message", (e) => window.__framed.push(String(e.data)));
      const script = 'parent.postMessage("ran " + typeof window.__QUILLORY_CLIENT__ + " " + typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillory), "*");';
      const blob = document.createElement("iframe");
      blob.src = URL.createObjectURL(new Blob(["<script>" + script + "</" + "script>"], { type: "text/html" }));
      const srcdoc = document.createElement("iframe");
      srcdoc.srcdoc = "<script>" + script + "</" + "script>";
      const blank = document.createElement("iframe");
      document.body.append(blob, srcdoc, blank);
      // A bounded "nothing happened" check: the frames' scripts get a while to write.
      await new Promise((resolve) => setTimeout(resolve, arguments[0]));
      // A worker of the page's own: it has no client either.
      const worker = new Worker(URL.createObjectURL(new Blob([
        'fetch("quillory://localhost/.bridge/invoke/get_lock_status", ' +
        '{ method: "POST", body: "{}", headers: { "Content-Type": "application/json" } })' +
        '.then(async (r) => postMessage(r.status + " " + await r.text()), (e) => postMessage("failed: " + e.message));'],
        { type: "text/javascript" })));
      const fromWorker = await new Promise((resolve) => { worker.onmessage = (e) => resolve(e.data); });
      worker.terminate();
      return {
        framed: window.__framed,
        blankClient: typeof blank.contentWindow.__QUILLORY_CLIENT__,
        fromBlankFrame: await call(blank.contentWindow, {}),
        fromWorker,
        withoutToken: await call(window, {}),
        withAGuess: await call(window, { "X-Quillory-Bridge": "guess" }),
        messageHandler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillory),
      };
    })();`,
    stretch(1000),
  );
  const refused = "403 the bridge answers the application's own page only";
  expect(seen).toEqual({
    framed: [],
    blankClient: "undefined",
    fromBlankFrame: refused,
    fromWorker: expect.stringMatching(/^(403 the bridge answers|failed: )/),
    withoutToken: refused,
    withAGuess: refused,
    messageHandler: "undefined",
  });
});
