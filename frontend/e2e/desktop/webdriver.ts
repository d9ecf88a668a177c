// A small W3C WebDriver client over fetch, holding only the commands the desktop
// tests use. WebKitWebDriver answers every command with {"value": ...}; an error
// value carries "error" and "message". Each request is bounded by a `Deadline` of the
// suite's wait, stretched by the load as it goes; the driver keeps no deadline of
// its own for a script.
import { Deadline, baseWaitMs } from "../deadline";

const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

/** Key codes of the WebDriver key table, for `Session.press` and `Element.type`. */
export const Key = {
  Backspace: "\uE003",
  Tab: "\uE004",
  Enter: "\uE007",
  Shift: "\uE008",
  Control: "\uE009",
  Alt: "\uE00A",
  Escape: "\uE00C",
  End: "\uE010",
  Home: "\uE011",
  ArrowLeft: "\uE012",
  ArrowUp: "\uE013",
  ArrowRight: "\uE014",
  ArrowDown: "\uE015",
  Delete: "\uE017",
  F2: "\uE032",
  F10: "\uE03A",
} as const;

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(message);
  }
}

interface ElementReference {
  [ELEMENT_KEY]: string;
}

// What a request asked for, in a few words: its script or its keys.
function describe(body: unknown): string {
  if (!body || typeof body !== "object") return "";
  const { script, using, value, text } = body as Record<string, unknown>;
  const said = script ?? (using ? value : undefined) ?? text;
  return typeof said === "string" ? JSON.stringify(said.slice(0, 120)) : "";
}

const isElementReference = (value: unknown): value is ElementReference =>
  !!value &&
  typeof value === "object" &&
  typeof (value as Record<string, unknown>)[ELEMENT_KEY] === "string";

async function request<T>(
  method: string,
  url: string,
  body?: unknown,
): Promise<T> {
  const deadline = new Deadline(baseWaitMs("desktop"));
  const what = `the driver's answer to ${method} ${url.replace(/^.*\/session\/[^/]+/, "")} ${describe(body)}`;
  const { expired, stop } = deadline.expiry(() => what);
  const bound = new AbortController();
  expired.catch((err) => bound.abort(err));
  let text: string;
  let response: Response;
  try {
    response = await fetch(url, {
      method,
      headers:
        body === undefined ? undefined : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: bound.signal,
    });
    text = await response.text();
  } catch (err) {
    throw bound.signal.aborted ? bound.signal.reason : err;
  } finally {
    stop();
    deadline.ended("desktop", what);
  }
  let answer: { value?: unknown };
  try {
    answer = JSON.parse(text);
  } catch {
    throw new WebDriverError(
      "invalid answer",
      `${method} ${url}: ${response.status} ${text.slice(0, 200)}`,
    );
  }
  const value = answer.value as
    { error?: string; message?: string } | undefined;
  if (
    !response.ok ||
    (value && typeof value === "object" && typeof value.error === "string")
  ) {
    throw new WebDriverError(
      value?.error ?? String(response.status),
      `${method} ${url}: ${value?.error} ${value?.message ?? ""}`.trim(),
    );
  }
  return answer.value as T;
}

export class Element {
  constructor(
    readonly session: Session,
    readonly id: string,
  ) {}

  private command<T>(method: string, path: string, body?: unknown): Promise<T> {
    return this.session.command<T>(method, `/element/${this.id}${path}`, body);
  }

  click(): Promise<void> {
    return this.command("POST", "/click", {});
  }

  /** Focuses the element and types `text` as key presses (Key codes allowed). */
  type(text: string): Promise<void> {
    return this.command("POST", "/value", { text });
  }

  clear(): Promise<void> {
    return this.command("POST", "/clear", {});
  }

  text(): Promise<string> {
    return this.command("GET", "/text");
  }

  property<T = unknown>(name: string): Promise<T> {
    return this.command("GET", `/property/${encodeURIComponent(name)}`);
  }

