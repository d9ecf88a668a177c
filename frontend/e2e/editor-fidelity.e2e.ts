// The editor writes back what the author wrote: a sample of the Markdown files the
// installed npm packages ship, each opened, given one character at the end of its
// last paragraph and saved, must come back as the file with exactly that character.
// The benchmark (node bench/fidelity-bench.mjs) holds all of them to 99 %; the
// sample allows one file in it whose last letter would join a web or mail address
// (written in angle brackets then, so that the letter stays out of it).

import { afterAll, expect, it } from "vitest";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import {
  checkFile,
  copyCorpus,
  fidelityCorpus,
  sampleOf,
} from "../bench/fidelity.mjs";
import { longTest } from "./deadline";
import { sharedEditorTab } from "./editor-helpers";

const SAMPLE = 50;
const SAMPLE_SHARE = 0.97;
const nodeModules = fileURLToPath(new URL("../node_modules", import.meta.url));
const folder = mkdtempSync(join(tmpdir(), "fidelity-sample-"));

const tab = sharedEditorTab();

afterAll(() => rmSync(folder, { recursive: true, force: true }));

it(
  `keeps ${SAMPLE} Markdown files written elsewhere as they were but for the character typed`,
  longTest(2),
  async () => {
    const corpus = fidelityCorpus(nodeModules);
    expect(corpus.length).toBeGreaterThanOrEqual(300);
    const failed: string[] = [];
    let checked = 0;
    for (const [file, text] of copyCorpus(
      nodeModules,
      sampleOf(corpus, SAMPLE),
      folder,
    )) {
      const { result, reason } = await checkFile(tab().page, text);
      if (result === "no place") continue;
      checked += 1;
      if (result !== "kept") failed.push(`${file}: ${reason}`);
    }
    if (failed.length)
      console.log(`files not kept exactly:\n${failed.join("\n")}`);
    expect(checked).toBeGreaterThan(SAMPLE * 0.9);
    expect((checked - failed.length) / checked).toBeGreaterThanOrEqual(
      SAMPLE_SHARE,
    );
  },
);
