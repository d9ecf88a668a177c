// Note text takes its direction from its own content, whatever the direction of
// the interface: under a right-to-left language an English paragraph still reads
// left to right, and an Arabic one right to left in an English interface. Each
// block finds its own (dir="auto"); code is always left to right.

import type { Ctx } from "@milkdown/ctx";
import {
  blockquoteAttr,
  bulletListAttr,
  headingAttr,
  inlineCodeAttr,
  orderedListAttr,
  paragraphAttr,
} from "@milkdown/preset-commonmark";
import type { Node as PmNode } from "@milkdown/prose/model";
import { columnResizing, TableView } from "@milkdown/prose/tables";
import { $prose } from "@milkdown/utils";

/** The direction of a block of note text: found from its own content. */
export const TEXT_DIRECTION = "auto";
export const CODE_DIRECTION = "ltr";
const OWN_DIRECTION = { dir: TEXT_DIRECTION };

/** Sets the direction attributes of the blocks Milkdown draws itself. */
export function blockDirections(ctx: Ctx): void {
  for (const attr of [
    paragraphAttr,
    headingAttr,
    blockquoteAttr,
    bulletListAttr,
    orderedListAttr,
  ])
    ctx.set(attr.key, () => OWN_DIRECTION);
  ctx.set(inlineCodeAttr.key, () => ({ dir: CODE_DIRECTION }));
}

/** Tables too, drawn by the column resizer's view: their columns run the way their text reads. */
class DirectedTableView extends TableView {
  constructor(node: PmNode, defaultCellMinWidth: number) {
    super(node, defaultCellMinWidth);
    this.table.dir = TEXT_DIRECTION;
  }
}

export const columnResizingWithDirection = $prose(() =>
  columnResizing({ View: DirectedTableView }),
);
