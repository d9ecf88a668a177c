// The real desktop application for end-to-end tests: `quillory --automation` started
// by WebKitWebDriver on a temporary home folder, driven through WebDriver, with the
// files it writes checked on disk.
//
// Needs a display (the suite starts Xvfb displays of its own, see displays.ts; the
// window benches run under xvfb-run) and a build of the application whose embedded
// front-end is the current `dist/`.

import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { createHash } from "node:crypto";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { setTimeout as sleep } from "node:timers/promises";
import { dirname, isAbsolute, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { afterAll, afterEach, beforeAll } from "vitest";
import {
  Deadline,
  baseWaitMs,
  stretch,
  withoutWaitDeadlines,
} from "../deadline";
import { whenTestOverruns } from "../test-deadlines";
import { Element, Key, Session } from "./webdriver";
import { KEYSYM, Keyboard, Windows } from "./x11";
import { DataSource, screenPoint } from "./x11-transfer";

export { Key } from "./webdriver";
export type { Element } from "./webdriver";

export const REPO = fileURLToPath(new URL("../../../", import.meta.url));
const BUILD = process.env.QUILLORY_BUILD ?? join(REPO, "build");
export const APP_BINARY = join(BUILD, "backend/src/shell/quillory");
export const IPC_TOOL = join(BUILD, "backend/src/app/quillory-ipc");
export const ARTIFACTS = join(REPO, "test-artifacts/desktop");
/** The default vault of a fresh home, relative to it. */
export const VAULT_IN_HOME = "Documents/Quillory";

// One wait's deadline on a free machine; every wait stretches it by the slow factor.
const DEFAULT_TIMEOUT_MS = baseWaitMs("desktop");
/** The title of the application's window. */
export const WINDOW_TITLE = "Quillory";

/** A row of the sidebar's tree: a folder, or a note named without its extension. */
export const TREE_ROW = '[role="treeitem"]';

/** The open note's editor: the editable area of the rich editor, the plain text view or the code view. */
export const NOTE_EDITOR =
  '[data-testid="editor-area"] [contenteditable="true"]';

/**
 * Polls `probe` until it answers something other than undefined, null or false. It
 * gives up `timeoutMs` after the start on a free machine, stretched by the slow factor
 * as it goes.
 */
export async function waitUntil<T>(
  probe: () => T | Promise<T>,
  what: string,
  timeoutMs = DEFAULT_TIMEOUT_MS,
): Promise<NonNullable<Exclude<T, false>>> {
  const deadline = new Deadline(timeoutMs);
  try {
    return await poll(probe, deadline, () => {
      throw new Error(deadline.timedOut(what));
    });
  } finally {
    deadline.ended("desktop", what);
  }
}

// Asks `probe` (resting as `Deadline.pollMs` says) until it answers something other
// than undefined, null or false, or else until `deadline` passes, then answers what
// `late` gives.
async function poll<T, L>(
  probe: () => T | Promise<T>,
  deadline: Deadline,
  late: () => L,
): Promise<NonNullable<Exclude<T, false>> | L> {
  for (;;) {
    const value = await probe();
    if (value !== undefined && value !== null && value !== false)
      return value as NonNullable<Exclude<T, false>>;
    if (deadline.passed()) return late();
    await sleep(deadline.pollMs);
  }
}

/**
 * Answers whether `probe` holds within `timeoutMs` (stretched, as in `waitUntil`),
 * for a step that is tried again when it did not take.
 */
export const holdsWithin = async (
  probe: () => boolean | Promise<boolean>,
  timeoutMs: number,
): Promise<boolean> => poll(probe, new Deadline(timeoutMs), () => false);

/**
 * The moment of a bounded "nothing happened" check, for what has no event of its
 * own to wait for: `ms` (stretched by the slow factor) for the thing that must not
 * happen, which the caller then finds not done.
 */
export const nothingHappensFor = (ms: number): Promise<void> =>
  sleep(stretch(ms));

/** A temporary home folder with its XDG folders, the only folders the application sees. */
export class Home {
  readonly root: string;

  constructor(root?: string) {
    this.root = root ?? mkdtempSync(join(tmpdir(), "quillory-desktop-"));
    for (const dir of [
      ".config",
      ".local/share",
      ".local/state",
      ".cache",
      "tmp",
    ])
      mkdirSync(join(this.root, dir), { recursive: true });
    mkdirSync(join(this.root, "runtime"), { recursive: true, mode: 0o700 });
  }

  /** The default vault folder. */
  get vault(): string {
    return join(this.root, VAULT_IN_HOME);
  }

  /** A path under the home folder. */
  path(relative: string): string {
    return join(this.root, relative);
  }

  /** A path in the default vault (an absolute path is kept). */
  vaultPath(relative: string): string {
    return isAbsolute(relative) ? relative : join(this.vault, relative);
  }

  write(relative: string, content: string | Uint8Array): void {
    const path = this.path(relative);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, content);
  }

  /** The text of a file, or null when it does not exist. */
  read(path: string): string | null {
    const full = isAbsolute(path) ? path : this.path(path);
    return existsSync(full) ? readFileSync(full, "utf8") : null;
  }

  /** The application's global settings (~/.config/Quillory/settings.json), or null. */
  globalSettings(): Record<string, unknown> | null {
    const text = this.read(".config/Quillory/settings.json");
    return text === null ? null : JSON.parse(text);
  }

  /** The environment the application and the command tool run with. */
  env(): Record<string, string> {
    return {
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      LANG: "C.UTF-8",
      HOME: this.root,
      XDG_CONFIG_HOME: this.path(".config"),
      XDG_DATA_HOME: this.path(".local/share"),
      XDG_STATE_HOME: this.path(".local/state"),
      XDG_CACHE_HOME: this.path(".cache"),
      XDG_RUNTIME_DIR: this.path("runtime"),
      // A temporary folder of its own, where a test can see what the application leaves.
      TMPDIR: this.path("tmp"),
    };
  }

  remove(): void {
    rmSync(this.root, { recursive: true, force: true, maxRetries: 5 });
  }
}

