// The editor's parser: Milkdown's, with node matching that looks the schema's
// types up in a list made once, and with a record of the note's text behind each
// top-level block it reads.

import {
  EditorStateReady,
  ParserReady,
  defaultValueCtx,
  editorStateTimerCtx,
  editorViewTimerCtx,
  parserCtx,
  remarkCtx,
  schemaCtx,
} from "@milkdown/core";
import { createTimer, type Ctx, type MilkdownPlugin } from "@milkdown/ctx";
import type {
  MarkType,
  Node as PmNode,
  NodeType,
  Schema,
} from "@milkdown/prose/model";
import { ParserState } from "@milkdown/transformer";
import { timed } from "./openTimes";
import {
  pairRecords,
  type NoteSource,
  type PendingRecord,
  type SourceRecord,
} from "./write/source";

type MdNode = Parameters<ParserState["next"]>[0];
type UnistNode = PendingRecord["node"];

/** Where the text being parsed lies in the note, for the records of its blocks. */
export interface SourceSink {
  source: NoteSource;
  /** The body offset of a parsed text offset. */
  toBody(offset: number): number;
  /** Called with the syntax tree before and after the editor's remark plug-ins ran over it. */
  read?(tree: unknown, stage: "parsed" | "transformed"): void;
}

/**
 * Milkdown's parser state, whose node matching looks the node and mark types up in
 * a list made once instead of a fresh copy of the schema's tables for every node
 * (a fifth of the time a long note takes to become a document). With `pending`,
 * the blocks each top-level node of the tree becomes are given to its record.
 */
function fastParserState(
  schema: Schema,
  top?: {
    children: unknown[];
    records: Map<unknown, SourceRecord>;
    source: NoteSource;
  },
): ParserState {
  const state = new ParserState(schema);
  const types = Object.values({ ...schema.nodes, ...schema.marks }) as (
    NodeType | MarkType
  )[];
  const run = (node: MdNode & { type?: string }) => {
    const type = types.find((t) => t.spec.parseMarkdown?.match(node as never));
    if (!type)
      throw new Error(
        `No schema type reads the Markdown node "${String(node.type)}"`,
      );
    type.spec.parseMarkdown!.runner(state, node as never, type as never);
  };
  state.next = (nodes = []) => {
    if (top && nodes === top.children) {
      for (const node of top.children) {
        const content = (state.top() as unknown as { content: PmNode[] })
          .content;
        const before = content.length;
        run(node as MdNode & { type?: string });
        const record = top.records.get(node);
        if (record) top.source.attach(record, content.slice(before));
      }
      return state;
    }
    for (const node of [nodes].flat()) run(node as MdNode & { type?: string });
    return state;
  };
  return state;
}

/** A text as a document, from its syntax tree when one was parsed elsewhere; `sink` records its blocks. */
export function parseDocument(
  ctx: Ctx,
  text: string,
  tree?: unknown,
  sink?: SourceSink,
): PmNode {
  const remark = ctx.get(remarkCtx);
  const parsed = (tree ??
    timed("parse", () => remark.parse(text))) as Parameters<
    typeof remark.runSync
  >[0];
  return timed("build", () => {
    let pending: PendingRecord[] = [];
    if (sink) {
      pending = sink.source.collect(parsed as never, sink.toBody);
      sink.read?.(parsed, "parsed");
    }
    const full = timed("transform", () => remark.runSync(parsed, text));
    sink?.read?.(full, "transformed");
    const children = (full as unknown as { children: UnistNode[] }).children;
    const top = sink
      ? {
          children,
          records: pairRecords(pending, children),
          source: sink.source,
        }
      : undefined;
    const state = fastParserState(ctx.get(schemaCtx), top);
    state.next(full as unknown as MdNode);
    return state.toDoc() as PmNode;
  });
}

/** A piece of the note to read into the first document. */
export interface OpeningPiece {
  text: string;
  tree?: unknown;
  sink: SourceSink;
}

/**
 * The longest wait a timer of the page can have: Milkdown gives up on a step
 * after 3 s by default, and a busy machine can take longer than that to read
 * a note.
 */
const AS_LONG_AS_IT_TAKES_MS = 2 ** 31 - 1;

/**
 * The editor's parser, with the node matching of `fastParserState`. The first
 * document is made of the pieces `opening` gives (read off the page's thread,
 * as a rule), each with where its blocks' records go: the whole of a short
 * note, the first piece of a long one; the editor's state, and its view, wait
 * for them however long they take (a note never changes view because the
 * machine is slow).
 */
export function fastParser(
  opening: () => Promise<OpeningPiece[]>,
): MilkdownPlugin {
  const ready = createTimer("FastParser", AS_LONG_AS_IT_TAKES_MS);
  // The view waits on this in place of the state's own timer, which is only
  // started once the note is read: from then on the state is made at once.
  const stateMade = createTimer("FastParserState", AS_LONG_AS_IT_TAKES_MS);
  return (ctx) => {
    ctx.record(ready).record(stateMade);
    ctx.update(editorStateTimerCtx, (timers) => [...timers, ready]);
    ctx.update(editorViewTimerCtx, (timers) =>
      timers.map((timer) => (timer === EditorStateReady ? stateMade : timer)),
    );
    return async () => {
      await ctx.wait(ParserReady);
      let pieces: OpeningPiece[] | undefined = await opening();
      ctx.set(defaultValueCtx, pieces.map((p) => p.text).join(""));
      ctx.set(parserCtx, (text: string) => {
        const first = pieces;
        pieces = undefined;
        if (!first) return parseDocument(ctx, text);
        const docs = first.map((p) =>
          parseDocument(ctx, p.text, p.tree, p.sink),
        );
        if (docs.length === 1) return docs[0];
        const blocks: PmNode[] = [];
        for (const doc of docs) doc.forEach((block) => blocks.push(block));
        return docs[0].type.create(docs[0].attrs, blocks);
      });
      ctx.done(ready);
      await ctx.wait(EditorStateReady);
      ctx.done(stateMade);
      return () => {
        ctx.clearTimer(ready).clearTimer(stateMade);
      };
    };
  };
}
