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
    const stop = await mod.ipc.listen("close-tab", (p) => seen.push(p));
    await mod.ipc.emit("close-tab", 1);
    stop();
    await mod.ipc.emit("close-tab", 2);
    expect(seen).toEqual([1]);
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
