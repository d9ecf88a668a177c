// The path of the note an editor shows, kept in the editor's state. Node views
// read it from the editor they are in (a picture's relative reference is seen
// from its note's folder), never from the tab the window shows now: a kept
// editor, or one built for a tab on its way in or out, shows its own note.

import { Plugin, PluginKey, type EditorState } from "@milkdown/prose/state";

const key = new PluginKey<string | null>("note-path");

/** The state field holding `path`; an editor is built for one note and keeps it. */
export function notePathPlugin(path: string | null): Plugin {
  return new Plugin<string | null>({
    key,
    state: { init: () => path, apply: (_tr, value) => value },
  });
}

/** The path of the note the editor shows; null when it shows none (a test page). */
export function notePathOf(state: EditorState): string | null {
  return key.getState(state) ?? null;
}
