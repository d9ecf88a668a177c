// The fidelity check of the rich editor over Markdown nobody here wrote: the
// README and other .md files that the installed npm packages ship. Each is opened
// in the editor test page, one character is typed at the end of its last
// paragraph, and the saved text must be the file with exactly that character
// added. Shared by the browser test (a sample) and the benchmark (all of them).

import { createHash } from "node:crypto";
import {
  copyFileSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  statSync,
} from "node:fs";
import { join, relative } from "node:path";

/** The character typed into every file. */
export const TYPED = "x";

const HEADING = /^ {0,3}#{1,6}[ \t]|^[^\n]+\n {0,3}(?:=+|-+)[ \t]*$/m;
const LIST_OR_TABLE = /^ {0,3}(?:[-*+]|\d{1,9}[.)])[ \t]|^ {0,3}\|/m;
const SMALLEST = 200;
const LARGEST = 300 * 1024;

function markdownFiles(dir, out) {
  let entries;
  try {
    entries = readdirSync(dir, { withFileTypes: true });
  } catch {
    return;
  }
  for (const entry of entries) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) markdownFiles(path, out);
    else if (entry.isFile() && entry.name.toLowerCase().endsWith(".md"))
      out.push(path);
  }
}

/**
 * The corpus: every .md file under `nodeModules` of a readable size with a
 * heading and a list or a table, one of each text (packages ship copies), in
 * path order. Answers paths relative to `nodeModules`.
 */
export function fidelityCorpus(nodeModules) {
  const all = [];
  markdownFiles(nodeModules, all);
  const seen = new Set();
  const out = [];
  for (const path of all.sort()) {
    const size = statSync(path).size;
    if (size < SMALLEST || size > LARGEST) continue;
    const text = readFileSync(path, "utf8");
    if (!HEADING.test(text) || !LIST_OR_TABLE.test(text)) continue;
    const hash = createHash("sha256").update(text).digest("hex");
    if (seen.has(hash)) continue;
    seen.add(hash);
    out.push(relative(nodeModules, path));
  }
  return out;
}

/** Copies the chosen corpus files into `folder` (flat, numbered names); answers [name, text] pairs. */
export function copyCorpus(nodeModules, files, folder) {
  mkdirSync(folder, { recursive: true });
  return files.map((file, i) => {
    const name = `${String(i).padStart(3, "0")}-${file.replace(/[\\/]/g, "__")}`;
    copyFileSync(join(nodeModules, file), join(folder, name));
    return [file, readFileSync(join(folder, name), "utf8")];
  });
}

/** Every `step`-th file, from a fixed start: a sample that spreads over the whole corpus. */
export function sampleOf(files, count) {
  if (files.length <= count) return files;
  const step = files.length / count;
  return Array.from({ length: count }, (_, i) => files[Math.floor(i * step)]);
}

/**
 * Why a saved text is not the original with one `TYPED` added, or null when it
 * is: the first place it differs, as a line number and the two texts there.
 */
export function differenceOf(original, saved) {
  let p = 0;
  while (p < original.length && original[p] === saved[p]) p += 1;
  if (
    saved.length === original.length + 1 &&
    saved[p] === TYPED &&
    saved.slice(p + 1) === original.slice(p)
  )
    return null;
  let s = 0;
  while (
    s < original.length - p &&
    s < saved.length - p &&
    original[original.length - 1 - s] === saved[saved.length - 1 - s]
  )
    s += 1;
  const line = original.slice(0, p).split("\n").length;
  const was = original.slice(p, original.length - s);
  const now = saved.slice(p, saved.length - s);
  const cut = (t) =>
    JSON.stringify(t.length > 120 ? `${t.slice(0, 60)}…${t.slice(-60)}` : t);
  return `line ${line}: ${cut(was)} became ${cut(now)}`;
}

/**
 * Opens `text` in the editor test page, types one character at the end of its
 * last paragraph that ends in text, and answers what came of it: "kept" (the
 * file with that character), "no paragraph", or a reason it failed.
 */
export async function checkFile(page, text) {
  await page.evaluate((t) => window.editorPage.mount(t), text);
  // A long note is open once all its pieces are in.
  await page.waitForFunction(
    () => !document.querySelector('[data-testid="milkdown-editor"][aria-busy]'),
  );
  const onOpen = await page.evaluate(() => {
    window.editorPage.flush();
    return window.editorPage.changes.length;
  });
  if (onOpen > 0)
    return { result: "failed", reason: "opening the file changed it" };
  const found = await page.evaluate(() => {
    const paragraphs = [
      ...document.querySelectorAll(".ProseMirror p"),
    ].reverse();
    for (const p of paragraphs) {
      let leaf = p;
      while (leaf.lastChild) leaf = leaf.lastChild;
      if (
        leaf.nodeType !== Node.TEXT_NODE ||
        !leaf.textContent.trim() ||
        leaf.parentElement.closest("[contenteditable='false']")
      )
        continue;
      const view = p.closest(".ProseMirror");
      view.focus();
      const range = document.createRange();
      range.setStart(leaf, leaf.textContent.length);
      range.collapse(true);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      return true;
    }
    return false;
  });
  if (!found) return { result: "no paragraph" };
  // Let the editor read the new selection (a frame and a moment) before the key comes.
  await page.evaluate(
    () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 30))),
  );
  await page.keyboard.type(TYPED);
  const saved = await page.evaluate(() => {
    window.editorPage.flush();
    return window.editorPage.changes.at(-1) ?? null;
  });
  if (saved === null)
    return { result: "failed", reason: "the key was not handed back" };
  const difference = differenceOf(text, saved);
  return difference
    ? { result: "failed", reason: difference }
    : { result: "kept" };
}