/**
 * Runs requests through the headless command tool on `home`, one process for all of
 * them, and answers their replies in order ({"ok": value} or {"err": message}).
 * Use it to prepare a vault the way only the back-end can (a database vault, say).
 * `places` are the folders outside the vault the tool may use, as its command line
 * names them.
 */
export async function ipcTool(
  home: Home,
  requests: { cmd: string; args?: Record<string, unknown> }[],
  places: string[] = [],
): Promise<unknown[]> {
  const child = spawn(
    IPC_TOOL,
    places.map((place) => `--place=${place}`),
    {
      env: home.env(),
      stdio: ["pipe", "pipe", "pipe"],
    },
  );
  let out = "";
  let err = "";
  child.stdout.on("data", (chunk) => (out += chunk));
  child.stderr.on("data", (chunk) => (err += chunk));
  const exited = new Promise<number | null>((resolve, reject) => {
    child.on("error", reject);
    child.on("close", resolve);
  });
  child.stdin.end(requests.map((r) => JSON.stringify(r)).join("\n") + "\n");
  const code = await exited;
  if (code !== 0)
    throw new Error(`quillory-ipc exited with ${code}: ${err.slice(-2000)}`);
  const answers = out
    .split("\n")
    .filter((line) => line.trim() !== "")
    .map((line) => JSON.parse(line) as Record<string, unknown>)
    .filter((answer) => !("event" in answer));
  if (answers.length !== requests.length)
    throw new Error(
      `quillory-ipc answered ${answers.length} of ${requests.length} requests: ${out}`,
    );
  return answers;
}

/** Moves the default vault of `home` into a plain database vault, as the settings' Storage tab does. */
export async function intoDatabaseVault(home: Home): Promise<void> {
  const answers = await ipcTool(home, [
    { cmd: "migrate_fs_to_db", args: { force: false } },
    {
      cmd: "write_vault_settings",
      args: { vaultPath: home.vault, json: '{"storageBackend":"libsql"}' },
    },
  ]);
  for (const answer of answers)
    if (!(answer && typeof answer === "object" && "ok" in answer))
      throw new Error(
        `making a database vault failed: ${JSON.stringify(answer)}`,
      );
}

/**
 * Settings → Storage, as a person does it: moves the open folder vault into a
 * database encrypted with `passphrase`, and waits for the dialog to say it is done.
 */
export async function intoEncryptedDatabase(
  app: DesktopApp,
  passphrase: string,
): Promise<void> {
  await app.press(Key.Control, ",");
  await app.click('[role="tab"][data-tab="Storage"]');
  await app.click('input[name="storageBackend"][value="libsql"]');
  await app.type('input[type="password"]', passphrase);
  // Asked twice: the second field shows once the first holds text.
  await app.type(
    'input[type="password"][placeholder="Type the passphrase again"]',
    passphrase,
  );
  await app.click(".settings-footer .dialog-btn", { text: "Save" });
  await app.find(".settings-flow", {
    text: "Database will be encrypted with your passphrase.",
  });
  await app.click(".settings-flow .dialog-btn", { text: "Yes" });
  await app.find(".settings-flow", {
    text: "Done: the vault is now kept in the database",
  });
}

/**
 * What page script gets for each address: the size of what was served, or nothing
 * (a refusal, which carries no header that would let the page read it, fails the
 * fetch).
 */
