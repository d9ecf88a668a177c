// Builds one Milkdown editor for one note: the plug-ins in their order, the
// Markdown conversions on the way in and out, and the change reports.

import {
  Editor,
  ParserReady,
  defaultValueCtx,
  editorStateTimerCtx,
  editorViewCtx,
  editorViewOptionsCtx,
  parserCtx,
  remarkCtx,
  remarkStringifyOptionsCtx,
  rootCtx,
  schemaCtx,
} from "@milkdown/core";
import { createTimer, type Ctx, type MilkdownPlugin } from "@milkdown/ctx";
import { ParserState } from "@milkdown/transformer";
import { clipboard } from "@milkdown/plugin-clipboard";
import { cursor } from "@milkdown/plugin-cursor";
import { history } from "@milkdown/plugin-history";
import { indent, indentConfig } from "@milkdown/plugin-indent";
import { trailing, trailingConfig } from "@milkdown/plugin-trailing";
import {
  commonmark,
  imageAttr,
  imageSchema as stockImageSchema,
  linkSchema,
  remarkInlineLinkPlugin,
  remarkPreserveEmptyLinePlugin,
  syncHeadingIdPlugin,
  syncListOrderPlugin,
} from "@milkdown/preset-commonmark";
import { gfm } from "@milkdown/preset-gfm";
import type {
  MarkType,
  Node as PmNode,
  NodeType,
  Schema,
} from "@milkdown/prose/model";
import type { EditorView } from "@milkdown/prose/view";
import { $prose } from "@milkdown/utils";
import { nord } from "@milkdown/theme-nord";
import {
  editorKeys,
  linkClickPlugin,
  linkSchemaWithWikilinks,
  placeholderPlugin,
  remarkInlineCodeLines,
  remarkSoftBreaks,
  wikilinkInputRule,
} from "./behaviour";
import { createChangeTracker } from "./changeTracker";
import { cursorPositionPlugin } from "./cursorPosition";
import { featuresOf } from "./features";
import type { HeavySet } from "./heavy";
import { imageSchema, remarkImageWidth } from "./images/imageNode";
import { pasteImagePlugin } from "./images/pasteImage";
import { listOrderPlugin } from "./listOrder";
import {
  joinSource,
  markdownIn,
  markdownInMapped,
  markdownOut,
  splitSource,
  type EnterMode,
} from "./markdown";
import { loadingPieces, parseChunks, warmParsers } from "./parse/parallel";
import { PieceLoader } from "./pieceLoader";
import { createSerializer, type Serializer } from "./serializer";
import {
  definitionsOf,
  keepSourceMarkers,
  markerHandlers,
  noteStyleOf,
  plainEdgeText,
  remarkReferenceLinks,
  remarkSourceMarkers,
  type NoteStyle,
} from "./write/markers";
import {
  NoteSource,
  pairRecords,
  type BlockWriter,
  type PendingRecord,
  type SameReading,
  type SourceRecord,
} from "./write/source";

export interface EditorOptions {
  root: HTMLElement;
  content: string;
  readOnly: boolean;
  heavy: HeavySet;
  enterMode: () => EnterMode;
  onChange?: (markdown: string) => void;
  /** The note could not be read whole after the editor showed its start. */
  onFailed?: (error: unknown) => void;
}

export interface EditorController {
  view: EditorView;
  flush(): void;
  setReadOnly(readOnly: boolean): void;
  destroy(): void;
}

// Left out of the preset: the empty-line keeper deletes every inline "<br>" of a
// note and writes empty paragraphs as "<br />"; heading ids are never written and
// their sync walks the whole document after every edit; the list numbering walks it
// after every transaction (replaced by one that looks at the edited lists); the
// reference inliner forgets that a link was a reference (replaced by one that keeps it).
const LEFT_OUT = new Set<MilkdownPlugin>([
  ...remarkPreserveEmptyLinePlugin,
  ...remarkInlineLinkPlugin,
  syncHeadingIdPlugin,
  syncListOrderPlugin,
  ...stockImageSchema,
  imageAttr,
  ...linkSchema,
]);

const commonmarkPreset = commonmark.filter((p) => !LEFT_OUT.has(p));

type MdNode = Parameters<ParserState["next"]>[0];
type UnistNode = PendingRecord["node"];