  attribute(name: string): Promise<string | null> {
    return this.command("GET", `/attribute/${encodeURIComponent(name)}`);
  }
}

export class Session {
  private constructor(
    readonly base: string,
    readonly id: string,
    readonly capabilities: Record<string, unknown>,
  ) {}

  /** Opens a session on the driver at `base` ("http://127.0.0.1:PORT"). */
  static async create(
    base: string,
    alwaysMatch: Record<string, unknown>,
  ): Promise<Session> {
    const answer = await request<{
      sessionId: string;
      capabilities: Record<string, unknown>;
    }>("POST", `${base}/session`, {
      // No deadline of the driver's for a script (an element is never waited for,
      // and no command here loads a page): the request's own is in force.
      capabilities: {
        alwaysMatch: { timeouts: { script: null }, ...alwaysMatch },
      },
    });
    return new Session(base, answer.sessionId, answer.capabilities);
  }

  async command<T>(method: string, path: string, body?: unknown): Promise<T> {
    const value = await request<unknown>(
      method,
      `${this.base}/session/${this.id}${path}`,
      body,
    );
    return this.wrap(value) as T;
  }

  // Element references in answers become Elements, also inside arrays and objects.
  private wrap(value: unknown): unknown {
    if (isElementReference(value)) return new Element(this, value[ELEMENT_KEY]);
    if (Array.isArray(value)) return value.map((v) => this.wrap(v));
    if (value && typeof value === "object") {
      return Object.fromEntries(
        Object.entries(value).map(([k, v]) => [k, this.wrap(v)]),
      );
    }
    return value;
  }

  private unwrap(value: unknown): unknown {
    if (value instanceof Element) return { [ELEMENT_KEY]: value.id };
    if (Array.isArray(value)) return value.map((v) => this.unwrap(v));
    return value;
  }

  /** The first element matching `css`, or null. */
  async find(css: string): Promise<Element | null> {
    try {
      return await this.command<Element>("POST", "/element", {
        using: "css selector",
        value: css,
      });
    } catch (err) {
      if (err instanceof WebDriverError && err.error === "no such element")
        return null;
      throw err;
    }
  }

  findAll(css: string): Promise<Element[]> {
    return this.command("POST", "/elements", {
      using: "css selector",
      value: css,
    });
  }

  /** Runs `body` (a function body; its arguments are `arguments[0]`, ...) in the page. */
  execute<T>(body: string, ...args: unknown[]): Promise<T> {
    return this.command("POST", "/execute/sync", {
      script: body,
      args: args.map((a) => this.unwrap(a)),
    });
  }

  /** Like `execute`, but the body ends by calling `arguments[arguments.length - 1](result)`. */
  executeAsync<T>(body: string, ...args: unknown[]): Promise<T> {
    return this.command("POST", "/execute/async", {
      script: body,
      args: args.map((a) => this.unwrap(a)),
    });
  }

  /** Presses the keys together, then releases them in reverse order: press(Key.Control, "p"). */
  press(...keys: string[]): Promise<void> {
    const down = keys.map((value) => ({ type: "keyDown", value }));
    const up = [...keys].reverse().map((value) => ({ type: "keyUp", value }));
    return this.command("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }],
    });
  }

  /** Types `text` into whatever has the focus, one key press per character. */
  typeKeys(text: string): Promise<void> {
    const actions = [...text].flatMap((value) => [
      { type: "keyDown", value },
      { type: "keyUp", value },
    ]);
    return this.command("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions }],
    });
  }

  /** A PNG of the window's visible page. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from(
      await this.command<string>("GET", "/screenshot"),
      "base64",
    );
  }

  url(): Promise<string> {
    return this.command("GET", "/url");
  }

  /** Ends the session; the driver then ends the application. */
  async delete(): Promise<void> {
    await request("DELETE", `${this.base}/session/${this.id}`);
  }
}