export function fetchFromPage(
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

/** What `window.__plugin(cmd, args)` answers: the command's value, or its rejection. */
export type PluginAnswer = { ok: unknown } | { err: string };

/**
 * Puts a plug-in into the home's vault and its approval into the global settings:
 * once the vault is open it runs, and hands its host API's `invoke` to the test as
 * `window.__plugin(cmd, args)`, answering a PluginAnswer. What a test does through
 * it, any approved plug-in can do from inside the page.
 */
export function approvedProbePlugin(home: Home): void {
  const main = `export default ({ invoke }) => ({
    id: "probe", version: "1.0.0", category: "user",
    activate() {
      window.__plugin = (cmd, args) => invoke(cmd, args).then((ok) => ({ ok }), (e) => ({ err: String(e) }));
    },
  });`;
  home.write(
    `${VAULT_IN_HOME}/.quillory/plugins/probe/manifest.json`,
    JSON.stringify({ id: "probe", name: "Probe", version: "1.0.0" }),
  );
  home.write(`${VAULT_IN_HOME}/.quillory/plugins/probe/main.js`, main);
  const sha = createHash("sha256").update(main).digest("hex");
  const settings = home.globalSettings() ?? {};
  home.write(
    ".config/Quillory/settings.json",
    JSON.stringify({
      ...settings,
      pluginApprovals: { [`probe@${sha}`]: "allowed" },
    }),
  );
}

/**
 * Blinds the page's plug-in filter to the command `cmd`, as a plug-in written to do
 * harm can, until the answered function restores it: only the shell and the back-end
 * are left to refuse a plug-in's call of it.
 */
export async function blindPluginFilter(
  app: DesktopApp,
  cmd: string,
): Promise<() => Promise<void>> {
  await app.run(
    `const cmd = arguments[0];
    const own = Object.prototype.hasOwnProperty;
    window.__unblind = () => {
      Object.prototype.hasOwnProperty = own;
      delete Object.prototype[cmd];
      delete window.__unblind;
    };
    Object.prototype.hasOwnProperty = function (key) { return key === cmd || own.call(this, key); };
    Object.defineProperty(Object.prototype, cmd, { value: [], configurable: true });`,
    cmd,
  );
  return () => app.run("window.__unblind();");
}

/** Writes a ZIP archive at `path` holding `files` (name -> text), as an archiver does. */
export function writeZip(path: string, files: Record<string, string>): void {
  execFileSync("python3", [
    "-c",
    `import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, text in json.loads(sys.argv[2]).items():
        z.writestr(name, text)`,
    path,
    JSON.stringify(files),
  ]);
}

export interface AppOptions {
  /** A home folder to start in (one a previous app left behind); a fresh one otherwise. */
  home?: Home;
  /** Files written into the home folder before the start, by path relative to it. */
  files?: Record<string, string | Uint8Array>;
  /** Files written into the default vault before the start, by path relative to it. */
  vault?: Record<string, string | Uint8Array>;
  /** Runs after the files are written and before the application starts. */
  prepare?: (home: Home) => void | Promise<void>;
  /** The application's command line; the automation switch by default. */
  args?: string[];
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() =>
        typeof address === "object" && address
          ? resolve(address.port)
          : reject(new Error("no port")),
      );
    });
  });
}

interface ProcessEntry {
  pid: number;
  ppid: number;
  name: string;
}

function processes(): ProcessEntry[] {
  const list: ProcessEntry[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat: string;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue;
    }
    // "pid (comm) state ppid ..."; comm may hold spaces, so split after the last ")".
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    list.push({
      pid: Number(entry),
      ppid: Number(fields[1]),
      name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")),
    });
  }
  return list;
}

// The process whose parent is `parent` and whose name is `name`, if any.
function childPid(parent: number, name: string): number | null {
  return (
    processes().find((p) => p.ppid === parent && p.name === name)?.pid ?? null
  );
}

// Every process below `root`: the web engine's web and network processes.
function descendants(root: number): number[] {
  const all = processes();
  const found: number[] = [];
  for (let frontier = [root]; frontier.length > 0;) {
    const next = all.filter((p) => frontier.includes(p.ppid)).map((p) => p.pid);
    found.push(...next);
    frontier = next;
  }
  return found;
}

// A process that ended meanwhile is no error.
function kill(pid: number): void {
  try {
    process.kill(pid, "SIGKILL");
  } catch {
    // already gone
  }
}

// A zombie counts as ended: the driver reaps its child only when it gets round to it.
export function isRunning(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return (
      stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z"
    );
  } catch {
    return false;
  }
}

// Whether the processes `pids` have all ended within `timeoutMs` (stretched).
const endedWithin = (pids: number[], timeoutMs: number): Promise<boolean> =>
  holdsWithin(() => pids.every((pid) => !isRunning(pid)), timeoutMs);

// The script of the built front-end: the app must embed this build, or the tests
// would check an older page than the one in dist/.
function builtEntryScript(): string | null {
  const index = join(REPO, "dist/index.html");
  if (!existsSync(index)) return null;
  return (
    /<script[^>]+src="([^"]+)"/.exec(readFileSync(index, "utf8"))?.[1] ?? null
  );
}

/** The home's environment with the test display. */
function displayEnv(home: Home): Record<string, string> {
  return {
    ...home.env(),
    DISPLAY: process.env.DISPLAY ?? "",
    ...(process.env.XAUTHORITY ? { XAUTHORITY: process.env.XAUTHORITY } : {}),
  };
}