/** Where the text being parsed lies in the note, for the records of its blocks. */
interface SourceSink {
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
function parseDocument(
  ctx: Ctx,
  text: string,
  tree?: unknown,
  sink?: SourceSink,
): PmNode {
  const remark = ctx.get(remarkCtx);
  const parsed = (tree ?? remark.parse(text)) as Parameters<
    typeof remark.runSync
  >[0];
  let pending: PendingRecord[] = [];
  if (sink) {
    pending = sink.source.collect(parsed as never, sink.toBody);
    sink.read?.(parsed, "parsed");
  }
  const full = remark.runSync(parsed, text);
  sink?.read?.(full, "transformed");
  const children = (full as unknown as { children: UnistNode[] }).children;
  const top = sink
    ? { children, records: pairRecords(pending, children), source: sink.source }
    : undefined;
  const state = fastParserState(ctx.get(schemaCtx), top);
  state.next(full as unknown as MdNode);
  return state.toDoc() as PmNode;
}

/**
 * The editor's parser, with the node matching of `fastParserState`, before the
 * first document is read; that first text is the note's, whose blocks `first` records.
 */
function fastParser(first: SourceSink): MilkdownPlugin {
  const ready = createTimer("FastParser");
  return (ctx) => {
    ctx.record(ready);
    ctx.update(editorStateTimerCtx, (timers) => [...timers, ready]);
    return async () => {
      await ctx.wait(ParserReady);
      let sink: SourceSink | undefined = first;
      ctx.set(parserCtx, (text: string) => {
        const doc = parseDocument(ctx, text, undefined, sink);
        sink = undefined;
        return doc;
      });
      ctx.done(ready);
      return () => {
        ctx.clearTimer(ready);
      };
    };
  };
}

/**
 * Whether the page may skip the layout of blocks far off screen: Chromium's engine
 * gains from it, WebKit's lays every skipped block out again on each selection
 * change (about a second per keystroke in a 256 KB note).
 */
const SKIP_OFFSCREEN_BLOCKS =
  typeof navigator !== "undefined" && /Chrome\//.test(navigator.userAgent);

export async function createEditor(
  options: EditorOptions,
): Promise<EditorController> {
  options.root.classList.toggle(
    "offscreen-blocks-skipped",
    SKIP_OFFSCREEN_BLOCKS,
  );
  const shape = splitSource(options.content);
  const mapped = markdownInMapped(shape.body);
  const text = mapped.text;
  const source = new NoteSource(shape.body, shape.written, shape.eol);
  // What the note's own text tells about links and lists, for the blocks the user changes.
  const definitions = new Map<string, { url: string; title: string | null }>();
  const definitionTexts: string[] = [];
  let style: NoteStyle = { bullet: "" };
  const sinkAt = (offset: number, first: boolean): SourceSink => ({
    source,
    toBody: (at) => mapped.toSource(offset + at),
    read: (tree, stage) => {
      if (stage === "transformed") {
        if (first) style = noteStyleOf(tree as never);
        return;
      }
      for (const [id, def] of definitionsOf(tree as never))
        if (!definitions.has(id)) definitions.set(id, def);
      visitDefinitions(tree, (start, end) =>
        definitionTexts.push(
          shape.body.slice(
            mapped.toSource(offset + start),
            mapped.toSource(offset + end),
          ),
        ),
      );
    },
  });
  // A long note opens with its first piece; the others are parsed on other threads
  // meanwhile and come in behind it, read with the syntax the editor reads them with.
  const math = featuresOf(options.content).math;
  const pieces = loadingPieces(text);
  let readOnly = options.readOnly;
  let view: EditorView | null = null;
  let editorCtx: Ctx | null = null;
  let serializer: Serializer | null = null;
  let lastReported = options.content;
  // A note whose pieces could not all be read is never handed back: it lacks text.
  let incomplete = false;
  let reportWhenLoaded = false;

  const loader = pieces
    ? new PieceLoader(
        pieces.slice(1),
        parseChunks(pieces.slice(1), math),
        (piece, tree) => {
          const blocks: PmNode[] = [];
          parseDocument(
            editorCtx as Ctx,
            piece.text,
            tree,
            sinkAt(piece.offset, false),
          ).forEach((block) => blocks.push(block));
          return blocks;
        },
        {
          busy: (busy) => options.root.toggleAttribute("aria-busy", busy),
          failed: (err) => {
            console.error(
              "[editor] reading the note failed; it is shown incomplete and read-only:",
              err,
            );
            incomplete = true;
            readOnly = true;
            view?.setProps({});
            options.onFailed?.(err);
          },
        },
      )
    : null;

  const writeBlocks: BlockWriter = (blocks, around, fresh) =>
    markdownOut(
      serializer!.blocks(blocks, around),
      options.enterMode(),
      fresh,
    ).replace(/\n+$/, "");
  // A text of a block reads as the block when it parses to it (with the note's link
  // definitions), or to what the editor's own writing of the block parses to.
  const sameReading: SameReading = (candidate, block, written) => {
    const defs = definitionTexts.length
      ? `\n\n${definitionTexts.join("\n")}\n`
      : "";
    const read = (t: string) =>
      parseDocument(editorCtx as Ctx, markdownIn(t + defs)).content;
    try {
      const blocks = read(candidate);
      return (
        (blocks.childCount === 1 && blocks.child(0).eq(block)) ||
        blocks.eq(read(written))
      );
    } catch {
      return false;
    }
  };

  const report = () => {
    if (!view || !serializer || incomplete) return;
    // Only the whole note is handed back: an edit made while pieces still arrive waits for them.
    if (loader?.busy) {
      if (!reportWhenLoaded) loader.whenDone(report);
      reportWhenLoaded = true;
      return;
    }
    reportWhenLoaded = false;
    const body = source.write(view.state.doc, writeBlocks, sameReading);
    // Back to what was opened (an edit undone): the note's own text, byte for byte.
    const text =
      body === shape.rest ? options.content : joinSource(shape, body);
    if (text === lastReported) return;
    lastReported = text;
    options.onChange?.(text);
  };
  const tracker = createChangeTracker(report);
  const flush = () => {
    tracker.flush();
    if (reportWhenLoaded) loader?.finishNow();
  };

  const editor = Editor.make()
    .config((ctx) => {
      ctx.set(rootCtx, options.root);
      ctx.set(defaultValueCtx, pieces ? pieces[0].text : text);
      ctx.set(indentConfig.key, { type: "space" as const, size: 2 });
      // The last block that has arrived is not the note's last while pieces still come.
      ctx.update(trailingConfig.key, (prev) => ({
        ...prev,
        shouldAppend: (last, state) =>
          !loader?.busy && prev.shouldAppend(last, state),
      }));
    })
    .config(nord)
    .config(keepSourceMarkers)
    .use(fastParser(sinkAt(0, true)))
    .use(remarkSourceMarkers)
    .use(commonmarkPreset)
    .use(remarkReferenceLinks)
    .use(listOrderPlugin)
    .use(linkSchemaWithWikilinks)
    .use(gfm)
    .use(remarkSoftBreaks)
    .use(remarkInlineCodeLines)
    .use(clipboard)
    .use(remarkImageWidth)
    .use(imageSchema)
    .use(history)
    .use(indent)
    .use(cursor)
    .use($prose(() => source.plugin))
    .use($prose(() => tracker.plugin))
    .use(trailing)
    .use(placeholderPlugin)
    .use(cursorPositionPlugin)
    .use(wikilinkInputRule)
    .use(linkClickPlugin)
    .use(pasteImagePlugin)
    .use(editorKeys(options.enterMode))
    .use(loader ? $prose(() => loader.plugin) : [])
    .use(options.heavy.plugins)
    .config((ctx) =>
      configure(
        ctx,
        options.heavy,
        () => readOnly,
        markerHandlers(
          () => style,
          () => definitions,
        ),
      ),
    );

  await editor.create();
  warmParsers();
  editor.action((ctx) => {
    editorCtx = ctx;
    view = ctx.get(editorViewCtx);
    serializer = createSerializer(ctx.get(schemaCtx), ctx.get(remarkCtx));
    // Plain text pasted from elsewhere goes through the same wikilink conversion as the note.
    const parse = ctx.get(parserCtx);
    ctx.set(parserCtx, (text: string) => parse(markdownIn(text)));
  });
  const v = view as unknown as EditorView;
  loader?.attach(v);

  return {
    view: v,
    flush,
    setReadOnly: (next) => {
      readOnly = next || incomplete;
      try {
        v.setProps({});
      } catch {
        // A view that is being torn down keeps its old setting.
      }
    },
    destroy: () => {
      flush();
      tracker.cancel();
      loader?.stop();
      options.root.removeAttribute("aria-busy");
      void editor.destroy();
    },
  };
}

function configure(
  ctx: Ctx,
  heavy: HeavySet,
  isReadOnly: () => boolean,
  handlers: ReturnType<typeof markerHandlers>,
): void {
  // One guard: a step that fails leaves the later ones out and the editor starts without them.
  try {
    heavy.configureViews(ctx);
    ctx.update(editorViewOptionsCtx, (prev) => ({
      ...prev,
      editable: () => !isReadOnly(),
    }));
    ctx.update(remarkStringifyOptionsCtx, (prev) => ({
      ...prev,
      bullet: "-" as const,
      handlers: {
        ...prev.handlers,
        ...handlers,
        text: plainEdgeText(prev.handlers!.text!),
      },
    }));
  } catch (err) {
    console.warn("[editor] configuring the editor failed:", err);
  }
}

/** Calls `fn` with the offsets of every link definition in a syntax tree. */
function visitDefinitions(
  tree: unknown,
  fn: (start: number, end: number) => void,
): void {
  const walk = (node: {
    type?: string;
    children?: unknown[];
    position?: { start: { offset?: number }; end: { offset?: number } };
  }) => {
    if (
      node.type === "definition" &&
      node.position?.start.offset !== undefined &&
      node.position.end.offset !== undefined
    ) {
      fn(node.position.start.offset, node.position.end.offset);
    }
    for (const child of node.children ?? []) walk(child as typeof node);
  };
  walk(tree as never);
}
