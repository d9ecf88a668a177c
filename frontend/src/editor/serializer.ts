// Blocks of the document as Markdown, as Milkdown's serialiser writes them, in
// less time for long notes. Milkdown copies the schema's type tables for every
// node and mark it writes; here they are looked up in a list made once. And what
// each top-level block becomes (its syntax tree, then its text) is kept while the
// block is unchanged: document nodes are never changed in place, an edit makes new
// ones only along its path, so a block is written once however often it is asked for.

import type {
  Fragment,
  Mark,
  MarkType,
  Node as PmNode,
  NodeType,
  Schema,
} from "@milkdown/prose/model";
import { SerializerState } from "@milkdown/transformer";
import type { Neighbours } from "./write/source";

type Remark = Parameters<SerializerState["toString"]>[0];
type MdNode = { type: string };
type Writer = (state: SerializerState, ...args: unknown[]) => unknown;
interface ToMarkdown {
  match(target: PmNode | Mark): boolean;
  runner: Writer;
}

const isFragment = (x: PmNode | Fragment): x is Fragment =>
  Object.prototype.hasOwnProperty.call(x, "size");
// Blocks whose text depends only on themselves, at the top of a document: the
// root is written as a flow of blocks with one blank line between each two.
const FLOW = new Set([
  "paragraph",
  "heading",
  "code",
  "blockquote",
  "list",
  "thematicBreak",
  "html",
  "table",
  "math",
]);
const RULE: MdNode = { type: "thematicBreak" };

const toMarkdownOf = (type: NodeType | MarkType) =>
  type.spec.toMarkdown as ToMarkdown | undefined;

export interface Serializer {
  /**
   * The Markdown of consecutive top-level blocks. A list first or last among them
   * avoids the bullet of a list `before` or `after` them, so the two stay apart.
   */
  blocks(nodes: readonly PmNode[], around?: Neighbours): string;
}

type Container = MdNode & { children?: Container[] };

/** Empty paragraphs beside other blocks are written as nothing rather than as runs of blank lines. */
function dropEmptyParagraphs(node: Container): Container {
  if (
    !node.children ||
    node.type === "paragraph" ||
    node.type === "heading" ||
    node.type === "tableCell"
  )
    return node;
  const kept = node.children.filter(
    (c) => !(c.type === "paragraph" && (c.children?.length ?? 0) === 0),
  );
  node.children = (kept.length ? kept : node.children.slice(0, 1)).map(
    dropEmptyParagraphs,
  );
  return node;
}

/** The bullet a list block was written with in the note, for a list next to it to avoid. */
function listMarker(
  node: PmNode | undefined,
  ordered: boolean,
): string | undefined {
  if (
    !node ||
    (node.type.name === "ordered_list") !== ordered ||
    !/_list$/.test(node.type.name)
  )
    return undefined;
  return String(node.attrs.marker ?? "") || undefined;
}

