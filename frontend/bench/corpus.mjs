// Notes of real Markdown for the benches: the READMEs the installed npm packages
// ship (the front-end's own, pinned by its lock file), one after another in the
// order of the packages' names, cut to a size at a paragraph's end. Every size is
// a beginning of the same text.

import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const MODULES = fileURLToPath(new URL("../node_modules", import.meta.url));

/** The packages' folders directly under node_modules (scoped ones inside their scope), by name. */
function packageFolders() {
  const folders = [];
  for (const entry of readdirSync(MODULES, { withFileTypes: true })) {
    if (!entry.isDirectory() || entry.name.startsWith(".")) continue;
    if (!entry.name.startsWith("@")) {
      folders.push(entry.name);
      continue;
    }
    for (const inner of readdirSync(join(MODULES, entry.name), {
      withFileTypes: true,
    }))
      if (inner.isDirectory()) folders.push(`${entry.name}/${inner.name}`);
  }
  return folders.sort();
}

let corpus = null;

/** Every package's README, in the order of the packages' names. */
export function readmeCorpus() {
  if (corpus !== null) return corpus;
  const parts = [];
  for (const folder of packageFolders()) {
    const readme = readdirSync(join(MODULES, folder)).find(
      (name) => name.toLowerCase() === "readme.md",
    );
    if (!readme) continue;
    const text = readFileSync(join(MODULES, folder, readme), "utf8")
      .replace(/\r\n?/g, "\n")
      .trim();
    if (text) parts.push(text);
  }
  corpus = parts.join("\n\n");
  return corpus;
}

/**
 * The longest beginning of the corpus that ends at a paragraph's end (a blank
 * line outside a code block) and holds at most `bytes` bytes of UTF-8.
 */
export function corpusNote(bytes) {
  const text = readmeCorpus();
  let fence = null;
  let best = 0;
  let size = 0;
  for (let at = 0; at < text.length;) {
    let end = text.indexOf("\n", at);
    if (end < 0) end = text.length;
    const line = text.slice(at, end);
    size += Buffer.byteLength(line) + 1;
    if (size > bytes) break;
    const marker = /^\s{0,3}(`{3,}|~{3,})/.exec(line)?.[1];
    if (fence === null && marker) fence = marker[0];
    else if (fence !== null && marker?.[0] === fence) fence = null;
    if (fence === null && line.trim() === "") best = at;
    at = end + 1;
  }
  if (best === 0)
    throw new Error(`the corpus has no paragraph end within ${bytes} bytes`);
  return `${text.slice(0, best).trimEnd()}\n`;
}
