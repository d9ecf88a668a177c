import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
// @ts-expect-error a plain build script without types
import { checkLayers } from "../scripts/check-layers.mjs";

let root = "";

function write(files: Record<string, string>) {
  root = mkdtempSync(join(tmpdir(), "layers-"));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
}

afterEach(() => rmSync(root, { recursive: true, force: true }));

describe("the build's check of the page's folder layers", () => {
  it("passes downward imports, and names an upward one of every form and a folder without a layer", () => {
    write({
      "main.tsx": 'import { App } from "./shell/App";\n',
      "shell/App.tsx":
        'import { Icon } from "../ui/icons";\nimport "../styles/app.css";\n',
      "ui/icons.tsx": 'export type { Entry } from "../state/types";\n',
      "state/types.ts": "export interface Entry {}\n",
      "styles/app.css": "",
      "tabs/Header.tsx": 'import type { X } from "../shell/App";\n',
      "editor/core.ts": 'const heavy = () => import("../tabs/Header");\n',
      "extra/thing.ts": 'import { Icon } from "../ui/icons";\n',
    });
    expect(new Set(checkLayers(root))).toEqual(
      new Set([
        'editor/core.ts imports ../tabs/Header: "editor" stands below "tabs"',
        'extra/thing.ts: folder "extra" has no layer',
        'tabs/Header.tsx imports ../shell/App: "tabs" stands below "shell"',
      ]),
    );
  });

  it("names a circle of imports inside one folder, type-only imports included", () => {
    write({
      "editor/heavy.ts": 'const g = () => import("./math/group");\n',
      "editor/math/group.ts": 'import type { Group } from "../heavy";\n',
      "editor/types.ts": "export interface Group {}\n",
    });
    expect(checkLayers(root)).toEqual([
      "import circle: editor/heavy.ts -> editor/math/group.ts -> editor/heavy.ts",
    ]);
  });
});
