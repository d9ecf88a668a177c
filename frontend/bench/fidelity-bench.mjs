// The editor's fidelity over the whole corpus of Markdown that the installed npm
// packages ship: the share of files whose saved text, after one character typed
// at the end of the last paragraph, is the file with exactly that character, and
// the files that fail with the first place they differ.
//
// Usage: node bench/fidelity-bench.mjs   (from frontend/; copies the corpus into a
// temporary folder, builds and serves the editor test page, drives Debian's Chromium)

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { editorBenchPage } from "./editorPage.mjs";
import { checkFile, copyCorpus, fidelityCorpus } from "./fidelity.mjs";

const TARGET = 0.99;
const nodeModules = fileURLToPath(new URL("../node_modules", import.meta.url));
const folder = mkdtempSync(join(tmpdir(), "fidelity-corpus-"));
const files = copyCorpus(nodeModules, fidelityCorpus(nodeModules), folder);
const { page, close } = await editorBenchPage();
try {
  const failed = [];
  let kept = 0;
  let skipped = 0;
  const start = performance.now();
  for (const [file, text] of files) {
    const { result, reason } = await checkFile(page, text);
    if (result === "kept") kept += 1;
    else if (result === "no paragraph") skipped += 1;
    else failed.push([file, reason]);
  }
  const checked = kept + failed.length;
  const share = checked ? kept / checked : 0;
  console.log(
    `editor fidelity, Chromium: ${files.length} files, ${skipped} without a paragraph to type in; ` +
      `${kept} of ${checked} kept exactly (${(share * 100).toFixed(1)} %, target at least ${TARGET * 100} %) in ${((performance.now() - start) / 1000).toFixed(0)} s`,
  );
  for (const [file, reason] of failed)
    console.log(`  failed: ${file}: ${reason}`);
  process.exitCode = share >= TARGET ? 0 : 1;
} finally {
  await close();
  rmSync(folder, { recursive: true, force: true });
}
