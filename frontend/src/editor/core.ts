// Builds one Milkdown editor for one note: the plug-ins in their order, the
// Markdown conversions on the way in and out, and the change reports.

import {
  Editor,
  ParserReady,
  defaultValueCtx,
  editorStateOptionsCtx,
  editorStateTimerCtx,
  editorViewCtx,
  editorViewOptionsCtx,
  parserCtx,
  remarkCtx,
  remarkStringifyOptionsCtx,
  rootCtx,
  schemaCtx,
  serializerCtx,
} from "@milkdown/core";
import { createTimer, type Ctx, type MilkdownPlugin } from "@milkdown/ctx";
import { ParserState } from "@milkdown/transformer";
import { clipboard } from "@milkdown/plugin-clipboard";
import { cursor } from "@milkdown/plugin-cursor";
import { history } from "@milkdown/plugin-history";
import { indent, indentConfig } from "@milkdown/plugin-indent";
import { trailing } from "@milkdown/plugin-trailing";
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
import type { Chunk } from "./parse/chunks";
import { parallelChunks, parseChunks, warmParsers } from "./parse/parallel";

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

/**
 * Builds the first document from the pieces' syntax trees, parsed in workers, in
 * place of the editor's own parse of the whole text. Each piece is turned into
 * nodes as soon as its tree arrives, while the workers go on with the others; when
 * the workers fail, the text is parsed here.
 */
function preparsedDocument(chunks: Chunk[], text: string): MilkdownPlugin {
  const ready = createTimer("PreparsedDocument");
  const trees = parseChunks(chunks);
  return (ctx) => {
    ctx.record(ready);
    ctx.update(editorStateTimerCtx, (timers) => [...timers, ready]);
    return async () => {
      await ctx.wait(ParserReady);
      const schema = ctx.get(schemaCtx);
      const remark = ctx.get(remarkCtx);
      let doc: PmNode;
      try {
        const blocks: PmNode[] = [];
        for (let i = 0; i < chunks.length; i += 1) {
          const tree = remark.runSync(await trees[i], chunks[i].text);
          const state = fastParserState(schema);
          state.next(tree as unknown as Parameters<ParserState["next"]>[0]);
          state.toDoc().forEach((block) => blocks.push(block));
        }
        doc = schema.topNodeType.create(null, blocks);
      } catch (err) {
        console.warn("[editor] parsing in workers failed, parsing here:", err);
        doc = ctx.get(parserCtx)(text) as PmNode;
      }
      ctx.update(editorStateOptionsCtx, (prev) => (opts) => ({ ...prev(opts), doc }));
      ctx.done(ready);
      return () => {
        ctx.clearTimer(ready);
      };
    };
  };
}

export async function createEditor(options: EditorOptions): Promise<EditorController> {
  const shape = splitSource(options.content);
  const text = markdownIn(shape.body);
  // A long note is parsed in pieces on other threads while the editor is set up.
  // The workers read CommonMark with GitHub's extensions: a note with formulas, whose
  // syntax comes with the math plug-ins, is parsed by the editor's own parser.
  const chunks = featuresOf(options.content).math ? null : parallelChunks(text);
  let readOnly = options.readOnly;
  let view: EditorView | null = null;
  let initialDoc: PmNode | null = null;
  let serialize: ((doc: PmNode) => string) | null = null;
  let baseline: string | null = null;
  let lastReported = options.content;

  const report = () => {
    if (!view || !serialize || !initialDoc) return;
    const markdown = serialize(view.state.doc);
    // The empty paragraph kept after a last list or table only adds line ends, which
    // the note's own ending replaces anyway.
    const core = (md: string) => md.replace(/\n+$/, "");
    baseline ??= core(serialize(initialDoc));
    // Back to what was opened (an edit undone): the note's own text, byte for byte.
    const text =
      core(markdown) === baseline ? options.content : joinSource(shape, markdownOut(markdown, options.enterMode()));
    if (text === lastReported) return;
    lastReported = text;
    options.onChange?.(text);
  };
  const tracker = createChangeTracker(report);

  const editor = Editor.make()
    .config((ctx) => {
      ctx.set(rootCtx, options.root);
      ctx.set(defaultValueCtx, chunks ? "" : text);
      ctx.set(indentConfig.key, { type: "space" as const, size: 2 });
    })
    .config(nord)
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
    .use(chunks ? preparsedDocument(chunks, text) : [])
    .use(options.heavy.plugins)
    .config((ctx) => configure(ctx, options.heavy, () => readOnly));

  await editor.create();
  warmParsers();
  editor.action((ctx) => {
    view = ctx.get(editorViewCtx);
    initialDoc = view.state.doc;
    const toMarkdown = ctx.get(serializerCtx);
    serialize = (doc) => toMarkdown(doc);
    // Plain text pasted from elsewhere goes through the same wikilink conversion as the note.
    const parse = ctx.get(parserCtx);
    ctx.set(parserCtx, (text: string) => parse(markdownIn(text)));
  });
  const v = view as unknown as EditorView;

  return {
    view: v,
    flush: () => tracker.flush(),
    setReadOnly: (next) => {
      readOnly = next;
      try {
        v.setProps({});
      } catch {
        // A view that is being torn down keeps its old setting.
      }
    },
    destroy: () => {
      tracker.flush();
      tracker.cancel();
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
