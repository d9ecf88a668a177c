// Line and column of the caret, for the status bar. Counting walks the text up to
// the caret, so it runs once per burst of updates rather than on every keystroke.

import { $prose } from "@milkdown/utils";
import { Plugin, PluginKey } from "@milkdown/prose/state";
import type { EditorView } from "@milkdown/prose/view";
import { useCursorStore } from "../tabs/viewStores";

export interface CursorPosition {
  line: number;
  col: number;
}


const COALESCE_MS = 50;

export function caretPosition(view: EditorView): CursorPosition {
  const text = view.state.doc.textBetween(0, view.state.selection.from, "\n", "\n");
  const lines = text.split("\n");
  return { line: lines.length, col: lines[lines.length - 1].length + 1 };
}

export const cursorPositionPlugin = $prose(
  () =>
    new Plugin({
      key: new PluginKey("cursor-position"),
      view: (view) => {
        let timer: ReturnType<typeof setTimeout> | undefined;
        const schedule = () => {
          if (timer !== undefined) return;
          timer = setTimeout(() => {
            timer = undefined;
            useCursorStore.setState(caretPosition(view));
          }, COALESCE_MS);
        };
        schedule();
        return {
          update: schedule,
          destroy: () => clearTimeout(timer),
        };
      },
    }),
);
