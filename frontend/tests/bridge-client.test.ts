// The page's client of the shell's bridge: how a call's arguments become a body and
// an answer becomes a value again, and that nothing the engine is handed lets a
// later script of the page see the token.

import { afterEach, describe, expect, it } from "vitest";
import {
  decodeParts,
  encodeCall,
  FETCH_OPTION_NAMES,
  makeBridgeClient,
  poster,
  takeOriginals,
  JSON_TYPE,
  PARTS_TYPE,
  TOKEN_HEADER,
} from "../src/platform/bridgeClient";
import { ipcError } from "../src/platform/ipc";

const TOKEN = "0f1e2d3c-token-of-this-run";
const text = { encode: (s: string) => new TextEncoder().encode(s) };
const codec = { stringify: JSON.stringify, ...text };
const decode = (b: Uint8Array) => new TextDecoder().decode(b);

describe("call bodies", () => {
  it("sends byte arrays as bytes beside the JSON, wherever they stand, and reads them back", () => {
    const list = Array.from({ length: 300 }, (_, i) => i % 256);
    const args = {
      filePath: "/v/a~b/c.png",
      bytes: new Uint8Array([1, 2, 3]),
      "odd/key~": { nested: list },
      short: [1, 2, 3],
      mixed: [...list.slice(0, 70), "x"],
    };
    const { type, body } = encodeCall(args, codec);
    expect(type).toBe(PARTS_TYPE);
    const value = decodeParts(body as Uint8Array, decode, JSON.parse);
    expect(value).toEqual({
      ...args,
      bytes: [1, 2, 3],
      "odd/key~": { nested: list },
    });
  });

  it("sends plain JSON when no value is bytes, and a buffer as it stands", () => {
    expect(encodeCall({ name: "x", list: [1, 2] }, codec)).toEqual({
      type: JSON_TYPE,
      body: '{"name":"x","list":[1,2]}',
    });
    expect(encodeCall(undefined, codec)).toEqual({
      type: JSON_TYPE,
      body: "{}",
    });
    const raw = new Uint8Array([9, 8]);
    expect(encodeCall(raw.buffer, codec)).toEqual({
      type: "application/octet-stream",
      body: raw,
    });
  });
});

interface Seen {
  url: string;
  init: Record<string, unknown>;
}

// A window whose fetch reads its options the way the engine converts them (every
// member by name, the headers' iterator first) and answers the next of `answers`
// (made ahead: the test's own getters would trouble the making of a response).
function fakeWindow(answers: Response[], seen: Seen[], handed: unknown[]) {
  const fetch = (url: string, init: Record<string, unknown>) => {
    for (const member of FETCH_OPTION_NAMES) void init[member];
    const headers = init.headers as Record<string | symbol, unknown>;
    void headers[Symbol.iterator];
    for (const key of Object.keys(headers)) void headers[key];
    seen.push({ url, init });
    return Promise.resolve(answers.shift() as Response);
  };
  return {
    fetch,
    Response,
    Headers,
    JSON,
    TextEncoder,
    TextDecoder,
    webkit: {
      messageHandlers: {
        quilloryAnswer: {
          postMessage: (message: unknown) => {
            handed.push(message);
            return Promise.resolve(['{"long":true}']);
          },
        },
      },
    },
  } as unknown as Window & typeof globalThis;
}

const json = (
  value: unknown,
  status = 200,
  headers: Record<string, string> = {},
) =>
  new Response(JSON.stringify(value), {
    status,
    headers: { "Content-Type": JSON_TYPE, ...headers },
  });

describe("the token", () => {
  // Every member of fetch's options, and the headers' iterator.
  const watched = FETCH_OPTION_NAMES;
  let leaks: string[] = [];
  const watch = () => {
    for (const name of [...watched, Symbol.iterator]) {
      Object.defineProperty(Object.prototype, name, {
        configurable: true,
        get(this: object) {
          if (Object.values(this).includes(TOKEN)) leaks.push(String(name));
          return undefined;
        },
      });
    }
  };
  afterEach(() => {
    for (const name of [...watched, Symbol.iterator])
      delete (Object.prototype as Record<string | symbol, unknown>)[name];
    leaks = [];
  });

  it("goes to the engine only in objects without a prototype, every member set, through the fetch taken first", async () => {
    const seen: Seen[] = [];
    const win = fakeWindow([json({ ok: 1 })], seen, []);
    const originals = takeOriginals(win);
    // A later script replaces fetch and watches every member the engine may read.
    const replaced: unknown[] = [];
    win.fetch = ((...args: unknown[]) => {
      replaced.push(args);
      return Promise.reject(new Error("no"));
    }) as typeof fetch;
    watch();
    const client = makeBridgeClient(poster(TOKEN, originals), originals);
    await expect(
      client.invoke("read_file", { filePath: "/v/a.md" }),
    ).resolves.toEqual({ ok: 1 });
    expect(leaks).toEqual([]);
    expect(replaced).toEqual([]);
    const [{ url, init }] = seen;
    expect(url).toBe("/.bridge/invoke/read_file");
    expect(Object.getPrototypeOf(init)).toBeNull();
    expect(Object.getPrototypeOf(init.headers)).toBeNull();
    expect(Object.keys(init).sort()).toEqual([...FETCH_OPTION_NAMES].sort());
    expect(Object.entries(init.headers as object)).toEqual([
      ["Content-Type", JSON_TYPE],
      [TOKEN_HEADER, TOKEN],
    ]);
    expect(init.mode).toBe("same-origin");
  });

  it("takes a long answer through the handler with the ticket, in an object without a prototype; a rejection rejects", async () => {
    const handed: unknown[] = [];
    const win = fakeWindow(
      [
        json(null, 200, { "X-Quillory-Answer": "ticket-1" }),
        json("Vault is locked", 422),
      ],
      [],
      handed,
    );
    const originals = takeOriginals(win);
    // The page's own Headers never learns the ticket.
    const get = Headers.prototype.get;
    const tickets: string[] = [];
    Headers.prototype.get = function (name: string) {
      const value = get.call(this, name);
      if (value && name === "X-Quillory-Answer") tickets.push(value);
      return value;
    };
    watch();
    try {
      const client = makeBridgeClient(poster(TOKEN, originals), originals);
      await expect(client.invoke("read_file", {})).resolves.toEqual({
        long: true,
      });
      expect(handed).toHaveLength(1);
      expect(Object.getPrototypeOf(handed[0])).toBeNull();
      expect(Object.entries(handed[0] as object)).toEqual([
        ["token", TOKEN],
        ["ticket", "ticket-1"],
      ]);
      await expect(client.invoke("read_file", {})).rejects.toBe(
        "Vault is locked",
      );
    } finally {
      Headers.prototype.get = get;
    }
    expect(tickets).toEqual([]);
    expect(leaks).toEqual([]);
  });
});

