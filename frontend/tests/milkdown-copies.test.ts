import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
// @ts-expect-error a plain build script without types
import { duplicateReport } from "../scripts/check-milkdown-copies.mjs";

let root = "";

function install(dir: string, name: string, version: string) {
  mkdirSync(join(root, dir, name), { recursive: true });
  writeFileSync(
    join(root, dir, name, "package.json"),
    JSON.stringify({ name, version }),
  );
}

afterEach(() => rmSync(root, { recursive: true, force: true }));

describe("the build's check for one Milkdown context", () => {
  it("passes one copy and names a second copy nested under a plug-in", () => {
    root = mkdtempSync(join(tmpdir(), "milkdown-copies-"));
    install(".", "@milkdown/ctx", "7.22.1");
    install(".", "@milkdown/plugin-math", "7.5.9");
    expect(duplicateReport(root)).toEqual([]);

    install("@milkdown/plugin-math/node_modules", "@milkdown/ctx", "7.5.9");
    const [problem, ...rest] = duplicateReport(root);
    expect(rest).toEqual([]);
    expect(problem).toContain("@milkdown/ctx is installed 2 times");
    expect(problem).toContain(
      "@milkdown/plugin-math/node_modules/@milkdown/ctx (7.5.9)",
    );
  });
});
