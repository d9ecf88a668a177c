// Blocks that the editor draws and edits as one piece (formula and diagram
// blocks): what their node specs share, and the input rules that turn the block
// they were typed at the start of into one ("$$ " a formula, "```mermaid" a diagram).

import type { Ctx } from "@milkdown/ctx";
import { InputRule } from "@milkdown/prose/inputrules";
import type { Attrs, NodeType } from "@milkdown/prose/model";
import { $inputRule } from "@milkdown/utils";

/** ProseMirror NodeSpec fields of a block edited as one piece, its text in an attribute. */
export const ATOM_BLOCK = {
  content: "text*",
  group: "block",
  marks: "",
  defining: true,
  atom: true,
  isolating: true,
} as const;

/** Makes the block a `type(ctx)` with `attrs()`, where such a block may stand. */
export function blockInputRule(
  pattern: RegExp,
  type: (ctx: Ctx) => NodeType,
  attrs: () => Attrs | null = () => null,
) {
  return $inputRule(
    (ctx) =>
      new InputRule(pattern, (state, _match, start, end) => {
        const nodeType = type(ctx);
        const $start = state.doc.resolve(start);
        if (
          !$start
            .node(-1)
            .canReplaceWith($start.index(-1), $start.indexAfter(-1), nodeType)
        )
          return null;
        return state.tr
          .delete(start, end)
          .setBlockType(start, start, nodeType, attrs());
      }),
  );
}