/** The running application, its window driven through one WebDriver session. */
export class DesktopApp {
  private exited = false;
  // The web engine's processes, which outlive the application briefly and still
  // write into the home folder: noted while the application runs.
  private readonly helpers = new Set<number>();
  private windows: Windows | undefined;
  private clipboardOwner: DataSource | undefined;
  private keyboardOpen: Keyboard | undefined;

  private constructor(
    readonly home: Home,
    readonly session: Session,
    private readonly driver: ChildProcess,
    private readonly driverOutput: () => string,
    /** The application's process id. */
    readonly pid: number,
  ) {}

  /** Starts the application: prepares the home, starts a driver and opens its session. */
  static async start(options: AppOptions = {}): Promise<DesktopApp> {
    if (!existsSync(APP_BINARY))
      throw new Error(
        `${APP_BINARY} is missing: build the application first (./quillory.sh build)`,
      );
    if (!process.env.DISPLAY)
      throw new Error(
        "no display: run the desktop suite with npm run test:desktop, a bench under xvfb-run",
      );
    const home = options.home ?? new Home();
    for (const [path, content] of Object.entries(options.files ?? {}))
      home.write(path, content);
    for (const [path, content] of Object.entries(options.vault ?? {}))
      home.write(join(VAULT_IN_HOME, path), content);
    await options.prepare?.(home);

    const port = await freePort();
    const env = displayEnv(home);
    const driver = spawn(
      "WebKitWebDriver",
      [`--port=${port}`, "--host=127.0.0.1"],
      { env, stdio: ["ignore", "pipe", "pipe"] },
    );
    let output = "";
    const keep = (chunk: Buffer) =>
      (output = (output + chunk.toString()).slice(-20_000));
    driver.stdout?.on("data", keep);
    driver.stderr?.on("data", keep);
    const base = `http://127.0.0.1:${port}`;
    try {
      await waitUntil(
        () =>
          fetch(`${base}/status`).then(
            (r) => r.ok,
            () =>
              driver.exitCode === null
                ? false
                : Promise.reject(
                    new Error(`WebKitWebDriver exited: ${output}`),
                  ),
          ),
        "WebKitWebDriver to listen",
      );
      const session = await Session.create(base, {
        browserName: "Quillory",
        "webkitgtk:browserOptions": {
          binary: APP_BINARY,
          args: options.args ?? ["--automation"],
        },
      });
      const pid = await waitUntil(
        () => childPid(driver.pid!, "quillory"),
        "the application process",
      );
      const app = new DesktopApp(home, session, driver, () => output, pid);
      await app.checkEmbeddedBuild();
      app.noteHelpers();
      app.windows = await Windows.of(pid);
      return app;
    } catch (err) {
      const pid =
        driver.pid === undefined ? null : childPid(driver.pid, "quillory");
      const helpers = pid !== null && isRunning(pid) ? descendants(pid) : [];
      if (pid !== null) kill(pid);
      helpers.forEach(kill);
      driver.kill("SIGKILL");
      if (!options.home) {
        // The web engine's processes may still write into the home as they end; a
        // folder that cannot go must not hide why the start failed.
        await endedWithin(helpers, 5000);
        try {
          home.remove();
        } catch {
          // left in the temporary folder
        }
      }
      throw new Error(
        `starting the application failed: ${err instanceof Error ? err.message : err}\n${output.slice(-4000)}`,
      );
    }
  }

  private noteHelpers(): void {
    if (isRunning(this.pid))
      for (const pid of descendants(this.pid)) this.helpers.add(pid);
  }

  private async checkEmbeddedBuild(): Promise<void> {
    const expected = builtEntryScript();
    if (!expected) return;
    const loaded = await waitUntil(
      () =>
        this.session.execute<string | null>(
          "const s = document.querySelector('script[type=module][src]'); return s && s.getAttribute('src');",
        ),
      "the page's entry script",
    );
    if (loaded !== expected) {
      throw new Error(
        `the application embeds another front-end build (${loaded}) than dist/ (${expected}): rebuild it (cmake --build build)`,
      );
    }
  }

  get vault(): string {
    return this.home.vault;
  }

  /** Whether the application is still running. */
  get running(): boolean {
    return isRunning(this.pid);
  }

  /** Runs `body` in the page (a function body; arguments as `arguments[0]`, ...). */
  run<T>(body: string, ...args: unknown[]): Promise<T> {
    return this.session.execute<T>(body, ...args);
  }

  /**
   * The first element matching `css` (and holding `text` in its text, when given),
   * waited for.
   */
  find(
    css: string,
    options: { text?: string; timeoutMs?: number } = {},
  ): Promise<Element> {
    const what =
      options.text === undefined ? css : `${css} holding "${options.text}"`;
    return waitUntil(
      () => this.query(css, options.text),
      what,
      options.timeoutMs,
    );
  }

  /** Like `find`, without waiting: the element or null. */
  query(css: string, text?: string): Promise<Element | null> {
    if (text === undefined) return this.session.find(css);
    return this.run<Element | null>(
      "return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1])) ?? null;",
      css,
      text,
    );
  }

