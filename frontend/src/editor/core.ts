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
  remarkPreserveEmptyLinePlugin,
  syncHeadingIdPlugin,
  syncListOrderPlugin,
} from "@milkdown/preset-commonmark";
import { gfm } from "@milkdown/preset-gfm";
import type { MarkType, Node as PmNode, NodeType, Schema } from "@milkdown/prose/model";
import type { EditorView } from "@milkdown/prose/view";
import { $prose } from "@milkdown/utils";
import { nord } from "@milkdown/theme-nord";
import {
  editorKeys,
  linkClickPlugin,
  linkSchemaWithWikilinks,
  placeholderPlugin,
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
import { joinSource, markdownIn, markdownOut, splitSource, type EnterMode } from "./markdown";
import { loadingPieces, parseChunks, warmParsers } from "./parse/parallel";
import { PieceLoader } from "./pieceLoader";
import { createSerializer, type Serializer } from "./serializer";

export interface EditorOptions {
  root: HTMLElement;
  content: string;
  readOnly: boolean;
  heavy: HeavySet;
  enterMode: () => EnterMode;
  onChange?: (markdown: string) => void;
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
// after every transaction (replaced by one that looks at the edited lists).
const LEFT_OUT = new Set<MilkdownPlugin>([
  ...remarkPreserveEmptyLinePlugin,
  syncHeadingIdPlugin,
  syncListOrderPlugin,
  ...stockImageSchema,
  imageAttr,
  ...linkSchema,
]);

const commonmarkPreset = commonmark.filter((p) => !LEFT_OUT.has(p));

type MdNode = Parameters<ParserState["next"]>[0];

/**
 * Milkdown's parser state, whose node matching looks the node and mark types up in
 * a list made once instead of a fresh copy of the schema's tables for every node
 * (a fifth of the time a long note takes to become a document).
 */
function fastParserState(schema: Schema): ParserState {
  const state = new ParserState(schema);
  const types = Object.values({ ...schema.nodes, ...schema.marks }) as (NodeType | MarkType)[];
  const run = (node: MdNode & { type?: string }) => {
    const type = types.find((t) => t.spec.parseMarkdown?.match(node as never));
    if (!type) throw new Error(`No schema type reads the Markdown node "${String(node.type)}"`);
    type.spec.parseMarkdown!.runner(state, node as never, type as never);
  };
  state.next = (nodes = []) => {
    for (const node of [nodes].flat()) run(node as MdNode & { type?: string });
    return state;
  };
  return state;
}

/** A text as a document, from its syntax tree when one was parsed elsewhere. */
function parseDocument(ctx: Ctx, text: string, tree?: unknown): PmNode {
  const remark = ctx.get(remarkCtx);
  const full = remark.runSync((tree ?? remark.parse(text)) as Parameters<typeof remark.runSync>[0], text);
  const state = fastParserState(ctx.get(schemaCtx));
  state.next(full as unknown as MdNode);
  return state.toDoc() as PmNode;
}

/** The editor's parser, with the node matching of `fastParserState`, before the first document is read. */
function fastParser(): MilkdownPlugin {
  const ready = createTimer("FastParser");
  return (ctx) => {
    ctx.record(ready);
    ctx.update(editorStateTimerCtx, (timers) => [...timers, ready]);
    return async () => {
      await ctx.wait(ParserReady);
      ctx.set(parserCtx, (text: string) => parseDocument(ctx, text));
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
const SKIP_OFFSCREEN_BLOCKS = typeof navigator !== "undefined" && /Chrome\//.test(navigator.userAgent);

/** How long one step of writing the note ahead of its first report may take. */
const PREPARE_STEP_MS = 8;

export async function createEditor(options: EditorOptions): Promise<EditorController> {
  options.root.classList.toggle("offscreen-blocks-skipped", SKIP_OFFSCREEN_BLOCKS);
  const shape = splitSource(options.content);
  const text = markdownIn(shape.body);
  // A long note opens with its first piece; the others are parsed on other threads
  // meanwhile and come in behind it. The workers read CommonMark with GitHub's
  // extensions: a note with formulas, whose syntax comes with the math plug-ins, is
  // read whole by the editor's own parser.
  const pieces = featuresOf(options.content).math ? null : loadingPieces(text);
  let readOnly = options.readOnly;
  let view: EditorView | null = null;
  let editorCtx: Ctx | null = null;
  let initialDoc: PmNode | null = null;
  let serialize: Serializer | null = null;
  let baseline: string | null = null;
  let lastReported = options.content;
  // A note whose pieces could not all be read is never handed back: it lacks text.
  let incomplete = false;
  let reportWhenLoaded = false;

  const loader = pieces
    ? new PieceLoader(
        pieces.slice(1),
        parseChunks(pieces.slice(1)),
        (piece, tree) => {
          const blocks: PmNode[] = [];
          parseDocument(editorCtx as Ctx, piece.text, tree).forEach((block) => blocks.push(block));
          return blocks;
        },
        {
          busy: (busy) => options.root.toggleAttribute("aria-busy", busy),
          failed: (err) => {
            console.error("[editor] reading the note failed; it is shown incomplete and read-only:", err);
            incomplete = true;
            readOnly = true;
            view?.setProps({});
          },
        },
      )
    : null;

  // The empty paragraph kept after a last list or table only adds line ends, which
  // the note's own ending replaces anyway.
  const trimEnd = (md: string) => md.replace(/\n+$/, "");
  /** The note as opened, written by the editor: an edit that leads back to it is no change. */
  const openedText = () => (baseline ??= trimEnd(serialize!(loader ? loader.openedDocument() : initialDoc!)));

  // The note is written as Markdown once ahead of the first report, in small steps
  // between the page's other work, so the first key typed does not wait for it.
  let preparing: ReturnType<typeof setTimeout> | undefined;
  let destroyed = false;
  const prepareStep = () => {
    preparing = undefined;
    if (destroyed || !view || !serialize || incomplete) return;
    if (!serialize.prepare(view.state.doc, PREPARE_STEP_MS)) preparing = setTimeout(prepareStep, 0);
    else if (loader?.busy) loader.whenDone(() => (preparing = setTimeout(prepareStep, 0)));
    else openedText();
  };

  const report = () => {
    if (!view || !serialize || !initialDoc || incomplete) return;
    // Only the whole note is handed back: an edit made while pieces still arrive waits for them.
    if (loader?.busy) {
      if (!reportWhenLoaded) loader.whenDone(report);
      reportWhenLoaded = true;
      return;
    }
    reportWhenLoaded = false;
    const markdown = serialize(view.state.doc);
    // Back to what was opened (an edit undone): the note's own text, byte for byte.
    const text =
      trimEnd(markdown) === openedText() ? options.content : joinSource(shape, markdownOut(markdown, options.enterMode()));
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
        shouldAppend: (last, state) => !loader?.busy && prev.shouldAppend(last, state),
      }));
    })
    .config(nord)
    .use(fastParser())
    .use(commonmarkPreset)
    .use(listOrderPlugin)
    .use(linkSchemaWithWikilinks)
    .use(gfm)
    .use(remarkSoftBreaks)
    .use(clipboard)
    .use(remarkImageWidth)
    .use(imageSchema)
    .use(history)
    .use(indent)
    .use(cursor)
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
    .config((ctx) => configure(ctx, options.heavy, () => readOnly));

  await editor.create();
  warmParsers();
  editor.action((ctx) => {
    editorCtx = ctx;
    view = ctx.get(editorViewCtx);
    initialDoc = view.state.doc;
    serialize = createSerializer(ctx.get(schemaCtx), ctx.get(remarkCtx));
    // Plain text pasted from elsewhere goes through the same wikilink conversion as the note.
    const parse = ctx.get(parserCtx);
    ctx.set(parserCtx, (text: string) => parse(markdownIn(text)));
  });
  const v = view as unknown as EditorView;
  loader?.attach(v);
  preparing = setTimeout(prepareStep, 0);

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
      destroyed = true;
      clearTimeout(preparing);
      flush();
      tracker.cancel();
      loader?.stop();
      options.root.removeAttribute("aria-busy");
      void editor.destroy();
    },
  };
}

function configure(ctx: Ctx, heavy: HeavySet, isReadOnly: () => boolean): void {
  // One guard: a step that fails leaves the later ones out and the editor starts without them.
  try {
    heavy.configureViews(ctx);
    ctx.update(editorViewOptionsCtx, (prev) => ({ ...prev, editable: () => !isReadOnly() }));
    ctx.update(remarkStringifyOptionsCtx, (prev) => ({ ...prev, bullet: "-" as const }));
  } catch (err) {
    console.warn("[editor] configuring the editor failed:", err);
  }
}
