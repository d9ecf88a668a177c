// The views that show a note's text now and can take a new text as a change
// of it (the rich editor, the plain text view): an outside change reaches the
// open view as one edit, the caret and the undo history kept, rather than as a
// view built afresh.

import type { KeyReplay } from "./earlyKeys";

/** A shown view of a note's text. */
export interface LiveView {
  /** Makes `text` the view's whole text as one change; false when the view cannot. */
  replaceText(text: string): boolean;
  /** How keys typed before the view was ready are played into it, once it is. */
  keys(): KeyReplay | null;
}

const views = new Map<string, LiveView>();

/** `view` shows the note of `path` from now on; answers the end of that. */
export function registerLiveView(path: string, view: LiveView): () => void {
  views.set(path, view);
  return () => {
    if (views.get(path) === view) views.delete(path);
  };
}

/** How the view showing `path` takes keys that waited for it, if one does. */
export function liveKeys(path: string): KeyReplay | null {
  return views.get(path)?.keys() ?? null;
}

/** Hands `text` to the view showing `path`; false when none does or it cannot take it. */
export function replaceInLiveView(path: string, text: string): boolean {
  return views.get(path)?.replaceText(text) ?? false;
}
