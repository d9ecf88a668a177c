import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { callsOf, desktop, web } from "./desktop";

const platform = async () => ({
  ipc: await import("../src/platform/ipc"),
  plugins: await import("../src/platform/plugins"),
});

describe("platform client", () => {
  it("is in web mode without the injected object and rejects every call with a clear text", async () => {
    const { ipc } = await web(platform);
    expect(ipc.isDesktop).toBe(false);
    await expect(ipc.commands.readFile("/x")).rejects.toBe(
      ipc.NO_SHELL_MESSAGE,
    );
    const stop = await ipc.listen("close-tab", () => {});
    expect(() => stop()).not.toThrow();
  });

  it("sends camelCase arguments, plug-in keys and app-wide events through the injected object", async () => {
    const { fake, mod } = await desktop(platform);
    expect(mod.ipc.isDesktop).toBe(true);
    await mod.ipc.commands.moveFiles(["/a"], "/b");
    await mod.plugins.fs.writeTextFile("/home/tester/Documents/t.txt", "hi");
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["move_files", { filePaths: ["/a"], destDir: "/b" }],
      [
        "plugin:fs|write_text_file",
        { path: "/home/tester/Documents/t.txt", data: "hi" },
      ],
    ]);
    const seen: unknown[] = [];
    const stop = await mod.ipc.listen("close-tab", () => seen.push("closed"));
    await mod.ipc.emit("close-tab");
    stop();
    await mod.ipc.emit("close-tab");
    expect(seen).toEqual(["closed"]);
  });

  it("fetches through the HTTP plug-in inside the shell and decodes the body bytes", async () => {
    const { fake, mod } = await desktop(platform);
    const res = await mod.plugins.httpFetch(
      "https://quillory.example/api/version",
      { method: "POST", body: "{}" },
    );
    expect(res.status).toBe(200);
    expect(JSON.parse(new TextDecoder().decode(res.body))).toEqual({
      method: "POST",
      echo: "{}",
    });
    expect(callsOf(fake, "plugin:http|fetch")[0].args).toMatchObject({
      url: "https://quillory.example/api/version",
      responseType: "binary",
    });
  });

  it("gives the text of string, error and tagged archive rejections", async () => {
    const { ipc } = await web(platform);
    expect(ipc.ipcError("Not found: a").message).toBe("Not found: a");
    expect(ipc.ipcError(new Error("boom")).message).toBe("boom");
    expect(ipc.ipcError({ kind: "TooLarge", limit: 5 }).message).toBe(
      '{"kind":"TooLarge","limit":5}',
    );
    expect(ipc.ipcError({ kind: "Cancelled" }).kind).toBe("Cancelled");
    expect(ipc.ipcError("text").kind).toBeUndefined();
  });
});

describe("the page's events", () => {
  it("hands on what fits the table, from where it came, until the hub is disposed", async () => {
    const { createAppEvents, sendAppEvent } = await web(
      () => import("../src/platform/appEvents"),
    );
    const events = createAppEvents();
    const got: unknown[] = [];
    events.on("raw-panel-scroll", (payload) => got.push(payload));
    events.on("open-export-modal", () => got.push("export"));
    events.on("link-navigate", ({ href }, origin) => got.push([href, origin]));
    const link = document.body.appendChild(document.createElement("a"));

    sendAppEvent("raw-panel-scroll", { ratio: 0.5 });
    // Sent by anyone in the page, as a plug-in would: a detail that does not fit is dropped.
    window.dispatchEvent(
      new CustomEvent("raw-panel-scroll", { detail: { ratio: "half" } }),
    );
    window.dispatchEvent(new Event("open-export-modal"));
    sendAppEvent("link-navigate", { href: "wikilink://Plan" }, link);
    expect(got).toEqual([{ ratio: 0.5 }, "export", ["wikilink://Plan", link]]);

    events.dispose();
    sendAppEvent("raw-panel-scroll", { ratio: 1 });
    sendAppEvent("open-export-modal");
    sendAppEvent("link-navigate", { href: "wikilink://Plan" }, link);
    expect(got).toHaveLength(3);
    link.remove();
  });
});

// The back-end's side of the wire, read from its sources (the logic tests run from frontend/).
const BACKEND = join(process.cwd(), "../backend/src");

function backendSources(dir = BACKEND): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return backendSources(path);
    return /\.(h|cc)$/.test(entry.name) ? [readFileSync(path, "utf8")] : [];
  });
}

describe("what the back-end and the page must agree on", () => {
  it("names the same error codes, in the same order, as the back-end's enum and its wire names", async () => {
    const { IPC_ERROR_CODES } = await web(() => import("../src/platform/ipc"));
    const header = readFileSync(join(BACKEND, "ipc/error_code.h"), "utf8");
    const block = (start: RegExp) => {
      const from = header.search(start);
      expect(from, String(start)).toBeGreaterThan(-1);
      return header.slice(from, header.indexOf("};", from));
    };
    const wire = [...block(/kErrorCodeNames\[\]/).matchAll(/"([a-z_]+)"/g)].map(
      (m) => m[1],
    );
    // kAlreadyExists is "already_exists": each enumerator's place gives its name.
    const enumerators = [
      ...block(/enum class ErrorCode/).matchAll(/^\s*k([A-Za-z]+),/gm),
    ].map((m) => m[1].replace(/(?<!^)([A-Z])/g, "_$1").toLowerCase());
    expect(wire).toEqual([...IPC_ERROR_CODES]);
    expect(enumerators).toEqual([...IPC_ERROR_CODES]);
  });

  it("listens only to events the back-end sends", async () => {
    const { BACKEND_EVENTS } = await web(
      () => import("../src/platform/backendEvents"),
    );
    const sources = backendSources().join("\n");
    expect(
      BACKEND_EVENTS.filter((name) => !sources.includes(`"${name}"`)),
    ).toEqual([]);
  });

  it("hands a handler its event's payload as the table reads it, and drops one that does not fit", async () => {
    const { fake, mod: ipc } = await desktop(
      () => import("../src/platform/ipc"),
    );
    const got: unknown[] = [];
    const stops = await Promise.all([
      ipc.listen("vault:changed", (p) => got.push(p)),
      ipc.listen("import-zip:progress", (p) => got.push(p)),
      ipc.listen("quillory://print-finished", (p) => got.push(p)),
    ]);
    const send = (event: string, payload: unknown) =>
      fake.client.emit(event, payload);
    await send("vault:changed", {
      changes: [
        { kind: "rename", from: "/v/a.md", path: "/v/b.md", isDir: false },
        { kind: "moved", path: "/v/c.md" },
        "/v/d.md",
      ],
    });
    await send("vault:changed", { changes: "all" });
    await send("import-zip:progress", { current: "3", total: 9 });
    await send("import-zip:progress", null);
    // Whoever waits for the print dialog hears that it ended, whatever it sent.
    await send("quillory://print-finished", { outcome: "burnt" });
    expect(got).toEqual([
      {
        changes: [
          { kind: "rename", from: "/v/a.md", path: "/v/b.md", isDir: false },
        ],
      },
      { current: 3, total: 9, currentFile: "" },
      { outcome: "failed", message: "" },
    ]);
    for (const stop of stops) stop();
    await send("import-zip:progress", { current: 4, total: 9 });
    expect(got).toHaveLength(3);
  });
});