export function createSerializer(schema: Schema, remark: Remark): Serializer {
  const types = Object.values({ ...schema.nodes, ...schema.marks }) as (
    NodeType | MarkType
  )[];
  const writerOf = (target: PmNode | Mark): ToMarkdown => {
    const type = types.find((t) => toMarkdownOf(t)?.match(target));
    if (!type)
      throw new Error(
        `No schema type writes the node "${target.type.name}" as Markdown`,
      );
    return toMarkdownOf(type)!;
  };
  const blockTrees = new WeakMap<PmNode, MdNode[]>();
  const blockTexts = new WeakMap<MdNode, string>();
  const stringify = (children: MdNode[]) =>
    remark.stringify({ type: "root", children } as never) as string;
  // A block is written alone as the first of two: before a rule, which nothing
  // written ahead of it changes.
  const ruleAfter = `\n\n${stringify([RULE])}`;
  const textOf = (block: MdNode): string | null => {
    let text = blockTexts.get(block);
    if (text === undefined) {
      const both = stringify([block, RULE]);
      if (!both.endsWith(ruleAfter)) return null;
      text = both.slice(0, -ruleAfter.length);
      blockTexts.set(block, text);
    }
    return text;
  };
  /** The root's text from the texts of its blocks, or null where a block's text depends on its neighbours. */
  const joinBlocks = (blocks: MdNode[]): string | null => {
    const texts: string[] = [];
    for (let i = 0; i < blocks.length; i += 1) {
      // A list right after a list is written with the other bullet, so the two stay apart.
      if (
        !FLOW.has(blocks[i].type) ||
        (i > 0 && blocks[i].type === "list" && blocks[i - 1].type === "list")
      )
        return null;
      const text = textOf(blocks[i]);
      if (text === null) return null;
      texts.push(text);
    }
    const all = texts.join("\n\n");
    return /[\n\r]$/.test(all) || all === "" ? all : `${all}\n`;
  };

  /** A serialiser state, and the step that converts one top-level block. */
  const startState = () => {
    const state = new SerializerState(schema);
    // The marks open around the text being written, as the state keeps them itself
    // (that list is private to it): opened by a mark's writer, closed when the text
    // that follows lacks the mark.
    const open: { mark: Mark; spanning: boolean }[] = [];
    const withMark = state.withMark;
    state.withMark = (mark, ...rest) => {
      if (!open.some((x) => x.mark.eq(mark)))
        open.push({ mark, spanning: rest[1] == null });
      return withMark(mark, ...rest);
    };
    const closeMark = state.closeMark;
    state.closeMark = (mark) => {
      for (let i = open.length - 1; i >= 0; i -= 1) {
        if (open[i].mark.eq(mark)) {
          open.splice(i, 1);
          break;
        }
      }
      return closeMark(mark);
    };
    const priority = (mark: Mark) =>
      (mark.type.spec as { priority?: number }).priority ?? 50;
    const orderMarks = (marks: readonly Mark[]) => {
      const rest = [...marks].sort((a, b) => priority(a) - priority(b));
      const continuing: Mark[] = [];
      for (const { mark } of open) {
        const index = rest.findIndex((x) => x.eq(mark));
        if (index >= 0) continuing.push(...rest.splice(index, 1));
      }
      return continuing.concat(rest);
    };
    const closeEndedMarks = (next: PmNode | undefined) => {
      let keep = 0;
      while (
        keep < open.length &&
        open[keep].spanning &&
        next?.marks.some((x) => x.eq(open[keep].mark))
      )
        keep += 1;
      for (let i = open.length - 1; i >= keep; i -= 1)
        state.closeMark(open[i].mark);
    };
    const runNode = (node: PmNode, next: PmNode | undefined) => {
      if (
        orderMarks(node.marks).every(
          (mark) => !writerOf(mark).runner(state, mark, node),
        )
      )
        writerOf(node).runner(state, node);
      closeEndedMarks(next);
    };
    const runBlock = (block: PmNode) => {
      const parent = state.top() as { children?: MdNode[] };
      const before = parent.children?.length ?? 0;
      runNode(block, undefined);
      blockTrees.set(
        block,
        (parent.children?.slice(before) ?? []).map((tree) =>
          dropEmptyParagraphs(tree as Container),
        ),
      );
    };
    state.next = (nodes) => {
      if (isFragment(nodes))
        nodes.forEach((node, _offset, i) =>
          runNode(node, nodes.maybeChild(i + 1) ?? undefined),
        );
      else runNode(nodes, undefined);
      return state;
    };
    return { state, runBlock };
  };

  const treeOf = (block: PmNode): MdNode[] => {
    if (!blockTrees.has(block)) {
      const { state, runBlock } = startState();
      state.openNode("root");
      runBlock(block);
    }
    return blockTrees.get(block) ?? [];
  };
  const blocks = (nodes: readonly PmNode[], around: Neighbours = {}) => {
    const trees = nodes
      .flatMap(treeOf)
      .filter(
        (t) => !(t.type === "paragraph" && !(t as Container).children?.length),
      );
    if (trees.length === 0) return "";
    const first = trees[0] as MdNode & { ordered?: boolean };
    const last = trees[trees.length - 1] as MdNode & { ordered?: boolean };
    const avoid = (
      tree: MdNode & { ordered?: boolean },
      neighbour: PmNode | undefined,
    ) => listMarker(neighbour, Boolean(tree.ordered));
    const before =
      first?.type === "list" ? avoid(first, around.before) : undefined;
    const after = last?.type === "list" ? avoid(last, around.after) : undefined;
    if (before || after) {
      // A copy: the kept tree stays as the block is.
      const marked = (tree: MdNode, extra: (string | undefined)[]) => ({
        ...tree,
        avoid: extra.filter(Boolean),
      });
      if (trees.length === 1) trees[0] = marked(first, [before, after]);
      else {
        if (before) trees[0] = marked(first, [before]);
        if (after) trees[trees.length - 1] = marked(last, [after]);
      }
      return stringify(trees);
    }
    return joinBlocks(trees) ?? stringify(trees);
  };
  return { blocks };
}