  /** Waits until nothing matches `css` (holding `text`, when given). */
  async waitForGone(
    css: string,
    options: { text?: string; timeoutMs?: number } = {},
  ): Promise<void> {
    // Asked in the page, with no element handed back: one that is on its way out
    // would go stale between finding it and answering.
    await waitUntil(
      () =>
        this.run<boolean>(
          "return ![...document.querySelectorAll(arguments[0])].some((e) => arguments[1] === null || e.textContent.includes(arguments[1]));",
          css,
          options.text ?? null,
        ),
      `${css} to go`,
      options.timeoutMs,
    );
  }

  /** The text contents of every element matching `css`, in document order. */
  texts(css: string): Promise<string[]> {
    return this.run(
      "return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());",
      css,
    );
  }

  async click(
    css: string,
    options: { text?: string; timeoutMs?: number } = {},
  ): Promise<void> {
    await (await this.find(css, options)).click();
  }

  /** Types into the element (keys as the user presses them; the caret goes to the end first). */
  async type(
    css: string,
    text: string,
    options: { timeoutMs?: number } = {},
  ): Promise<void> {
    await (await this.find(css, options)).type(text);
  }

  /** Waits for the open note's editor to show a text holding `shown` (as the page renders it). */
  async waitForNote(shown: string): Promise<void> {
    await waitUntil(
      () =>
        this.run<boolean>(
          "const e = document.querySelector(arguments[0]); return !!e && e.innerText.includes(arguments[1]);",
          NOTE_EDITOR,
          shown,
        ),
      `the note's editor to show "${shown}"`,
    );
  }

  /** Types at the end of the open note, as the user does after clicking below its text. */
  async typeInNote(text: string): Promise<void> {
    await this.caretToNoteEnd();
    await this.session.typeKeys(text);
  }

  /** Puts the caret at the end of the open note, where `keys` then types. */
  async caretToNoteEnd(): Promise<void> {
    // Found and focused in one step: the editor is remounted when its note moves.
    await waitUntil(
      () =>
        this.run<boolean>(
          `const e = document.querySelector(arguments[0]);
          if (!e) return false;
          e.focus();
          const range = document.createRange();
          range.selectNodeContents(e);
          range.collapse(false);
          getSelection().removeAllRanges();
          getSelection().addRange(range);
          return true;`,
          NOTE_EDITOR,
        ),
      "the note's editor",
    );
  }

  /** Gives the focus to the first element matching `css` and holding `text`, waited for. */
  async focus(css: string, text?: string): Promise<void> {
    await waitUntil(
      () =>
        this.run<boolean>(
          `const e = [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent.includes(arguments[1]));
          if (!e) return false;
          e.focus();
          return document.activeElement === e;`,
          css,
          text ?? null,
        ),
      text === undefined ? css : `${css} holding "${text}"`,
    );
  }

  /** Types into whatever has the focus (a field that just opened, say); Key codes allowed. */
  typeKeys(text: string): Promise<void> {
    return this.session.typeKeys(text);
  }

  /** Presses keys together: press(Key.Control, "p"). */
  press(...keys: string[]): Promise<void> {
    return this.session.press(...keys);
  }

  /** Waits until the file (relative to the vault, or absolute) holds `expected`, and answers its text. */
  waitForFile(
    path: string,
    expected: string | RegExp | ((text: string) => boolean),
    timeoutMs = DEFAULT_TIMEOUT_MS,
  ): Promise<string> {
    const full = this.home.vaultPath(path);
    const matches = (text: string) =>
      typeof expected === "string"
        ? text === expected
        : expected instanceof RegExp
          ? expected.test(text)
          : expected(text);
    return waitUntil(
      () => {
        const text = this.home.read(full);
        return text !== null && matches(text) ? text : null;
      },
      `${full} to hold ${typeof expected === "function" ? "the expected text" : JSON.stringify(String(expected))} (it holds ${JSON.stringify(this.home.read(full))})`,
      timeoutMs,
    );
  }

  /** A PNG of the window in test-artifacts/desktop/NAME.png; answers its path. */
  async screenshot(name: string): Promise<string> {
    // The driver waits for the next painted frame, which a still page never makes.
    await this.run(`let n = 0; const t = setInterval(() => {
      document.documentElement.style.setProperty("--webdriver-frame", String(n));
      if (++n > 40) clearInterval(t);
    }, 25);`);
    const png = await this.session.screenshot();
    mkdirSync(ARTIFACTS, { recursive: true });
    const path = join(ARTIFACTS, `${name.replace(/[^\w.-]+/g, "-")}.png`);
    writeFileSync(path, png);
    return path;
  }

  /** The application's debug log so far. */
  log(): string {
    return this.home.read(".config/Quillory/debug.log") ?? "";
  }

  /** Presses the window's close button: the application quits, or keeps the window while it asks. */
  async closeWindow(): Promise<void> {
    this.noteHelpers();
    await (await this.window()).close();
  }

