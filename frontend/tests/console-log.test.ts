import { afterEach, describe, expect, it } from "vitest";
import { callsOf, desktop } from "./desktop";

const load = () => import("../src/platform/consoleLog");

const METHODS = ["debug", "log", "info", "warn", "error"] as const;
const originals = Object.fromEntries(METHODS.map((m) => [m, console[m]]));

afterEach(() => {
  Object.assign(console, originals);
});

describe("console lines in the application's log", () => {
  it("joins a call's values as the console shows them, and cuts a huge one before it crosses the bridge", async () => {
    const { consoleLine, MAX_LINE_CHARS } = await load();
    const cyclic: Record<string, unknown> = { name: "loop" };
    cyclic.self = cyclic;
    const failure = new TypeError("no slug");
    failure.stack = "publish@blob:1:2";
    const cases: Array<[unknown[], string]> = [
      [
        ["[plugin:site]", "published", 3, true],
        "[plugin:site] published 3 true",
      ],
      [[{ slug: "a", tags: ["x"] }], '{"slug":"a","tags":["x"]}'],
      [[failure], "TypeError: no slug publish@blob:1:2"],
      [[new String("Vault is locked")], "Vault is locked"],
      [[cyclic], "[object Object]"],
      [
        [undefined, null, function publish() {}],
        "undefined null [function publish]",
      ],
      [["two\nlines"], "two\nlines"], // the shell escapes it
    ];
    for (const [values, line] of cases) expect(consoleLine(values)).toBe(line);
    const long = consoleLine(["x".repeat(MAX_LINE_CHARS * 3)]);
    expect(long).toBe(`${"x".repeat(MAX_LINE_CHARS)} …`);
  });

  it("sends each console line at its level, still shows it in the console, and leaves out lines beyond those waiting for the shell", async () => {
    const shown: unknown[][] = [];
    for (const m of METHODS)
      console[m] = (...values: unknown[]) => void shown.push([m, ...values]);
    const { fake, mod } = await desktop(load);
    mod.forwardConsoleToLog();
    console.log("[plugin:site]", { pages: 2 });
    console.warn("slow");
    console.error(new Error("failed"));
    expect(shown.map((s) => s[0])).toEqual(["log", "warn", "error"]);
    const sent = () =>
      callsOf(fake, "plugin:log|log").map(
        (c) => c.args as { level: number; message: string },
      );
    expect(
      sent().map((a) => [a.level, a.message.split(" ").slice(0, 2).join(" ")]),
    ).toEqual([
      [3, '[plugin:site] {"pages":2}'],
      [4, "slow"],
      [5, "Error: failed"],
    ]);

    // The shell answers none: 200 wait, the rest are counted and said with the next line.
    fake.hold("plugin:log|log");
    for (let i = 0; i < 250; i++) console.info(`line ${i}`);
    expect(sent()).toHaveLength(3 + 197);
    fake.release("plugin:log|log");
    // Every answer is in once the calls' promise chains have run, before the next task.
    await new Promise((resolve) => setTimeout(resolve));
    console.info("after");
    expect(sent().at(-1)?.message).toBe(
      "(53 console lines left out: too many at once) after",
    );
  });

  it("marks a line whose caller is no script of the application's as a plug-in's, by the module it runs", async () => {
    const { callerMark, notePluginScript } = await load();
    notePluginScript("blob:quillory://localhost/5e1f", "reporter");
    const own = (where: string) => where.startsWith("quillory://localhost/");
    const app = "quillory://localhost/assets/index-1a2b.js";
    const cases: Array<[string, string]> = [
      // WebKit: the wrapper first, then its caller.
      [`@${app}:1:10\nrun@${app}:4:2`, ""],
      [
        `@${app}:1:10\nactivate@blob:quillory://localhost/5e1f:3:9`,
        "[plugin:reporter]",
      ],
      [
        `@${app}:1:10\nforEach@[native code]\nactivate@blob:quillory://localhost/5e1f:3:9\nrun@${app}:4:2`,
        "[plugin:reporter]",
      ],
      [`@${app}:1:10\n@blob:quillory://localhost/other:1:1`, "[plugin]"],
      [`@${app}:1:10\n@data:text/javascript,x:1:1`, "[plugin]"],
      // Handed to a timer: no script called it.
      [`@${app}:1:10`, "[plugin]"],
      // V8, its first line the error's own.
      [`Error\n    at console.log (${app}:1:10)\n    at run (${app}:4:2)`, ""],
      [
        `Error\n    at console.log (${app}:1:10)\n    at blob:quillory://localhost/5e1f:3:9`,
        "[plugin:reporter]",
      ],
    ];
    for (const [stack, mark] of cases)
      expect(callerMark(stack, own), stack).toBe(mark);
  });
});
