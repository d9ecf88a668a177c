// The page's console lines, and what escapes its scripts uncaught, in the
// application's log (standard output and the log file): in the desktop window
// nobody can open the web view's own console, and a plug-in's author, or anyone
// reading a report, looks there. The shell keeps each line one line of the log
// and bounds how many it takes; here a line is cut to what the shell keeps, so
// that a huge value never crosses the bridge, and lines wait for no answer
// beyond a bounded number, so that a script that logs without end cannot
// swamp the bridge.
//
// User plug-ins run in the page too, and their console calls come here like the
// application's. A line whose caller is not the application's own script is marked
// as a plug-in's ("[plugin:ID]", or "[plugin]" for a script no plug-in was loaded
// from), so that it cannot read like the application's own lines. The mark is what
// the page can tell from the call's stack; the shell marks every page line besides.
// WebKit runs modules with proper tail calls, so the application's own console calls
// are statements, never a function's last value (a lint rule keeps them so): its
// frame then stays on the stack.

import { isDesktop } from "./ipc";
import { LogLevel, logLine } from "./plugins";

/** The most characters of one line that are sent; the shell keeps as many bytes. */
export const MAX_LINE_CHARS = 4096;
/** Lines sent and not yet answered beyond which more are left out (and counted). */
const MAX_WAITING = 200;

const METHODS = {
  debug: LogLevel.Debug,
  log: LogLevel.Info,
  info: LogLevel.Info,
  warn: LogLevel.Warn,
  error: LogLevel.Error,
} as const;

function valueText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) {
    const head = `${value.name}: ${value.message}`;
    return value.stack ? `${head} ${value.stack}` : head;
  }
  if (value instanceof String) return String(value);
  if (typeof value === "function") return `[function ${value.name}]`;
  if (value !== null && typeof value === "object") {
    try {
      const json = JSON.stringify(value);
      if (json !== undefined) return json;
    } catch {
      // a cycle, or a getter that throws
    }
  }
  return String(value);
}

/** The values of one console call as one line, as the console would join them, cut to MAX_LINE_CHARS. */
export function consoleLine(values: readonly unknown[]): string {
  const line = values.map(valueText).join(" ");
  return line.length > MAX_LINE_CHARS
    ? `${line.slice(0, MAX_LINE_CHARS)} …`
    : line;
}

/** The modules of the user plug-ins, by address, with the id of each. */
const pluginScripts = new Map<string, string>();

/** The user plug-in `id` runs the module at `url`: its console lines are marked with its id. */
export function notePluginScript(url: string, id: string): void {
  pluginScripts.set(url, id);
}

/** Where a frame of a stack ran, without its line and column; null for the engine's own code. */
function frameLocation(frame: string): string | null {
  let where = frame.trim();
  if (where.startsWith("at ")) {
    // "at name (where:1:2)" or "at where:1:2"
    where = where.slice(3).replace(/^async /, "");
    const open = where.lastIndexOf("(");
    if (open >= 0 && where.endsWith(")")) where = where.slice(open + 1, -1);
  } else {
    // "name@where:1:2"
    where = where.slice(where.lastIndexOf("@") + 1);
  }
  if (where === "" || where === "[native code]" || where === "native")
    return null;
  return where.replace(/(:\d+){1,2}$/, "");
}

/**
 * The mark of a console call's caller, from the stack taken in the console's
 * wrapper (its first frame): "" when the first frame past the engine's own is one of
 * the application's scripts (`own`), "[plugin:ID]" when it is a plug-in's module,
 * and "[plugin]" for any other script, or for a call that came with no script
 * frame at all (a console method handed to a timer or a promise): the application
 * never calls the console so.
 */
export function callerMark(
  stack: string,
  own: (location: string) => boolean,
): string {
  const frames = stack.split("\n").filter((line) => line.trim() !== "");
  // The engines that start the stack with the error's own line.
  if (/^Error\b/.test(frames[0]?.trim() ?? "")) frames.shift();
  for (const frame of frames.slice(1)) {
    const where = frameLocation(frame);
    if (where === null) continue;
    const id = pluginScripts.get(where);
    if (id !== undefined) return `[plugin:${id}]`;
    return own(where) ? "" : "[plugin]";
  }
  return "[plugin]";
}

/** The application's own scripts: those of this module's address, or plain file paths (tests). */
function ownScript(location: string): boolean {
  if (location.startsWith("blob:") || location.startsWith("data:"))
    return false;
  if (!/^[a-z][a-z0-9+.-]*:/i.test(location)) return true;
  return location.startsWith(OWN_BASE);
}

const OWN_BASE = new URL("/", import.meta.url).href;
const NativeError = Error;

/** `line` with the mark of its caller before it. */
const marked = (mark: string, line: string) =>
  mark ? `${mark} ${line}` : line;

let waiting = 0;
let leftOut = 0;
let sending = false;

function send(level: number, line: string): void {
  // A line the sending itself logs would come back here without end.
  if (sending) return;
  if (waiting >= MAX_WAITING) {
    leftOut++;
    return;
  }
  sending = true;
  try {
    if (leftOut > 0) {
      line = `(${leftOut} console lines left out: too many at once) ${line}`;
      leftOut = 0;
    }
    waiting++;
    void logLine(level, line).finally(() => waiting--);
  } finally {
    sending = false;
  }
}

let forwarding = false;

/** Once per page, in the desktop window: every console line also goes to the application's log. */
export function forwardConsoleToLog(): void {
  if (!isDesktop || forwarding) return;
  forwarding = true;
  for (const [method, level] of Object.entries(METHODS)) {
    const name = method as keyof typeof METHODS;
    const original = console[name].bind(console);
    console[name] = (...values: unknown[]) => {
      original(...values);
      const mark = callerMark(new NativeError().stack ?? "", ownScript);
      send(level, marked(mark, consoleLine(values)));
    };
  }
  window.addEventListener("error", (event) => {
    const where = event.filename
      ? ` (${event.filename}:${event.lineno}:${event.colno})`
      : "";
    const plugin = pluginScripts.get(event.filename);
    send(
      LogLevel.Error,
      marked(
        plugin === undefined ? "" : `[plugin:${plugin}]`,
        consoleLine([
          `uncaught${where}:`,
          event.error === undefined ? event.message : event.error,
        ]),
      ),
    );
  });
  window.addEventListener("unhandledrejection", (event) => {
    send(LogLevel.Error, consoleLine(["unhandled rejection:", event.reason]));
  });
}