  /** Types `text` on the window over X11, a key every `gapMs` ms, without waiting for the page to take them. */
  async keys(text: string, gapMs = 15): Promise<void> {
    await (await this.window()).typeInto(WINDOW_TITLE, text, gapMs);
  }

  /**
   * The display's keyboard (XTEST): keys arrive where the input focus is, as a
   * person's do, through the toolkit's whole road.
   */
  async keyboard(): Promise<Keyboard> {
    this.keyboardOpen ??= await Keyboard.open();
    return this.keyboardOpen;
  }

  /**
   * Presses Ctrl and a letter on the window itself, where the toolkit's own shortcuts
   * (Ctrl+Q, Ctrl+W) take it before the page does; `press` gives keys to the page only.
   */
  async controlKey(letter: string): Promise<void> {
    await (await this.window()).controlKey(letter);
  }

  /** A left click over X11 at the page point `x`, `y` (the window's origin is the page's). */
  async clickAt(x: number, y: number): Promise<void> {
    const windows = await this.window();
    const window = windows.titled(WINDOW_TITLE);
    if (window === undefined)
      throw new Error(`no window titled "${WINDOW_TITLE}"`);
    await windows.clickOn(window, x, y);
  }

  /**
   * Runs `work` while the page's process gets `runMs` of every `runMs + stopMs`
   * (it is stopped and let go on again), as on a machine busy elsewhere; the
   * window's own process runs on, and takes the display's keys and clicks. The
   * waits in `work` take however long the starved page takes: they have no
   * deadline of their own, the test's deadline bounds them.
   */
  async starved<T>(
    work: () => Promise<T>,
    { runMs = 5, stopMs = 400 } = {},
  ): Promise<T> {
    const below = new Set(descendants(this.pid));
    // The kernel keeps 15 characters of a process's name: "WebKitWebProces".
    const pages = processes()
      .filter((p) => below.has(p.pid) && p.name.startsWith("WebKitWebProc"))
      .map((p) => p.pid);
    if (pages.length === 0) throw new Error("no page process to starve");
    const signal = (name: NodeJS.Signals) => {
      for (const pid of pages)
        try {
          process.kill(pid, name);
        } catch {
          // ended meanwhile
        }
    };
    let working = true;
    const cycling = (async () => {
      while (working) {
        signal("SIGSTOP");
        await sleep(stopMs);
        signal("SIGCONT");
        await sleep(runMs);
      }
    })();
    try {
      return await withoutWaitDeadlines(work);
    } finally {
      working = false;
      await cycling;
      signal("SIGCONT");
    }
  }

  /** Presses a named key (KEYSYM.Return, KEYSYM.Escape), with Ctrl or Shift when asked, on the window over X11. */
  async keyOnWindow(
    keysym: number,
    control = false,
    shift = false,
  ): Promise<void> {
    const windows = await this.window();
    const window = windows.titled(WINDOW_TITLE);
    if (window === undefined)
      throw new Error(`no window titled "${WINDOW_TITLE}"`);
    await windows.pressOn(window, keysym, control, shift);
  }

  /**
   * The toolkit's dialog titled `title` once it is open, with a probe of whether it
   * has closed since; the caller disconnects `all`.
   */
  private async openedDialog(title: string) {
    const found = await waitUntil(async () => {
      const all = await Windows.of(this.pid);
      const dialog = all.titled(title);
      if (dialog !== undefined) return { all, dialog };
      all.disconnect();
      return null;
    }, `the file dialog "${title}" to open`);
    const closed = async () => {
      const still = await Windows.of(this.pid);
      const open = still.titled(title) === found.dialog;
      still.disconnect();
      return !open;
    };
    return { ...found, closed };
  }

  /**
   * Takes what the file dialog titled `title` proposes, as a user would who only
   * presses Enter; answers once it has closed. Throws if the dialog stays.
   */
  async acceptFileDialog(title: string): Promise<void> {
    const found = await this.openedDialog(title);
    try {
      // The dialog takes keys once it has built its fields, which shows nowhere
      // outside it: Enter is pressed again until it closes.
      await waitUntil(async () => {
        await found.all
          .pressOn(found.dialog, KEYSYM.Return)
          .catch(() => undefined);
        return holdsWithin(found.closed, 1000);
      }, `the file dialog "${title}" to close`);
    } finally {
      found.all.disconnect();
    }
  }