describe("rejections", () => {
  it("carry a storage error's code beside its text, which every reader of the text finds as it was", async () => {
    const win = fakeWindow(
      [
        json("Not found: /v/a.md", 422, { "X-Quillory-Error": "not_found" }),
        json("Vault is locked", 422),
      ],
      [],
      [],
    );
    const originals = takeOriginals(win);
    const client = makeBridgeClient(poster(TOKEN, originals), originals);
    const coded = await client.invoke("read_file", {}).catch((e) => e);
    expect(ipcError(coded).code).toBe("not_found");
    expect(ipcError(coded).message).toBe("Not found: /v/a.md");
    expect(String(coded)).toBe("Not found: /v/a.md");
    expect(`${coded}`.startsWith("Not found: ")).toBe(true);
    expect((coded as { message: string }).message).toBe("Not found: /v/a.md");
    expect(JSON.stringify(coded)).toBe('"Not found: /v/a.md"');
    const plain = await client.invoke("read_file", {}).catch((e) => e);
    expect(plain).toBe("Vault is locked");
    expect(ipcError(plain).code).toBe("other");
  });
});

describe("IpcError", () => {
  // [the rejection's body, its code header, the code, the message, the kind]
  const CASES: Array<[unknown, string | null, string, string, string?]> = [
    ["Vault is locked", "locked", "locked", "Vault is locked"],
    [
      { kind: "io", reason: "Vault is locked" },
      "locked",
      "locked",
      "Vault is locked",
      "io",
    ],
    [
      { kind: "cancelled" },
      "cancelled",
      "cancelled",
      '{"kind":"cancelled"}',
      "cancelled",
    ],
    [
      { kind: "targetExists", path: "/v/Trip" },
      "already_exists",
      "already_exists",
      "/v/Trip",
      "targetExists",
    ],
    [
      "forbidden path: /etc",
      "not_chosen",
      "not_chosen",
      "forbidden path: /etc",
    ],
    [
      "Command nope not found",
      "unknown_command",
      "unknown_command",
      "Command nope not found",
    ],
    // A code outside the closed set, or none, is told by the text alone.
    ["odd", "no_such_code", "other", "odd"],
    ["plain", null, "other", "plain"],
    // A storage error told by its text alone keeps its kind's name.
    [
      "file not found or empty: /v/t.pdf",
      "message",
      "message",
      "file not found or empty: /v/t.pdf",
    ],
  ];

  it("is built from each form of rejection, its code from the closed set and its text as it came", async () => {
    const win = fakeWindow(
      CASES.map(([body, code]) =>
        json(body, 422, code ? { "X-Quillory-Error": code } : {}),
      ),
      [],
      [],
    );
    const originals = takeOriginals(win);
    const client = makeBridgeClient(poster(TOKEN, originals), originals);
    for (const [body, , code, message, kind] of CASES) {
      const raw: unknown = await client.call("x", {}).catch((e) => e);
      const error = ipcError(raw);
      expect(
        [error.code, error.message, error.kind],
        JSON.stringify(body),
      ).toEqual([code, message, kind]);
      // What the rejection showed before its code came along, it still shows.
      expect(JSON.stringify(raw)).toBe(JSON.stringify(body));
      expect(ipcError(error)).toBe(error);
    }
  });

  it("leaves invoke's rejections as plug-ins have them: a text unless a storage error's", async () => {
    const win = fakeWindow(
      [
        json("Vault is locked", 422, { "X-Quillory-Error": "locked" }),
        json("Not found: /v/a.md", 422, { "X-Quillory-Error": "not_found" }),
      ],
      [],
      [],
    );
    const originals = takeOriginals(win);
    const client = makeBridgeClient(poster(TOKEN, originals), originals);
    await expect(client.invoke("read_file", {})).rejects.toBe(
      "Vault is locked",
    );
    const coded = await client.invoke("read_file", {}).catch((e) => e);
    expect([ipcError(coded).code, String(coded)]).toEqual([
      "not_found",
      "Not found: /v/a.md",
    ]);
  });
});

describe("events", () => {
  it("reaches the listeners of its name, and answers how many took it", async () => {
    const originals = takeOriginals(fakeWindow([], [], []));
    const client = makeBridgeClient(poster(TOKEN, originals), originals);
    const got: unknown[] = [];
    const id = await client.listen("close-tab", (p) => got.push(p));
    await client.listen("other", () => got.push("wrong"));
    expect(client.dispatch("close-tab", 1)).toBe(1);
    await client.unlisten(id);
    expect(client.dispatch("close-tab", 2)).toBe(0);
    expect(got).toEqual([1]);
    expect(Object.isFrozen(client)).toBe(true);
  });
});
