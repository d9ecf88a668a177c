// The page's console lines, and what escapes its scripts uncaught, in the
// application's log (standard output and the log file): in the desktop window
// nobody can open the web view's own console, and a plug-in's author, or anyone
// reading a report, looks there. The shell keeps each line one line of the log
// and bounds how many it takes; here a line is cut to what the shell keeps, so
// that a huge value never crosses the bridge, and lines wait for no answer
// beyond a bounded number, so that a script that logs without end cannot
// swamp the bridge.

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
      send(level, consoleLine(values));
    };
  }
  window.addEventListener("error", (event) => {
    const where = event.filename
      ? ` (${event.filename}:${event.lineno}:${event.colno})`
      : "";
    send(
      LogLevel.Error,
      consoleLine([
        `uncaught${where}:`,
        event.error === undefined ? event.message : event.error,
      ]),
    );
  });
  window.addEventListener("unhandledrejection", (event) => {
    send(LogLevel.Error, consoleLine(["unhandled rejection:", event.reason]));
  });
}
