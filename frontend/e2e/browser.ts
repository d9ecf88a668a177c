// Debian's Chromium through playwright-core; never a downloaded browser.
import {
  chromium,
  type Browser,
  type BrowserContext,
  type Page,
} from "playwright-core";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, expect, inject } from "vitest";
import { installFakeIpc } from "../tests/fixtures/fake-ipc.js";
import { Deadline, baseWaitMs, stretch } from "./deadline";
import type { FakeOptions } from "../tests/fixtures/fake-ipc.js";

// One wait of the suite on a free machine.
const WAIT_MS = baseWaitMs("browser");

export const ARTIFACTS = fileURLToPath(
  new URL("../../test-artifacts/", import.meta.url),
);

// The client's road to the browser: every call of the API (a page to load, an element
// to wait for, a script to run) is one message, answered when the browser is done.
interface Connection {
  sendMessageToServer(
    object: { _type: string },
    method: string,
    params: Record<string, unknown>,
    options: { timeout?: number; signal?: AbortSignal },
  ): Promise<unknown>;
}

// What a call was about, for its failure: the page, selector or expression it named.
function callTarget(params: Record<string, unknown>): string {
  for (const key of ["url", "selector", "expression", "event"])
    if (typeof params[key] === "string")
      return ` ${JSON.stringify((params[key] as string).slice(0, 120))}`;
  return "";
}

/**
 * Bounds every call to the browser by a `Deadline` that stretches with the load as
 * the call goes: the call's own timeout (a figure for a free machine) or the suite's
 * wait. The browser itself is given none (0, no limit), so its fixed deadlines never
 * end a wait; a call whose deadline passes is aborted, naming what it waited for.
 */
function boundCalls(owner: unknown): void {
  const connection = (owner as { _connection?: Connection })._connection;
  if (typeof connection?.sendMessageToServer !== "function")
    throw new Error(
      "playwright-core no longer sends its calls through sendMessageToServer: the browser suite's deadlines (e2e/browser.ts) must move to its new road",
    );
  const send = connection.sendMessageToServer.bind(connection);
  connection.sendMessageToServer = async (object, method, params, options) => {
    // Progress notes of the client's own waiters, answered by nobody.
    if (method === "__waitInfo__") return send(object, method, params, options);
    const deadline = new Deadline(
      options.timeout && options.timeout > 0 ? options.timeout : WAIT_MS,
    );
    const what = `${object._type}.${method}${callTarget(params)}`;
    const bound = new AbortController();
    const watch = setInterval(() => {
      if (deadline.passed())
        bound.abort(new Error(deadline.timedOut(`the browser's ${what}`)));
    }, 100);
    try {
      return await send(object, method, params, {
        ...options,
        timeout: 0,
        signal: options.signal
          ? AbortSignal.any([options.signal, bound.signal])
          : bound.signal,
      });
    } catch (err) {
      // The abort's own error names only the call: the deadline's says why.
      if (bound.signal.aborted && err instanceof Error)
        err.message = `${(bound.signal.reason as Error).message}: ${err.message}`;
      throw err;
    } finally {
      clearInterval(watch);
      deadline.ended("browser", what);
    }
  };
}
boundCalls(chromium);

/**
 * Debian's Chromium, headless. Its contexts keep no deadline of the browser's own:
 * every call is bounded as `boundCalls` says.
 */
export async function launchBrowser(): Promise<Browser> {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    timeout: WAIT_MS,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(0);
    return context;
  };
  return browser;
}

export const baseURL = () => inject("baseURL");

/** One browser for the tests of the calling file: launched before them, closed after them. */
export function browserForFile(): () => Browser {
  let browser: Browser | undefined;
  beforeAll(async () => {
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
  });
  return () => {
    if (!browser) throw new Error("the browser is not running");
    return browser;
  };
}

/**
 * A page in web mode, or in desktop mode over the in-memory fake when `desktop`
 * is given; resolves once `ready` (the main layout by default) is on screen.
 */
export async function openApp(
  context: BrowserContext,
  desktop?: FakeOptions,
  ready = '[data-testid="main-area"]',
  url = baseURL(),
): Promise<Page> {
  if (desktop) {
    await context.addInitScript({
      content: `(${installFakeIpc.toString()})(window, ${JSON.stringify(desktop)});`,
    });
  }
  const page = await context.newPage();
  page.on("pageerror", (err) => console.error("[page error]", err.message));
  await page.goto(url);
  await page.locator(ready).waitFor();
  return page;
}

