// A folder vault with a link from its folder into its own hidden one: what the link
// leads to is the vault's settings and plug-ins, never a note or a picture, so neither
// the image scheme, the asset scheme, the file commands nor the file-system plug-in
// serve it, to page script or to an approved plug-in.
import { symlinkSync } from "node:fs";
import { expect, it } from "vitest";
import {
  TREE_ROW,
  approvedProbePlugin,
  fetchFromPage,
  sharedApp,
  type PluginAnswer,
} from "./app";

const PNG = Uint8Array.from([
  0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44,
  0x52,
]);

const desktop = sharedApp({
  vault: {
    "Plan.md": "# Plan\n",
    "pics/ok.png": PNG,
    ".quillory/icon.png": PNG,
  },
  prepare: (home) => {
    symlinkSync(home.vaultPath(".quillory"), home.vaultPath("l"));
    approvedProbePlugin(home);
  },
});

it("serves nothing of the vault's own folder through a link in the vault, to page script or to a plug-in", async () => {
  const { app } = desktop;
  const vault = app.vault;
  await app.find(TREE_ROW, { text: "Plan" });
  await expect
    .poll(() => app.run<string>("return typeof window.__plugin;"))
    .toBe("function");
  const asset = (path: string) =>
    `asset://localhost/${encodeURIComponent(`${vault}/${path}`)}`;
  const served = await fetchFromPage(app, [
    "qly-img://localhost/pics/ok.png",
    "qly-img://localhost/l/icon.png",
    asset("pics/ok.png"),
    asset("l/icon.png"),
  ]);
  expect(served).toEqual({
    "qly-img://localhost/pics/ok.png": `${PNG.length} bytes`,
    "qly-img://localhost/l/icon.png": "refused",
    [asset("pics/ok.png")]: `${PNG.length} bytes`,
    [asset("l/icon.png")]: "refused",
  });

  const own = "the vault's own folder is not for file commands";
  const answers = await app.run<Record<string, PluginAnswer>>(
    `const v = arguments[0];
    const tries = {
      note: ["read_file", { filePath: v + "/Plan.md" }],
      bytes: ["read_file_bytes", { filePath: v + "/l/icon.png" }],
      listing: ["read_directory", { dir: v + "/l" }],
      write: ["write_file", { filePath: v + "/l/settings.json", text: "{}" }],
      fs: ["plugin:fs|read_file", { path: v + "/l/icon.png" }],
      root: ["read_directory", { dir: v }],
    };
    const out = {};
    for (const [name, [cmd, args]] of Object.entries(tries)) out[name] = await window.__plugin(cmd, args);
    return out;`,
    vault,
  );
  expect(answers.note).toEqual({ ok: "# Plan\n" });
  expect(answers.bytes).toEqual({
    err: `Invalid path '${vault}/l/icon.png': ${own}`,
  });
  expect(answers.listing).toEqual({
    err: `Invalid path '${vault}/l': ${own}`,
  });
  expect(answers.write).toEqual({
    err: `Invalid path '${vault}/l/settings.json': ${own}`,
  });
  expect(answers.fs).toEqual({ err: `forbidden path: ${vault}/l/icon.png` });
  // A listing leaves the link out, as it leaves out a link out of the vault, and
  // the own folder with it.
  const root = answers.root as { ok: { files: { file_name: string }[] } };
  expect(root.ok.files.map((f) => f.file_name).sort()).toEqual([
    "Plan.md",
    "pics",
  ]);
});
