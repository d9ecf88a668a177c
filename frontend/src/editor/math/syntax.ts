// What every note's editor knows of formulas: the inline and block formula nodes
// and the input rules that make them ("$$" and a space at the start of a block,
// "$x$" in a line). How formulas are read from Markdown, drawn and edited comes
// with the math group, which the editor loads with the first formula of a note.

import type { MilkdownPlugin } from "@milkdown/ctx";
import { Fragment } from "@milkdown/prose/model";
import { $ctx, $nodeSchema } from "@milkdown/utils";
import { mathToMarkdown } from "mdast-util-math";
import { ATOM_BLOCK, blockInputRule } from "../atomBlock";
import { inlineMathInputRule } from "./inputRule";

/** Draws a formula's HTML form (copy and paste) into `dom`; the math group supplies it. */
export type FormulaDrawer = (formula: string, dom: HTMLElement) => void;

export const formulaDrawerCtx = $ctx<FormulaDrawer | null, "formulaDrawer">(
  null,
  "formulaDrawer",
);

const INLINE = "math_inline";
const BLOCK = "math_block";

export const mathInlineSchema = $nodeSchema(INLINE, (ctx) => ({
  group: "inline",
  content: "text*",
  inline: true,
  atom: true,
  parseDOM: [
    {
      tag: `span[data-type="${INLINE}"]`,
      getContent: (dom, schema) => {
        const value = (dom as HTMLElement).dataset.value ?? "";
        return value ? Fragment.from(schema.text(value)) : Fragment.empty;
      },
    },
  ],
  toDOM: (node) =>
    formulaElement(
      ctx.get(formulaDrawerCtx.key),
      "span",
      INLINE,
      node.textContent,
    ),
  parseMarkdown: {
    match: (node) => node.type === "inlineMath",
    runner: (state, node, type) => {
      state.openNode(type);
      if (node.value) state.addText(node.value as string);
      state.closeNode();
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === INLINE,
    runner: (state, node) => {
      state.addNode("inlineMath", undefined, node.textContent);
    },
  },
}));

export const mathBlockSchema = $nodeSchema(BLOCK, (ctx) => ({
  ...ATOM_BLOCK,
  attrs: { value: { default: "" } },
  parseDOM: [
    {
      tag: `div[data-type="${BLOCK}"]`,
      preserveWhitespace: "full",
      getAttrs: (dom) => ({ value: (dom as HTMLElement).dataset.value ?? "" }),
    },
  ],
  toDOM: (node) =>
    formulaElement(
      ctx.get(formulaDrawerCtx.key),
      "div",
      BLOCK,
      String(node.attrs.value),
    ),
  parseMarkdown: {
    match: (node) => node.type === "math",
    runner: (state, node, type) => {
      state.addNode(type, { value: node.value as string });
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === BLOCK,
    runner: (state, node) => {
      state.addNode("math", undefined, node.attrs.value);
    },
  },
}));

/** A formula's element: drawn once the math group is there, its source text until then. */
function formulaElement(
  draw: FormulaDrawer | null,
  tag: "span" | "div",
  type: string,
  formula: string,
): HTMLElement {
  const dom = document.createElement(tag);
  dom.dataset.type = type;
  dom.dataset.value = formula;
  if (draw) draw(formula, dom);
  else dom.textContent = formula;
  return dom;
}

/** "$$" and a space typed at the start of a block make it a block formula. */
export const mathBlockInputRule = blockInputRule(/^\$\$\s$/, (ctx) =>
  mathBlockSchema.type(ctx),
);

/**
 * How formulas are written, for the stringify handlers of every note: a formula made
 * before the math group arrived is written all the same. The group's syntax also
 * escapes the dollar signs of plain text, which stay as they are until then.
 */
export const formulaWriters = mathToMarkdown().handlers!;

export const mathSyntax: MilkdownPlugin[] = [
  formulaDrawerCtx,
  mathInlineSchema,
  mathBlockSchema,
  mathBlockInputRule,
  inlineMathInputRule,
].flat();