/**
 * Gives every page of a context, before it opens one, a fake clock that stands still:
 * its timers run only as far as the test runs the clock (`runFor`), however long the
 * machine takes meanwhile.
 */
export async function stillClock(context: BrowserContext): Promise<void> {
  // A clock runs once installed until it is paused, at a time still ahead of it then.
  const now = Date.now();
  await context.clock.install({ time: now });
  await context.clock.pauseAt(now + stretch(WAIT_MS));
}

/**
 * Stops the page's fake clock (installed, and running) a moment after the page's
 * present time: from then on its timers run only as far as the test runs the clock.
 */
export async function pauseClock(page: Page): Promise<void> {
  // The clock runs on while it is read: a moment that has gone by meanwhile is
  // refused, and a later one tried, never as much as ten seconds ahead.
  for (let ahead = 100; ; ahead *= 2) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + ahead);
      return;
    } catch (err) {
      if (ahead >= 5000 || !String(err).includes("to the past")) throw err;
    }
  }
}

/** Runs a function against one of the page's own modules (same instance the app uses). */
export function withModule<R>(
  page: Page,
  path: string,
  body: string,
): Promise<R> {
  // A source text, so the test runner's own module transform never touches it.
  return page.evaluate(
    `(async () => { const mod = await import(${JSON.stringify(path)}); ${body} })()`,
  ) as Promise<R>;
}

export function screenshotPath(name: string): string {
  mkdirSync(ARTIFACTS, { recursive: true });
  return `${ARTIFACTS}${name}`;
}

/**
 * Waits until a lazily mounted host answers: `probe` (a statement run against the
 * page's module at `path`) asks it for a dialog, which a host not mounted yet
 * refuses at once; the dialogs that show are closed again.
 */
async function waitForHost(
  page: Page,
  path: string,
  probe: string,
  what: string,
): Promise<void> {
  const dialog = page.locator('[role="dialog"]');
  await expect
    .poll(
      async () => {
        if ((await dialog.count()) > 0) return true;
        await withModule(page, path, probe);
        return false;
      },
      { message: `${what} never mounted` },
    )
    .toBe(true);
  // A slow host may show a probe asked again meanwhile: each one is closed.
  await expect
    .poll(async () => {
      if ((await dialog.count()) === 0) return true;
      await page.keyboard.press("Escape");
      return false;
    })
    .toBe(true);
}

/**
 * Waits until the lazily loaded dialog hosts answer: a question asked before
 * they are mounted is refused at once instead of shown.
 */
export const waitForDialogHosts = (page: Page): Promise<void> =>
  waitForHost(
    page,
    "/src/dialogs/confirm.tsx",
    "void mod.showConfirm({ message: 'probe' });",
    "the dialog hosts",
  );

/**
 * A frame and then a task in the page: whatever the page had scheduled to run at
 * once (a zero-delay timer, a frame) has run by then.
 */
export const nextTurn = (page: Page): Promise<void> =>
  page.evaluate(
    () =>
      new Promise<void>((done) =>
        requestAnimationFrame(() => setTimeout(done, 0)),
      ),
  );

/**
 * The moment of a bounded "nothing happened" check, for what has no event of its
 * own to wait for: gives the page `ms` (stretched by the slow factor) to do the
 * thing that must not happen, which the caller then finds not done.
 */
export const nothingHappensFor = (page: Page, ms: number): Promise<void> =>
  page.waitForTimeout(stretch(ms));

/** Waits until a call of `cmd` waits in the fake back-end, held there (see `hold`). */
export const heldCall = (page: Page, cmd: string): Promise<void> =>
  expect
    .poll(() =>
      page.evaluate(
        (name) => window.__QUILLORY_FAKE__.waiting.some((w) => w.cmd === name),
        cmd,
      ),
    )
    .toBe(true);

const DIST = fileURLToPath(new URL("../../dist/", import.meta.url));
const SCHEMES = fileURLToPath(
  new URL("../../backend/src/shell/schemes.cc", import.meta.url),
);

/** True when a front-end build is there to serve. */
/**
 * Waits until the fake back-end has answered every call of `cmd` made so far and the
 * page has drawn a frame after the last answer: what a late answer would change is
 * on the page by then.
 */
export async function answered(page: Page, cmd: string): Promise<void> {
  await expect
    .poll(() =>
      page.evaluate(
        (name) =>
          window.__QUILLORY_FAKE__.calls.every(
            (c) => c.cmd !== name || c.settled,
          ),
        cmd,
      ),
    )
    .toBe(true);
  await nextTurn(page);
}