  /**
   * Answers the file dialog titled `title` (the toolkit's own window) as a user would
   * from the keyboard: `path` pasted over the location field (Ctrl+L) of an open dialog,
   * or over the name field of a save dialog, then Enter. Throws if the dialog stays.
   */
  async answerFileDialog(
    title: string,
    path: string,
    kind: "open" | "save",
  ): Promise<void> {
    const found = await this.openedDialog(title);
    const { closed } = found;
    const text = new TextEncoder().encode(path);
    try {
      // The dialog builds its fields after it is mapped: until then a paste reaches no
      // field and nobody asks for the clipboard. A field that completed the name midway
      // keeps the dialog open. Either way the whole answer is given again over all of
      // the field.
      for (let attempt = 0; attempt < 10; attempt++) {
        if (kind === "open")
          await found.all.pressOn(found.dialog, "l".charCodeAt(0), true);
        await found.all.pressOn(found.dialog, "a".charCodeAt(0), true);
        // Pasted in one piece: a field that completes names while keys arrive can
        // complete a name it was typed a moment before, and the path is no longer the one given.
        await this.copyToClipboard({
          UTF8_STRING: text,
          "text/plain;charset=utf-8": text,
        });
        const source = this.clipboardOwner!;
        await found.all.pressOn(found.dialog, "v".charCodeAt(0), true);
        if (!(await holdsWithin(() => source.served > 0, 2000))) continue;
        // The field may complete the name after the paste, appending the rest
        // selected, once it has listed the folder, which shows nowhere outside the
        // dialog: a moment for that, then Delete drops it.
        await sleep(stretch(300));
        await found.all.pressOn(found.dialog, KEYSYM.Delete);
        // The first Enter may only close the field's completion list.
        for (let enter = 0; enter < 2; enter++) {
          await found.all.pressOn(found.dialog, KEYSYM.Return);
          if (await holdsWithin(closed, 2000)) return;
        }
      }
      throw new Error(`the file dialog "${title}" did not take "${path}"`);
    } finally {
      found.all.disconnect();
    }
  }

  /**
   * Puts `contents` (MIME type -> bytes) on the system clipboard, as another program
   * that copied them does; they stay there until the next copy or the end of the app.
   */
  async copyToClipboard(contents: Record<string, Uint8Array>): Promise<void> {
    this.clipboardOwner?.close();
    this.clipboardOwner = await DataSource.open();
    await this.clipboardOwner.offerClipboard(contents);
  }

  /**
   * Makes "another program" the clipboard's owner that never hands anything over,
   * as a program that hangs does; it holds the clipboard until the next copy.
   */
  async holdClipboard(): Promise<DataSource> {
    this.clipboardOwner?.close();
    this.clipboardOwner = await DataSource.open();
    await this.clipboardOwner.holdClipboard();
    return this.clipboardOwner;
  }

  /**
   * Drags the files at `paths` from outside onto the window, as a file manager does,
   * and drops them at the page point `at` (CSS pixels from the top left of the view).
   * Answers whether the window took the drop.
   */
  async dropFiles(
    paths: string[],
    at: { x: number; y: number },
  ): Promise<boolean> {
    const source = await DataSource.open();
    try {
      // The toolkit's own leader window carries the process id too; the window that
      // shows the page is the one that takes drops.
      let target: number | undefined;
      for (const id of (await this.window()).ids)
        if (target === undefined && (await source.takesDrops(id))) target = id;
      if (target === undefined)
        throw new Error("no window of the application takes drops");
      const { rootX, rootY } = await screenPoint(target, at.x, at.y);
      return await source.dragFiles(
        target,
        rootX,
        rootY,
        paths.map((p) => pathToFileURL(p).href),
      );
    } finally {
      source.close();
    }
  }

  // Found at the start, so that a press takes one round trip to the display.
  private async window(): Promise<Windows> {
    this.windows ??= await Windows.of(this.pid);
    if (this.windows.count === 0)
      throw new Error("the application has no window");
    return this.windows;
  }

  /** Waits for the application to end and answers the exit code its log reports (null: none). */
  async waitForExit(timeoutMs = DEFAULT_TIMEOUT_MS): Promise<number | null> {
    await waitUntil(
      () => !isRunning(this.pid),
      "the application to exit",
      timeoutMs,
    );
    this.exited = true;
    const codes = [...this.log().matchAll(/exiting with code (-?\d+)/g)];
    return codes.length ? Number(codes[codes.length - 1][1]) : null;
  }

  /** Saves a screenshot, the application's log and the driver's output under test-artifacts/desktop/. */
  async capture(name: string): Promise<void> {
    mkdirSync(ARTIFACTS, { recursive: true });
    const base = join(ARTIFACTS, name.replace(/[^\w.-]+/g, "-"));
    writeFileSync(
      `${base}.log`,
      `${this.log()}\n--- driver ---\n${this.driverOutput()}`,
    );
    if (this.exited || !isRunning(this.pid)) return;
    await Promise.race([
      this.screenshot(name).catch(() => undefined),
      sleep(stretch(3000)),
    ]);
  }

