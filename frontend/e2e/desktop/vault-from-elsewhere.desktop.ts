// A vault that came from elsewhere, in the real window: its own folder ".quillory" is
// a link to another program's settings folder, and one of its notes is a sparse file
// of two gigabytes. The window serves the notes without the own folder, says so, and
// writes nothing where the link leads; the huge note is refused as too large to open
// here, with the system's program offered, while the note beside it opens and saves.
import { createHash } from "node:crypto";
import {
  readdirSync,
  readFileSync,
  statSync,
  symlinkSync,
  truncateSync,
} from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import { TREE_ROW, sharedApp, type Home } from "./app";

const OTHER = ".config/otherapp";

/** Every entry below `dir` with its size and, for a file, a digest of its bytes. */
function snapshot(dir: string): string[] {
  const out: string[] = [];
  const walk = (rel: string) => {
    for (const name of readdirSync(join(dir, rel)).sort()) {
      const path = join(rel, name);
      const st = statSync(join(dir, path));
      if (st.isDirectory()) {
        out.push(`${path}/`);
        walk(path);
      } else {
        const digest = createHash("sha256").update(
          readFileSync(join(dir, path)),
        );
        out.push(`${path} ${st.size} ${digest.digest("hex")}`);
      }
    }
  };
  walk("");
  return out;
}

let before: string[] = [];

const desktop = sharedApp({
  vault: { "Plan.md": "# Plan\n\nFirst step.", "Huge.md": "" },
  files: {
    [`${OTHER}/settings.json`]: '{"theme":"theirs","recent":["their file"]}\n',
    [`${OTHER}/state/window.json`]: '{"width":800}\n',
  },
  prepare: (home: Home) => {
    symlinkSync(home.path(OTHER), join(home.vault, ".quillory"));
    truncateSync(join(home.vault, "Huge.md"), 2 * 1024 ** 3);
    before = snapshot(home.path(OTHER));
  },
});

it("serves the notes of a vault whose own folder is a link, says so, and writes nothing there", async () => {
  const { app } = desktop;
  await app.find(".Toastify__toast", {
    text: "The vault's own folder is not used",
  });
  await app.click(TREE_ROW, { text: "Plan" });
  await app.waitForNote("First step.");
  await app.typeInNote(" Ship it.");
  await app.waitForFile("Plan.md", /^# Plan\n\nFirst step\. Ship it\.\n?$/);
  expect(app.log()).toContain(".quillory is a symbolic link");
  expect(snapshot(app.home.path(OTHER))).toEqual(before);
});

it("refuses a note too large to open here, offering the system's program, and the note beside it still saves", async () => {
  const { app } = desktop;
  await app.click(TREE_ROW, { text: "Huge" });
  await app.find('[data-testid="too-large"]', {
    text: "This file is too large to open here.",
  });
  await app.find('[data-testid="too-large"] button', {
    text: "Open with the system's program",
  });
  await app.click(TREE_ROW, { text: "Plan" });
  await app.waitForNote("Ship it.");
  await app.typeInNote(" Then rest.");
  await app.waitForFile("Plan.md", /Ship it\. Then rest\.\n?$/);
  expect(snapshot(app.home.path(OTHER))).toEqual(before);
});
