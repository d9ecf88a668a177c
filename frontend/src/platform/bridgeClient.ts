// The page's client of the desktop shell's bridge. The shell injects it into the
// window's top frame as a user script of its own (bridgeScript.ts, built apart
// from the page, with this run's token filled in), which runs before any page
// script; the page's modules take it once through ipc.ts.
//
// A call is a POST of its arguments to "/.bridge/invoke/{command}" on the page's
// own origin; the answer comes back as the response, 200 with the value or 422
// with the rejection. A rejection names its code (one of the closed set that
// ipc.ts lists: "not_found", "locked", "changed_on_disk", ...) in the header
// X-Quillory-Error; `call` then rejects with its message as a String object
// that also holds `code` and `message`, so that whoever reads the rejection as
// a text (String(e), e.includes, a template) finds the message as it always
// was; an archive error (an object tagged by "kind") holds the code as a
// member that its JSON does not show. `invoke` boxes only a storage error's
// text so, as it long has, and rejects with any other text as it is. Bodies are UTF-8 JSON, or, when byte arrays are among the
// values, a head line with the length of a JSON head {value, parts}, the head
// (null in the places of the arrays, `parts` naming each place by its JSON pointer
// and length) and the arrays' bytes one after another. A long answer leaves the
// response empty and names a ticket in its header instead; the client then takes
// the body through the answer message handler in one message: the text as a
// string, each byte array as a string of one character per byte.
//
// Only the client holds the token, and page script runs in the same realm: by the
// time of a call it may have replaced any built-in, or put getters on
// Object.prototype, where the engine looks up every member of fetch's options that
// an object lacks and the headers' iterator. So everything the token passes
// through is reached through originals taken before the first page script ran, and
// every object handed to the engine has no prototype and every member set.

/**
 * The shell's IPC object as the page's modules see it. `call` rejects with
 * every refusal's code beside its text; `invoke`, which plug-ins and older
 * callers hold, rejects as it always did: a String object with its code for a
 * storage error's refusal (STORAGE_ERROR_CODES), the bare text for any other.
 */
export interface QuilloryIpc {
  call(cmd: string, args?: object): Promise<unknown>;
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(id: number): Promise<void>;
  emit(event: string, payload?: unknown): Promise<void>;
}

export interface BridgeClient extends QuilloryIpc {
  /** Hands an app-wide event to its listeners; answers how many took it. */
  dispatch(event: string, payload: unknown): number;
}

type Dictionary = Record<string, unknown>;

/** What the client uses of the engine, taken before any page script runs. */
export interface Originals {
  fetch: (url: string, init: Dictionary) => Promise<Response>;
  apply: typeof Reflect.apply;
  /** An object without a prototype. */
  bare: () => Dictionary;
  headersOf: (response: Response) => Headers;
  statusOf: (response: Response) => number;
  header: (headers: Headers, name: string) => string | null;
  json: (response: Response) => Promise<unknown>;
  text: (response: Response) => Promise<string>;
  bytes: (response: Response) => Promise<ArrayBuffer>;
  parse: (text: string) => unknown;
  stringify: typeof JSON.stringify;
  encode: (text: string) => Uint8Array;
  decode: (bytes: Uint8Array) => string;
  /** The answer message handler, when the shell installed one. */
  collect: ((message: Dictionary) => Promise<unknown>) | null;
  /** A rejection's message with its code: a String object holding both. */
  coded: (message: string, code: string) => CodedRejection;
}

/** A rejection that carries its code beside its message (a String object). */
export interface CodedRejection {
  readonly code: string;
  readonly message: string;
  toString(): string;
  valueOf(): string;
}

// Taken as the client's script runs, before any page script.
const StringObject = String;
const define = Object.defineProperty;