  /** Ends the session, the application and the driver; the home folder goes too unless kept. */
  async stop(options: { keepHome?: boolean } = {}): Promise<void> {
    this.windows?.disconnect();
    this.keyboardOpen?.disconnect();
    this.clipboardOwner?.close();
    this.noteHelpers();
    if (!this.exited && isRunning(this.pid)) {
      await Promise.race([
        this.session.delete().catch(() => undefined),
        sleep(stretch(3000)),
      ]);
      if (isRunning(this.pid)) kill(this.pid);
    }
    this.exited = true;
    if (this.driver.exitCode === null) {
      const gone = new Promise((resolve) => this.driver.once("exit", resolve));
      this.driver.kill("SIGTERM");
      await Promise.race([gone, sleep(stretch(2000))]);
      if (this.driver.exitCode === null) this.driver.kill("SIGKILL");
    }
    const helpers = [...this.helpers];
    if (!(await endedWithin(helpers, 5000)))
      helpers.filter(isRunning).forEach(kill);
    if (!options.keepHome) this.home.remove();
  }
}

/**
 * The application started the way a user starts it: no driver, no automation
 * switch, its window found on the display and driven by X11 keys alone.
 */
export class PlainApp {
  private readonly exited: Promise<number | null>;
  private helpers = new Set<number>();

  private constructor(
    readonly home: Home,
    private readonly child: ChildProcess,
    private readonly output: () => string,
  ) {
    this.exited = new Promise((resolve) =>
      child.once("exit", (code) => resolve(code)),
    );
  }

  /** Starts the application on `home`, answering at once (its window is still to come). */
  static launch(home: Home): PlainApp {
    if (!process.env.DISPLAY)
      throw new Error(
        "no display: run the desktop suite with npm run test:desktop, a bench under xvfb-run",
      );
    const env = displayEnv(home);
    const child = spawn(APP_BINARY, [], {
      env,
      stdio: ["ignore", "pipe", "pipe"],
    });
    let output = "";
    const keep = (chunk: Buffer) =>
      (output = (output + chunk.toString()).slice(-20_000));
    child.stdout?.on("data", keep);
    child.stderr?.on("data", keep);
    return new PlainApp(home, child, () => output);
  }

  /** Starts the application on `home` and waits for its window. */
  static async start(home: Home): Promise<PlainApp> {
    const app = PlainApp.launch(home);
    try {
      (await app.window()).disconnect();
    } catch (err) {
      await app.stop();
      throw new Error(
        `${err instanceof Error ? err.message : err}\n${app.streams().slice(-4000)}`,
      );
    }
    return app;
  }

  get pid(): number {
    return this.child.pid!;
  }

  /** The application's window, once it is on the display. */
  async window(): Promise<Windows> {
    return waitUntil(
      async () => {
        if (this.child.exitCode !== null)
          throw new Error(`the application exited with ${this.child.exitCode}`);
        // Windows that come and go while they are listed make a listing fail: the next one is tried.
        const found = await Windows.of(this.pid).catch(() => null);
        if (!found) return null;
        if (found.titled(WINDOW_TITLE) !== undefined) return found;
        found.disconnect();
        return null;
      },
      "the application's window",
      30_000,
    );
  }

  /** Types `text` on the window, a key every `gapMs` ms. */
  async keys(text: string, gapMs = 15): Promise<void> {
    const windows = await this.window();
    try {
      await windows.typeInto(WINDOW_TITLE, text, gapMs);
    } finally {
      windows.disconnect();
    }
  }

  /** Presses Ctrl and a letter on the window. */
  async controlKey(letter: string): Promise<void> {
    const windows = await this.window();
    for (const pid of descendants(this.pid)) this.helpers.add(pid);
    try {
      await windows.controlKey(letter);
    } finally {
      windows.disconnect();
    }
  }

  /** The process's exit code once it has ended. */
  async waitForExit(timeoutMs = DEFAULT_TIMEOUT_MS): Promise<number | null> {
    await waitUntil(
      () => this.child.exitCode !== null || this.child.signalCode !== null,
      "the application to exit",
      timeoutMs,
    );
    return this.exited;
  }

  /** What the application wrote to its standard streams. */
  streams(): string {
    return this.output();
  }

  /** Ends the application if it still runs, and the web engine's processes with it. */
  async stop(): Promise<void> {
    for (const pid of descendants(this.pid)) this.helpers.add(pid);
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill("SIGKILL");
      await this.exited;
    }
    const helpers = [...this.helpers];
    if (!(await endedWithin(helpers, 5000)))
      helpers.filter(isRunning).forEach(kill);
  }
}

/**
 * One application for the tests of a file (or describe block): started before them,
 * stopped after them, with a screenshot and the logs kept for each failing test.
 */
export function sharedApp(options: AppOptions | (() => AppOptions) = {}): {
  readonly app: DesktopApp;
} {
  const holder: { app?: DesktopApp } = {};
  beforeAll(async () => {
    holder.app = await DesktopApp.start(
      typeof options === "function" ? options() : options,
    );
  });
  afterEach(async (context) => {
    if (holder.app && context.task.result?.state === "fail")
      await holder.app.capture(context.task.name);
  });
  whenTestOverruns((test) => holder.app?.capture(test));
  afterAll(async () => {
    await holder.app?.stop();
  });
  return {
    get app() {
      if (!holder.app) throw new Error("the application has not started");
      return holder.app;
    },
  };
}
