// The editor's fidelity over the whole corpus of Markdown that the installed npm
// packages ship: for each kind of edit (a letter typed at the end of the last
// paragraph or of a nested list item, a word typed into a table cell, a text
// pasted with Ctrl+V, Ctrl+B on a word, Enter and a new paragraph), the share of
// files whose saved text is the file with exactly that edit, and the files that
// fail with the first place they differ.
//
// Usage: node bench/fidelity-bench.mjs   (from frontend/; copies the corpus into a
// temporary folder, builds and serves the editor test page, drives Debian's Chromium)

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { editorBenchPage } from "./editorPage.mjs";
import { EDITS, checkFile, copyCorpus, fidelityCorpus } from "./fidelity.mjs";

const TARGET = 0.99;
const nodeModules = fileURLToPath(new URL("../node_modules", import.meta.url));
const folder = mkdtempSync(join(tmpdir(), "fidelity-corpus-"));
const files = copyCorpus(nodeModules, fidelityCorpus(nodeModules), folder);
const { page, close } = await editorBenchPage();
const percent = (share) => `${(share * 100).toFixed(1)} %`;
try {
  const start = performance.now();
  const rows = [];
  for (const edit of EDITS) {
    const failed = [];
    let kept = 0;
    let skipped = 0;
    for (const [file, text] of files) {
      const { result, reason } = await checkFile(page, text, edit);
      if (result === "kept") kept += 1;
      else if (result === "no place") skipped += 1;
      else failed.push([file, reason]);
    }
    rows.push({ edit, kept, skipped, failed });
  }
  const kept = rows.reduce((n, r) => n + r.kept, 0);
  const checked = rows.reduce((n, r) => n + r.kept + r.failed.length, 0);
  const share = checked ? kept / checked : 0;
  console.log(
    `editor fidelity, Chromium: ${files.length} files; ${kept} of ${checked} edits kept exactly ` +
      `(${percent(share)}, target at least ${TARGET * 100} %) in ${((performance.now() - start) / 1000).toFixed(0)} s`,
  );
  for (const { edit, kept: k, skipped, failed } of rows) {
    const n = k + failed.length;
    console.log(
      `  ${edit.name}: ${k} of ${n} kept (${percent(n ? k / n : 0)}), ${skipped} files without a place for it`,
    );
  }
  for (const { edit, failed } of rows)
    for (const [file, reason] of failed)
      console.log(`  failed (${edit.name}): ${file}: ${reason}`);
  process.exitCode = share >= TARGET ? 0 : 1;
} finally {
  await close();
  rmSync(folder, { recursive: true, force: true });
}