/** Takes what the client needs from `win` as it is now. */
export function takeOriginals(win: Window & typeof globalThis): Originals {
  const apply = Reflect.apply;
  const create = Object.create;
  const getter = (proto: object, name: string) =>
    Object.getOwnPropertyDescriptor(proto, name)?.get as (
      this: unknown,
    ) => unknown;
  const method = (proto: object, name: string) =>
    (proto as Dictionary)[name] as (...args: unknown[]) => unknown;
  const fetch = win.fetch;
  const headersGetter = getter(win.Response.prototype, "headers");
  const statusGetter = getter(win.Response.prototype, "status");
  const headerGet = method(win.Headers.prototype, "get");
  const json = method(win.Response.prototype, "json");
  const text = method(win.Response.prototype, "text");
  const arrayBuffer = method(win.Response.prototype, "arrayBuffer");
  const parse = win.JSON.parse;
  const stringify = win.JSON.stringify;
  const encoder = new win.TextEncoder();
  const decoder = new win.TextDecoder();
  const encodeText = method(win.TextEncoder.prototype, "encode");
  const decodeText = method(win.TextDecoder.prototype, "decode");
  const handler = win.webkit?.messageHandlers?.quilloryAnswer;
  const post = handler ? method(handler, "postMessage") : null;
  return {
    fetch: (url, init) => apply(fetch, win, [url, init]) as Promise<Response>,
    apply,
    bare: () => create(null) as Dictionary,
    headersOf: (response) => apply(headersGetter, response, []) as Headers,
    statusOf: (response) => apply(statusGetter, response, []) as number,
    header: (headers, name) =>
      apply(headerGet, headers, [name]) as string | null,
    json: (response) => apply(json, response, []) as Promise<unknown>,
    text: (response) => apply(text, response, []) as Promise<string>,
    bytes: (response) =>
      apply(arrayBuffer, response, []) as Promise<ArrayBuffer>,
    parse: (value) => apply(parse, undefined, [value]),
    stringify,
    encode: (value) => apply(encodeText, encoder, [value]) as Uint8Array,
    decode: (bytes) => apply(decodeText, decoder, [bytes]) as string,
    collect: post
      ? (message) => apply(post, handler, [message]) as Promise<unknown>
      : null,
    coded: (message, code) => {
      const box = new StringObject(message) as unknown as CodedRejection;
      define(box, "code", { value: code, enumerable: true });
      define(box, "message", { value: message, enumerable: true });
      return box;
    },
  };
}

declare global {
  interface Window {
    webkit?: {
      messageHandlers?: Record<
        string,
        { postMessage(message: unknown): Promise<unknown> }
      >;
    };
  }
}

/** The storage errors' codes, the first of the closed set (see ipc.ts). */
export const STORAGE_ERROR_CODES = [
  "not_found",
  "already_exists",
  "permission_denied",
  "io",
  "database",
  "migration",
  "invalid_path",
  "wrong_passphrase",
  "encryption_not_enabled",
  "incompatible_config",
  "blob_unavailable",
  "message",
  "changed_on_disk",
  "gone_from_disk",
  "too_large",
] as const;

/** A rejection as `invoke` gives it: a text boxed with its code only for a storage error. */
function asInvokeRejects(error: unknown): unknown {
  if (!(error instanceof StringObject)) return error;
  const code = (error as unknown as CodedRejection).code;
  return (STORAGE_ERROR_CODES as readonly string[]).includes(code)
    ? error
    : error.valueOf();
}

export const JSON_TYPE = "application/json";
export const PARTS_TYPE = "application/x-quillory-parts";
const BYTES_TYPE = "application/octet-stream";
export const TOKEN_HEADER = "X-Quillory-Bridge";
const TICKET_HEADER = "X-Quillory-Answer";
const ERROR_CODE_HEADER = "X-Quillory-Error";
/** Every member of fetch's options that an engine may read: the client sets each. */
export const FETCH_OPTION_NAMES = [
  "body",
  "cache",
  "credentials",
  "duplex",
  "headers",
  "integrity",
  "keepalive",
  "method",
  "mode",
  "priority",
  "redirect",
  "referrer",
  "referrerPolicy",
  "signal",
  "window",
] as const;
/** Lists of whole numbers from 0 to 255 this long or longer travel as bytes. */
export const LIST_AS_BYTES = 64;

