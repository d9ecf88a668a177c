// Editors kept while their notes' tabs stay open. Building the rich editor
// for a note costs about twice what stock Milkdown takes; a tab switched back
// to finds its editor as it was left (text, caret, undo history) and only has
// it put back into the page, as long as the note's text is still the one the
// editor holds. An editor goes with its tab, and with the tab's text (a locked
// vault leaves no note in the page).

import { useAppStore } from "../state/store";
import type { EditorController } from "./core";

/** Where an editor's reports go: the component showing it, which sets them. */
export interface EditorLink {
  onChange?: (markdown: string) => void;
  onFailed?: (error: unknown) => void;
  /** The note's text as the editor holds it: the text it was built with, or the last it reported. */
  text: string;
}

export interface KeptEditor {
  controller: EditorController;
  link: EditorLink;
  /** What the editor had in the page, taken out of it. */
  nodes: Node[];
  /** Gives the editor back what it had before it was taken out (its caret). */
  restore(): void;
}

/** Editors kept at the most; the one left longest ago goes first. */
const MOST = 10;

const kept = new Map<string, KeptEditor>();

/** Tabs renamed while their editor was still in the page: it is kept under the new name. */
const renamed = new Map<string, string>();

/** Keeps `editor` as `name`: the path of the note's tab. */
export function keepEditor(name: string, editor: KeptEditor): void {
  const as = renamed.get(name) ?? name;
  renamed.delete(name);
  forgetEditor(as);
  kept.set(as, editor);
  while (kept.size > MOST) forgetEditor(kept.keys().next().value!);
}

/**
 * The note's tab is now `to` (renamed in its folder): its editor, kept or still
 * shown, goes on under that name, with its caret and undo history.
 */
export function followRenamedEditor(from: string, to: string): void {
  const found = kept.get(from);
  if (found) {
    kept.delete(from);
    kept.set(to, found);
  } else renamed.set(from, to);
}

/**
 * The editor kept as `name`, when it holds `text`; null otherwise (a kept
 * editor that holds another text is destroyed).
 */
export function takeEditor(name: string, text: string): KeptEditor | null {
  const found = kept.get(name);
  if (!found) return null;
  kept.delete(name);
  if (found.link.text === text) return found;
  found.controller.destroy();
  return null;
}

/** Destroys the editor kept as `name`, if any. */
function forgetEditor(name: string): void {
  const found = kept.get(name);
  if (!found) return;
  kept.delete(name);
  found.controller.destroy();
}

useAppStore.subscribe(
  (s) => s.tabs,
  (tabs) => {
    if (kept.size === 0 && renamed.size === 0) return;
    const shown = new Set(
      tabs.filter((t) => t.content !== null).map((t) => t.file_path),
    );
    // A note opened again at the old name is another editor's.
    for (const from of [...renamed.keys()])
      if (shown.has(from)) renamed.delete(from);
    for (const name of [...kept.keys()])
      if (!shown.has(name)) forgetEditor(name);
  },
);
