// What every note's editor knows of Mermaid diagrams: the diagram node, written
// as a "mermaid" code fence, and the input rule that makes one ("```mermaid" at
// the start of a block). Reading such fences as diagrams and drawing them comes
// with the diagram group, which the editor loads with the first diagram of a note.

import type { MilkdownPlugin } from "@milkdown/ctx";
import type { Node as PmNode } from "@milkdown/prose/model";
import { $nodeSchema } from "@milkdown/utils";
import type { Root } from "mdast";
import type { Node } from "unist";
import { visit } from "unist-util-visit";
import { ATOM_BLOCK, blockInputRule } from "../atomBlock";

const DIAGRAM = "diagram";
const ID_LETTERS = "abcdefg";

/** Eight random letters from "abcdefg": the identity of a diagram read or typed. */
export function randomIdentity(): string {
  const picks = crypto.getRandomValues(new Uint8Array(8));
  return Array.from(picks, (n) => ID_LETTERS[n % ID_LETTERS.length]).join("");
}

const identityOf = (node?: PmNode) =>
  String(node?.attrs.identity || randomIdentity());

export const diagramSchema = $nodeSchema(DIAGRAM, () => ({
  ...ATOM_BLOCK,
  attrs: { value: { default: "" }, identity: { default: "" } },
  parseDOM: [
    {
      tag: `div[data-type="${DIAGRAM}"]`,
      preserveWhitespace: "full",
      getAttrs: (dom) => ({
        value: (dom as HTMLElement).dataset.value ?? "",
        identity: (dom as HTMLElement).dataset.id ?? "",
      }),
    },
  ],
  toDOM: (node) => {
    const dom = document.createElement("div");
    dom.dataset.type = DIAGRAM;
    dom.dataset.id = identityOf(node);
    dom.dataset.value = String(node.attrs.value);
    dom.textContent = String(node.attrs.value);
    return dom;
  },
  parseMarkdown: {
    match: ({ type }) => type === DIAGRAM,
    runner: (state, node, type) => {
      state.addNode(type, {
        value: node.value as string,
        identity: randomIdentity(),
      });
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === DIAGRAM,
    runner: (state, node) => {
      state.addNode("code", undefined, node.attrs.value || "", {
        lang: "mermaid",
      });
    },
  },
}));

/** Reads every "mermaid" code fence of a syntax tree as a diagram. */
export function remarkMermaid() {
  return (tree: Node) => {
    visit(tree as Root, "code", (node, index, parent) => {
      if (node.lang !== "mermaid" || !parent || index === undefined) return;
      parent.children.splice(index, 1, {
        type: DIAGRAM,
        value: node.value,
      } as never);
    });
  };
}

/** "```mermaid" typed at the start of a block makes it an empty diagram. */
export const diagramInputRule = blockInputRule(
  /^```mermaid$/,
  (ctx) => diagramSchema.type(ctx),
  () => ({ identity: randomIdentity() }),
);

export const diagramSyntax: MilkdownPlugin[] = [
  diagramSchema,
  diagramInputRule,
].flat();