function viewOf(value: unknown): Uint8Array | null {
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value))
    return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  return null;
}

const isByte = (b: unknown) => typeof b === "number" && (b & 255) === b;

function asBytes(value: unknown): Uint8Array | null {
  const view = viewOf(value);
  if (view || !Array.isArray(value) || value.length < LIST_AS_BYTES)
    return view;
  if (!isByte(value[0])) return null;
  const bytes = new Uint8Array(value.length);
  for (let i = 0; i < value.length; i++) {
    const b: unknown = value[i];
    if (!isByte(b)) return null;
    bytes[i] = b as number;
  }
  return bytes;
}

const escapeKey = (key: string) =>
  String(key).replace(/~/g, "~0").replace(/\//g, "~1");

/** A call's body and its content type. */
export interface CallBody {
  type: string;
  body: string | Uint8Array;
}

/** The body of a call with these arguments: byte arrays go as bytes. */
export function encodeCall(
  args: unknown,
  o: Pick<Originals, "stringify" | "encode">,
): CallBody {
  const raw = viewOf(args);
  if (raw) return { type: BYTES_TYPE, body: raw };
  const parts: [string, Uint8Array][] = [];
  const places = new Map<object, string>();
  let root = true;
  const text =
    o.stringify(
      args === undefined ? {} : args,
      function (this: unknown, key: string, value: unknown) {
        if (value === null || typeof value !== "object") return value;
        const pointer = root
          ? ""
          : `${places.get(this as object)}/${escapeKey(key)}`;
        root = false;
        const bytes = asBytes(value);
        if (bytes) {
          parts.push([pointer, bytes]);
          return null;
        }
        places.set(value, pointer);
        return value;
      },
    ) ?? "{}";
  if (parts.length === 0) return { type: JSON_TYPE, body: text };
  const head = o.encode(
    `{"value":${text},"parts":${o.stringify(parts.map(([pointer, bytes]) => [pointer, bytes.length]))}}`,
  );
  // One buffer, not a Blob: the web view cannot hand a Blob body to the shell.
  const line = o.encode(`${head.length}\n`);
  const body = new Uint8Array(
    parts.reduce((n, [, bytes]) => n + bytes.length, line.length + head.length),
  );
  body.set(line);
  body.set(head, line.length);
  let at = line.length + head.length;
  for (const [, bytes] of parts) {
    body.set(bytes, at);
    at += bytes.length;
  }
  return { type: PARTS_TYPE, body };
}

interface Head {
  value: unknown;
  parts: [string, number][];
}

function place(value: unknown, pointer: string, bytes: number[]): unknown {
  if (pointer === "") return bytes;
  const keys = pointer
    .split("/")
    .slice(1)
    .map((k) => k.replace(/~1/g, "/").replace(/~0/g, "~"));
  const last = keys.pop() as string;
  let holder = value as Dictionary;
  for (const key of keys) holder = holder[key] as Dictionary;
  holder[last] = bytes;
  return value;
}

/** A value with null in the places of its byte arrays, and the arrays in the order of its parts. */
export function fill(head: Head, arrays: number[][]): unknown {
  let value = head.value;
  head.parts.forEach(([pointer], i) => {
    value = place(value, pointer, arrays[i]);
  });
  return value;
}

/** Bytes handed over as a string of one character per byte. */
export function listOfChars(chars: string): number[] {
  const list = new Array<number>(chars.length);
  for (let i = 0; i < chars.length; i++) list[i] = chars.charCodeAt(i);
  return list;
}

/** The value a parts body holds. */
export function decodeParts(
  all: Uint8Array,
  decode: (bytes: Uint8Array) => string,
  parse: (text: string) => unknown,
): unknown {
  const line = all.indexOf(10);
  const end = line + 1 + Number(decode(all.subarray(0, line)));
  const head = parse(decode(all.subarray(line + 1, end))) as Head;
  let at = end;
  return fill(
    head,
    head.parts.map(([, length]) =>
      Array.from(all.subarray(at, (at += length))),
    ),
  );
}

/** Sends `body` to "/.bridge/{path}" for this run's `token`; resolves with the answer's value. */
export type Post = (path: string, body: CallBody) => Promise<unknown>;

export function poster(token: string, o: Originals): Post {
  const decode = async (response: Response): Promise<unknown> => {
    const headers = o.headersOf(response);
    const type = o.header(headers, "Content-Type") ?? "";
    const ticket = o.header(headers, TICKET_HEADER);
    if (ticket && o.collect) {
      const message = o.bare();
      message.token = token;
      message.ticket = ticket;
      const [text, ...pieces] = (await o.collect(message)) as string[];
      if (type.startsWith(JSON_TYPE)) return o.parse(text);
      return fill(
        o.parse(text.slice(text.indexOf("\n") + 1)) as Head,
        pieces.map(listOfChars),
      );
    }
    if (type.startsWith(JSON_TYPE)) return o.json(response);
    if (!type.startsWith(PARTS_TYPE)) return o.text(response);
    return decodeParts(
      new Uint8Array(await o.bytes(response)),
      o.decode,
      o.parse,
    );
  };

  return async (path, { type, body }) => {
    const headers = o.bare();
    headers["Content-Type"] = type;
    headers[TOKEN_HEADER] = token;
    const init = o.bare();
    init.method = "POST";
    init.body = body;
    init.headers = headers;
    init.cache = "no-store";
    init.credentials = "same-origin";
    init.duplex = "half";
    init.integrity = "";
    init.keepalive = false;
    // Never anywhere but the page's own origin, whatever the path became.
    init.mode = "same-origin";
    init.priority = "auto";
    init.redirect = "error";
    init.referrer = "";
    init.referrerPolicy = "no-referrer";
    init.signal = null;
    init.window = null;
    let response: Response;
    try {
      response = await o.fetch(`/.bridge/${path}`, init);
    } catch (error) {
      const message = (error as { message?: unknown } | null)?.message;
      throw `the bridge did not answer: ${message ? String(message) : String(error)}`;
    }
    const value = await decode(response);
    if (o.statusOf(response) === 200) return value;
    const code = o.header(o.headersOf(response), ERROR_CODE_HEADER);
    if (!code) throw value;
    if (typeof value === "string") throw o.coded(value, code);
    // An archive error keeps its fields as they were; its code rides beside them.
    if (value && typeof value === "object")
      define(value, "code", { value: code, enumerable: false });
    throw value;
  };
}

/** The client that calls through `post`. */
export function makeBridgeClient(post: Post, o: Originals): BridgeClient {
  const listeners = new Map<
    number,
    { event: string; handler: (payload: unknown) => void }
  >();
  let nextId = 1;
  const client: BridgeClient = {
    call(cmd, args) {
      return post(
        `invoke/${encodeURIComponent(String(cmd))}`,
        encodeCall(args, o),
      );
    },
    invoke(cmd, args) {
      return client.call(cmd, args).catch((error: unknown) => {
        throw asInvokeRejects(error);
      });
    },
    listen(event, handler) {
      if (typeof handler !== "function")
        return Promise.reject("listen needs a handler function");
      const id = nextId++;
      listeners.set(id, { event: String(event), handler });
      return Promise.resolve(id);
    },
    unlisten(id) {
      listeners.delete(id);
      return Promise.resolve();
    },
    emit(event, payload) {
      return client
        .invoke("plugin:event|emit", {
          event: String(event),
          payload: payload === undefined ? null : payload,
        })
        .then(() => undefined);
    },
    dispatch(event, payload) {
      let count = 0;
      for (const entry of [...listeners.values()]) {
        if (entry.event !== event) continue;
        count++;
        try {
          entry.handler(payload);
        } catch (error) {
          console.error(error);
        }
      }
      return count;
    },
  };
  return Object.freeze(client);
}
