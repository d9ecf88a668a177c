// Reports the document as Markdown 200 ms after the last edit, and at once on
// flush. Only the user's edits count: the transactions that plug-ins append or
// mark as outside the history (list numbering, trailing paragraph, table fixes)
// never make an unchanged note look edited, so opening a note writes nothing.

import { Plugin, PluginKey, type Transaction } from "@milkdown/prose/state";

export const CHANGE_DELAY_MS = 200;

export function isUserEdit(tr: Transaction): boolean {
  return (
    tr.docChanged &&
    tr.getMeta("addToHistory") !== false &&
    tr.getMeta("appendedTransaction") === undefined
  );
}

export interface ChangeTracker {
  plugin: Plugin;
  /** Delivers a pending change now; does nothing when none is pending. */
  flush(): void;
  cancel(): void;
}

export function createChangeTracker(
  report: () => void,
  delay = CHANGE_DELAY_MS,
): ChangeTracker {
  let pending = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const flush = () => {
    clearTimeout(timer);
    timer = undefined;
    if (!pending) return;
    pending = false;
    report();
  };
  const key = new PluginKey<number>("quillory-change-tracker");
  const plugin = new Plugin<number>({
    key,
    // The user's edits so far, counted per applied transaction: a view update only
    // sees the combined result of the user's transaction and those appended to it.
    state: {
      init: () => 0,
      apply: (tr, edits) => (isUserEdit(tr) ? edits + 1 : edits),
    },
    view: () => ({
      update: (view, before) => {
        if (key.getState(view.state) === key.getState(before)) return;
        pending = true;
        clearTimeout(timer);
        timer = setTimeout(flush, delay);
      },
    }),
  });
  return {
    plugin,
    flush,
    cancel: () => {
      clearTimeout(timer);
      pending = false;
    },
  };
}
