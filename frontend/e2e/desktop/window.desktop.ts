// The window stays the application's: what page script can reach through the URI
// schemes and the bridge, and where it can take the window.
import { createServer, type Server } from "node:http";
import { setTimeout as sleep } from "node:timers/promises";
import { afterAll, beforeAll, expect, it } from "vitest";
import { Key, ipcTool, sharedApp, type DesktopApp, type Home } from "./app";

const PASSPHRASE = "open sesame";
const PNG = [
  0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44,
  0x52,
];
const BLOB_HASH = "0123456789abcdef";
const BLOB = `_images/2025-01-01/${BLOB_HASH}.png`;
const LOCK_FIELD = "[data-testid=lock-screen] input";

// An encrypted database vault holding a note and a picture blob, and a plain picture
// left in its folder.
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
}

// What page script gets for each address: the bytes served, or nothing (a refusal,
// which carries no header that would let the page read it, fails the fetch).
function fetchAll(
  app: DesktopApp,
  urls: string[],
): Promise<Record<string, string>> {
  return app.run(
    `return (async () => {
      const out = {};
      for (const url of arguments[0]) {
        out[url] = await fetch(url, { cache: "no-store" }).then(
          async (r) => (r.ok ? (await r.arrayBuffer()).byteLength + " bytes" : "refused " + r.status),
          () => "refused",
        );
      }
      return out;
    })();`,
    urls,
  );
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

it("serves pictures only, nothing of .quillory, and nothing at all once the vault is locked", async () => {
  const { app } = desktop;
  await (await app.find(LOCK_FIELD)).type(`${PASSPHRASE}${Key.Enter}`);
  await app.waitForGone("[data-testid=lock-screen]");
  const vault = app.vault;
  const blob = `qly-img://localhost/${BLOB}`;
  const note = "qly-img://localhost/Secret.md";
  const plain = `asset://localhost/${encodeURIComponent(`${vault}/Plain.png`)}`;
  const settings = `asset://localhost/${encodeURIComponent(`${vault}/.quillory/settings.json`)}`;
  const settingsByImage = "qly-img://localhost/.quillory/settings.json";

  expect(
    await fetchAll(app, [blob, note, plain, settings, settingsByImage]),
  ).toEqual({
    [blob]: `${PNG.length} bytes`,
    [note]: "refused",
    [plain]: `${PNG.length} bytes`,
    [settings]: "refused",
    [settingsByImage]: "refused",
  });

  await app.press(Key.Control, Key.Shift, "L");
  await app.find(LOCK_FIELD);
  expect(await fetchAll(app, [blob, note, plain])).toEqual({
    [blob]: "refused",
    [note]: "refused",
    [plain]: "refused",
  });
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
  await sleep(1500);
  expect(hits).toEqual([]);
  expect(await app.run<string>("return location.href;")).toBe(start);
  expect(
    await app.run<boolean>(
      "return window.__opened === null && typeof window.__QUILLORY__.invoke === 'function';",
    ),
  ).toBe(true);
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
      const script = 'parent.postMessage("ran " + typeof window.__QUILLORY__ + " " + typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillory), "*");';
      const blob = document.createElement("iframe");
      blob.src = URL.createObjectURL(new Blob(["<script>" + script + "</" + "script>"], { type: "text/html" }));
      const srcdoc = document.createElement("iframe");
      srcdoc.srcdoc = "<script>" + script + "</" + "script>";
      const blank = document.createElement("iframe");
      document.body.append(blob, srcdoc, blank);
      await new Promise((resolve) => setTimeout(resolve, 1000));
      return {
        framed: window.__framed,
        blankClient: typeof blank.contentWindow.__QUILLORY__,
        fromBlankFrame: await call(blank.contentWindow, {}),
        withoutToken: await call(window, {}),
        withAGuess: await call(window, { "X-Quillory-Bridge": "guess" }),
        messageHandler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillory),
        client: await window.__QUILLORY__.invoke("get_lock_status").then((s) => s.is_locked),
      };
    })();`,
  );
  const refused = "403 the bridge answers the application's own page only";
  expect(seen).toEqual({
    framed: [],
    blankClient: "undefined",
    fromBlankFrame: refused,
    withoutToken: refused,
    withAGuess: refused,
    messageHandler: "undefined",
    client: true,
  });
});

it("carries byte arrays as bytes, a typed array and a long list of numbers alike", async () => {
  const { app } = desktop;
  // The vault is locked by now: the calls are read whole and refused for the lock.
  const answers = await app.run<string[]>(
    `return Promise.all([new Uint8Array(4096), Array.from({ length: 300 }, (_, i) => i % 256)].map((bytes) =>
      window.__QUILLORY__.invoke("write_file_bytes", { filePath: arguments[0], bytes }).then(() => "written", (e) => String(e))));`,
    `${app.vault}/Bytes.bin`,
  );
  expect(answers).toEqual(["Vault is locked", "Vault is locked"]);
  expect(app.running).toBe(true);
});

it("hands a long answer over once, to the page's own client only", async () => {
  const { app } = desktop;
  const long = Uint8Array.from({ length: 300_000 }, (_, i) => (i * 7) & 255);
  app.home.write("Documents/Long.bin", long);
  // Page script can learn a long answer's ticket (the client reads it from the
  // response headers) and tries it at once, before the client takes the answer.
  const seen = await app.run<Record<string, unknown>>(
    `return (async () => {
      const handler = window.webkit.messageHandlers.quilloryAnswer;
      const attempt = (message) => handler.postMessage(message).then(() => "handed over", (e) => "refused: " + e.message);
      const attempts = [];
      const get = Headers.prototype.get;
      Headers.prototype.get = function (name) {
        const value = get.call(this, name);
        if (value && name === "X-Quillory-Answer") {
          attempts.push(attempt({ ticket: value }), attempt({ token: "guess", ticket: value }), attempt(value));
        }
        return value;
      };
      const name = "\u00e9\u65e5".repeat(40000);
      let greeting, bytes;
      try {
        greeting = await window.__QUILLORY__.invoke("greet", { name });
        bytes = await window.__QUILLORY__.invoke("plugin:fs|read_file", { path: arguments[0] });
      } finally {
        Headers.prototype.get = get;
      }
      return {
        greeted: greeting === "Hello, " + name + "! You've been greeted from the back-end!",
        bytes: [Array.isArray(bytes), bytes.length, bytes[1], bytes[299999]],
        attempts: await Promise.all(attempts),
        unknown: await attempt({ ticket: "no such ticket" }),
        small: await window.__QUILLORY__.invoke("greet", { name: "you" }),
      };
    })();`,
    `${app.home.root}/Documents/Long.bin`,
  );
  const refused = "refused: the bridge answers the application's own page only";
  expect(seen).toEqual({
    greeted: true,
    bytes: [true, long.length, 7, long[299999]],
    attempts: Array(6).fill(refused),
    unknown: refused,
    small: "Hello, you! You've been greeted from the back-end!",
  });
});
