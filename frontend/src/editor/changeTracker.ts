// Reports the document as Markdown 200 ms after the last edit, and at once on
// flush. Only the user's edits count: the transactions that plug-ins append or
// mark as outside the history (list numbering, trailing paragraph, table fixes)
// never make an unchanged note look edited, so opening a note writes nothing.
// While a command is being typed (the slash menu's "/" and query), the report
// waits for it to end: the command's text is no part of the note.

import { Plugin, PluginKey, type Transaction } from "@milkdown/prose/state";
import type { EditorView } from "@milkdown/prose/view";

export const CHANGE_DELAY_MS = 200;

export function isUserEdit(tr: Transaction): boolean {
  return (
    tr.docChanged &&
    tr.getMeta("addToHistory") !== false &&
    tr.getMeta("appendedTransaction") === undefined
  );
}

// The views a command is being typed in, and what each one's tracker does when it ends.
const held = new WeakSet<EditorView>();
const onRelease = new WeakMap<EditorView, () => void>();

/** Holds the reports of `view` while `hold` is true; the end of a hold lets a waiting report go. */
export function holdReports(view: EditorView, hold: boolean): void {
  if (hold) held.add(view);
  else if (held.has(view)) {
    held.delete(view);
    onRelease.get(view)?.();
  }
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
  let viewed: EditorView | null = null;
  const flush = () => {
    clearTimeout(timer);
    timer = undefined;
    if (!pending) return;
    pending = false;
    report();
  };
  // A report that comes due while a command is typed waits for its end.
  const due = () => {
    if (viewed && held.has(viewed)) return;
    flush();
  };
  const schedule = () => {
    clearTimeout(timer);
    timer = setTimeout(due, delay);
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
    view: (view) => {
      viewed = view;
      onRelease.set(view, () => {
        if (pending) schedule();
      });
      return {
        update: (next, before) => {
          if (key.getState(next.state) === key.getState(before)) return;
          pending = true;
          schedule();
        },
        destroy: () => {
          onRelease.delete(view);
          if (viewed === view) viewed = null;
        },
      };
    },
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
