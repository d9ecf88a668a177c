// Line and column of the caret, for the status bar: the lines of the note's text
// up to the caret, as the document's text with a line end between blocks. What
// each top-level block adds is counted once and kept while the block is unchanged,
// so only the caret's own block is read again; and it runs once per burst of
// updates rather than on every keystroke.

import { $prose } from "@milkdown/utils";
import type { Node as PmNode } from "@milkdown/prose/model";
import { Plugin, PluginKey } from "@milkdown/prose/state";
import { useCursorStore } from "../state/viewStores";

export interface CursorPosition {
  line: number;
  col: number;
}

const COALESCE_MS = 50;

const lineEndsKept = new WeakMap<PmNode, number>();

/**
 * The line ends a whole top-level block adds to the text: one before each of its
 * textblocks and leaf blocks, one for each leaf in it, and those in its text.
 */
function lineEndsOf(block: PmNode): number {
  let count = lineEndsKept.get(block);
  if (count !== undefined) return count;
  count = 0;
  const visit = (node: PmNode) => {
    if (node.isText) {
      for (const ch of node.text ?? "") if (ch === "\n") count! += 1;
    } else if (node.isLeaf) count! += node.isBlock ? 2 : 1;
    else {
      if (node.isTextblock) count! += 1;
      node.forEach(visit);
    }
  };
  visit(block);
  lineEndsKept.set(block, count);
  return count;
}

const fromText = (text: string): CursorPosition => {
  const lines = text.split("\n");
  return { line: lines.length, col: lines[lines.length - 1].length + 1 };
};

export function lineAndColumn(doc: PmNode, pos: number): CursorPosition {
  const $pos = doc.resolve(pos);
  if (!$pos.parent.isTextblock)
    return fromText(doc.textBetween(0, pos, "\n", "\n"));
  // The blocks before the caret's own one each end in a line end, which starts the caret's block.
  let before = 0;
  for (let i = 0; i < $pos.index(0); i += 1) before += lineEndsOf(doc.child(i));
  const own = fromText(doc.textBetween($pos.before(1), pos, "\n", "\n"));
  return { line: before + own.line, col: own.col };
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
            useCursorStore.setState(
              lineAndColumn(view.state.doc, view.state.selection.from),
            );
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
