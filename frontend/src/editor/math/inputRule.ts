// A formula typed between single dollar signs becomes an inline formula. The
// formula is one character, or starts and ends with one that is not a space, so
// "$5 and $6" stays text: the second "$" follows a space.

import { InputRule } from "@milkdown/prose/inputrules";
import { $inputRule } from "@milkdown/utils";

export const INLINE_FORMULA = /(^|[^\\$])\$([^\s$](?:[^$]*[^\s$])?)\$$/;

export const inlineMathInputRule = $inputRule(
  () =>
    new InputRule(INLINE_FORMULA, (state, match, start, end) => {
      const from = start + match[1].length;
      return state.tr.replaceWith(
        from,
        end,
        state.schema.nodes.math_inline.create(
          null,
          state.schema.text(match[2]),
        ),
      );
    }),
);