export const hasBuild = (): boolean => existsSync(join(DIST, "index.html"));

/**
 * The policy text exactly as the shell's source spells it: the adjacent string
 * literals after its name, up to the ";" that ends the declaration (the policy
 * itself is full of ";", inside the literals).
 */
export function shellPolicy(): string {
  const source = readFileSync(SCHEMES, "utf8");
  const decl =
    /kContentSecurityPolicy\[\]\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);/.exec(
      source,
    );
  if (!decl) throw new Error("policy not found in the shell's source");
  const policy = [...decl[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)]
    .map((m) => m[1])
    .join("");
  for (const directive of [
    "default-src",
    "script-src",
    "object-src",
    "frame-src",
  ]) {
    if (!policy.includes(`${directive} `))
      throw new Error(
        `the shell's policy as read has no ${directive}: ${policy}`,
      );
  }
  return policy;
}

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
};

/**
 * Serves the built front-end with the shell's content-security policy, for
 * the tests of the calling file; answers the address to open.
 */
export function builtAppForFile(): () => string {
  const policy = hasBuild() ? shellPolicy() : "";
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent((req.url ?? "/").split("?")[0]));
    const file = join(DIST, path === "/" ? "index.html" : path);
    if (!file.startsWith(DIST) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": policy,
    });
    res.end(readFileSync(file));
  });
  let base = "";
  beforeAll(async () => {
    await new Promise<void>((resolve) =>
      server.listen(0, "127.0.0.1", resolve),
    );
    const address = server.address();
    base =
      typeof address === "object" && address
        ? `http://127.0.0.1:${address.port}/`
        : "";
  });
  afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));
  return () => base;
}

/** Records the policy violations of every page of the context (popups included). */
export async function recordPolicyViolations(
  context: BrowserContext,
): Promise<void> {
  await context.addInitScript({
    content: `window.__violations = []; document.addEventListener("securitypolicyviolation", (e) => window.__violations.push({ directive: e.violatedDirective, blocked: e.blockedURI, source: e.sourceFile }));`,
  });
}

/**
 * The page's policy violations as "directive blocked-address". Chromium also
 * reports the event handlers of a note's hostile HTML while the sanitiser parses
 * it in a document of its own, where no handler ever runs: those are the
 * sanitiser at work, not a screen that needs what the policy forbids.
 */
export async function policyViolations(page: Page): Promise<string[]> {
  const all = await page.evaluate(
    () =>
      (
        window as unknown as {
          __violations: Array<{
            directive: string;
            blocked: string;
            source: string;
          }>;
        }
      ).__violations,
  );
  return all
    .filter(
      (v) =>
        !(
          v.directive === "script-src-attr" &&
          /\/purify[.\w-]*\.js$/.test(v.source)
        ),
    )
    .map((v) => `${v.directive} ${v.blocked}`);
}

/**
 * Waits until the folder picker's host answers: the main layout loads it lazily,
 * and a folder asked for before it is mounted is refused at once.
 */
export const waitForFolderPicker = (page: Page): Promise<void> =>
  waitForHost(
    page,
    "/src/dialogs/FolderPicker.tsx",
    "void mod.showFolderPicker({ rootPath: '/probe' });",
    "the folder picker",
  );

/** The plain text view's editable text, which takes keys and `fill`. */
export const textView = (page: Page) =>
  page.locator('[data-testid="text-view"] .cm-content');

/**
 * The text the plain text view shows, line by line. The view draws only the
 * lines in sight (and a margin): for the short notes of the tests, all of them.
 */
export const textViewText = (page: Page): Promise<string> =>
  textView(page).evaluate((el) =>
    [...el.querySelectorAll(".cm-line")].map((l) => l.textContent).join("\n"),
  );

/** The text selected in the plain text view (held by its editor, also while the focus is elsewhere). */
export const textViewSelection = (page: Page): Promise<string> =>
  textView(page).evaluate((el) => {
    const view = (
      el as unknown as {
        cmTile: {
          root: {
            view: {
              state: {
                selection: { main: { from: number; to: number } };
                sliceDoc(from: number, to: number): string;
              };
            };
          };
        };
      }
    ).cmTile.root.view;
    const { from, to } = view.state.selection.main;
    return view.state.sliceDoc(from, to);
  });
