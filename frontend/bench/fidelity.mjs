// The fidelity check of the rich editor over Markdown nobody here wrote: the
// README and other .md files that the installed npm packages ship. Each is opened
// in the editor test page and given one edit of each kind (a letter typed at the
// end of its last paragraph or of a nested list item, a word typed into a table
// cell, a text pasted at the end of the last paragraph, Ctrl+B on a word, Enter
// and a new paragraph), each on a fresh copy; the
// saved text must be the file with exactly that edit. Shared by the browser test
// (a sample) and the benchmark (all of them).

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

/** The word typed into a table cell. */
export const TYPED_WORD = " more";

/** The paragraph typed by the edit that makes a new one. */
export const NEW_PARAGRAPH = "New words here.";

/** The plain text pasted with Ctrl+V: the space in front of it is its own. */
export const PASTED = " pasted words";

/** The first place two texts differ, as a line number and the two texts there. */
function firstDifference(original, saved) {
  let p = 0;
  while (p < original.length && original[p] === saved[p]) p += 1;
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

/** Whether `saved` is `original` with `inserted` put in at one place. */
function isInsertion(original, saved, inserted) {
  if (saved.length !== original.length + inserted.length) return false;
  let p = 0;
  while (p < original.length && original[p] === saved[p]) p += 1;
  let s = 0;
  while (
    s < original.length &&
    original[original.length - 1 - s] === saved[saved.length - 1 - s]
  )
    s += 1;
  for (let at = Math.max(0, original.length - s); at <= p; at += 1)
    if (saved.startsWith(inserted, at)) return true;
  return false;
}

/**
 * Why a saved text is not the original with one of `insertions` put in at one
 * place, or null when it is: the first place it differs.
 */
export function differenceOf(original, saved, insertions = [TYPED]) {
  return insertions.some((inserted) => isInsertion(original, saved, inserted))
    ? null
    : firstDifference(original, saved);
}

/** Why `saved` is not `original` with one `word` spelt `replacement` instead, or null when it is. */
function replacementDifference(original, saved, word, replacement) {
  let p = 0;
  while (p < original.length && original[p] === saved[p]) p += 1;
  // The word may start before the first difference (its first letters are the same either way).
  for (let at = Math.max(0, p - word.length); at <= p; at += 1) {
    if (
      original.startsWith(word, at) &&
      saved ===
        original.slice(0, at) + replacement + original.slice(at + word.length)
    )
      return null;
  }
  return firstDifference(original, saved);
}

// Strong emphasis outside code, by its marker: the note's own spelling for bold.
const CODE = /^ {0,3}(`{3,}|~{3,})[^]*?^ {0,3}\1|`+[^`]*`+/gm;
const STRONG = /(\*\*|__)(?=\S)[^\n]*?\S\1/g;

/** How a note writes bold: the marker its own strong text uses most, "**" when none. */
export function boldMarkerOf(text) {
  const counts = { "**": 0, __: 0 };
  for (const m of text.replace(CODE, "").matchAll(STRONG)) counts[m[1]] += 1;
  return counts.__ > counts["**"] ? "__" : "**";
}

/**
 * Puts the caret (or selects a word) in the page's document for an edit: at the
 * end of the last paragraph that ends in text ("paragraph"), of the last such
 * paragraph of a list item inside another list item ("nested item"), of a table
 * cell ("table cell"), of the last such paragraph at the top of the document
 * ("top paragraph"), or on the
 * last plain word of that one ("word"). Answers the word for "word", true for
 * the others, null when the document has no such place.
 */
function placeInPage(where) {
  const view = document.querySelector(".ProseMirror");
  const selector = {
    paragraph: ".ProseMirror p",
    "nested item": ".ProseMirror li li > p",
    "table cell": ".ProseMirror td > p",
    "top paragraph": ".ProseMirror > p",
    word: ".ProseMirror > p",
  }[where];
  const select = (node, from, to) => {
    view.focus();
    const range = document.createRange();
    range.setStart(node, from);
    range.setEnd(node, to);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  };
  for (const p of [...document.querySelectorAll(selector)].reverse()) {
    if (p.closest("[contenteditable='false']")) continue;
    if (where === "word") {
      // A word of plain text straight in the paragraph, with space or punctuation around it.
      const texts = [...p.childNodes].filter(
        (n) => n.nodeType === Node.TEXT_NODE,
      );
      for (const node of texts.reverse()) {
        const text = node.textContent;
        const last = [...text.matchAll(/\p{L}{3,}/gu)].findLast(
          ({ index, 0: word }) => {
            const before = text[index - 1];
            const after = text[index + word.length];
            return (
              (before === undefined
                ? !node.previousSibling
                : /\s/.test(before)) &&
              (after === undefined
                ? !node.nextSibling || node.nextSibling.nodeName === "BR"
                : /[\s.,;:!?]/.test(after))
            );
          },
        );
        if (!last) continue;
        select(node, last.index, last.index + last[0].length);
        return last[0];
      }
      continue;
    }
    let leaf = p;
    while (leaf.lastChild) leaf = leaf.lastChild;
    if (leaf.nodeType !== Node.TEXT_NODE || !leaf.textContent.trim()) continue;
    select(leaf, leaf.textContent.length, leaf.textContent.length);
    return true;
  }
  return null;
}

/**
 * The edits made in every file, each on its own fresh copy: where it goes, the
 * keys, and why a saved text is not the original with the edit (null when it is),
 * given what the placing answered.
 */
export const EDITS = [
  {
    name: "a letter at the end of the last paragraph",
    where: "paragraph",
    keys: (page) => page.keyboard.type(TYPED),
    check: (original, saved) => differenceOf(original, saved),
  },
  {
    name: "a letter in a nested list item",
    where: "nested item",
    keys: (page) => page.keyboard.type(TYPED),
    check: (original, saved) => differenceOf(original, saved),
  },
  {
    name: "a word typed into a table cell",
    where: "table cell",
    keys: (page) => page.keyboard.type(TYPED_WORD),
    check: (original, saved) => differenceOf(original, saved, [TYPED_WORD]),
  },
  {
    name: "a text pasted with Ctrl+V at the end of the last paragraph",
    where: "paragraph",
    keys: async (page) => {
      await page.evaluate((t) => navigator.clipboard.writeText(t), PASTED);
      await page.keyboard.press("Control+v");
    },
    check: (original, saved) => differenceOf(original, saved, [PASTED]),
  },
  {
    name: "Ctrl+B on a word",
    where: "word",
    keys: (page) => page.keyboard.press("Control+b"),
    check: (original, saved, word) => {
      const marker = boldMarkerOf(original);
      return replacementDifference(
        original,
        saved,
        word,
        `${marker}${word}${marker}`,
      );
    },
  },
  {
    name: "Enter and a new paragraph",
    where: "top paragraph",
    keys: async (page) => {
      // After the page has scrolled away from the caret, as a person scrolls to read on.
      await page.mouse.wheel(0, 2500);
      await page.keyboard.press("End");
      await page.keyboard.press("Enter");
      await page.keyboard.type(NEW_PARAGRAPH);
    },
    // After the paragraph, in the note's line ends; a block that followed it on the next line gets a blank line before it too.
    check: (original, saved) =>
      differenceOf(
        original,
        saved,
        ["\n", "\r\n"].flatMap((eol) => [
          `${eol}${eol}${NEW_PARAGRAPH}`,
          `${eol}${eol}${NEW_PARAGRAPH}${eol}`,
        ]),
      ),
  },
];

/**
 * Opens `text` in the editor test page, makes the edit `edit` (one of `EDITS`)
 * and answers what came of it: "kept" (the file with only that edit), "no place"
 * (the file has nowhere to make it), or a reason it failed.
 */
export async function checkFile(page, text, edit = EDITS[0]) {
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
  await page.mouse.move(500, 400);
  const placed = await page.evaluate(placeInPage, edit.where);
  if (placed === null) return { result: "no place" };
  // Let the editor read the new selection (a frame and a moment) before the key comes.
  await page.evaluate(
    () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 30))),
  );
  await edit.keys(page);
  const saved = await page.evaluate(() => {
    window.editorPage.flush();
    return window.editorPage.changes.at(-1) ?? null;
  });
  if (saved === null)
    return { result: "failed", reason: "the edit was not handed back" };
  const difference = edit.check(text, saved, placed);
  return difference
    ? { result: "failed", reason: difference }
    : { result: "kept" };
}
