// Builds one Milkdown editor for one note: what the note's text tells (noteText),
// its long text read in pieces (pieceLoader), its plug-ins (plugins), the feature
// groups it needs now or later (groupHost), and the change reports (reports).

import {
  Editor,
  editorViewCtx,
  parserCtx,
  remarkCtx,
  rootCtx,
  schemaCtx,
} from "@milkdown/core";
import type { Ctx } from "@milkdown/ctx";
import { indentConfig } from "@milkdown/plugin-indent";
import { trailingConfig } from "@milkdown/plugin-trailing";
import type { Node as PmNode } from "@milkdown/prose/model";
import type { EditorView } from "@milkdown/prose/view";
import { nord } from "@milkdown/theme-nord";
import { $prose } from "@milkdown/utils";
import { blockDirections } from "./direction";
import { createGroupHost } from "./groupHost";
import { loadGroup, type HeavySet } from "./heavy";
import { markdownIn, type EnterMode } from "./markdown";
import { FAR_BLOCKS_MIN_CHARS } from "./farBlocks";
import { SKIP_OFFSCREEN_BLOCKS } from "./offscreenBlocks";
import { putOutsideText } from "./outsideText";
import { readNoteText, type NoteText } from "./noteText";
import { notePathPlugin } from "./notePath";
import { openEnded, openStarted, timed, timedWhile } from "./openTimes";
import { NoteReader } from "./parse/parallel";
import { PIECES_MIN_CHARS } from "./parse/pieces";
import { fastParser, parseDocument } from "./parser";
import { PieceLoader } from "./pieceLoader";
import { configureEditor, editorPlugins } from "./plugins";
import { createReporter, type Built } from "./reports";
import { createSerializer } from "./serializer";
import { keepSourceMarkers } from "./write/markers";

export interface EditorOptions {
  root: HTMLElement;
  content: string;
  /** The note's path: node views read it from the editor's state. */
  notePath: string | null;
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
  /** Makes `content` the note's text as one change (see outsideText.ts); false when it cannot. */
  replaceText(content: string): boolean;
  destroy(): void;
}

/** Brings the pieces of a long note after its first into the editor as they are read. */
function pieceLoaderFor(
  reader: NoteReader,
  options: EditorOptions,
  note: NoteText,
  built: Built,
  setReadOnly: () => void,
): PieceLoader {
  return new PieceLoader(
    reader,
    (piece) => {
      const blocks: PmNode[] = [];
      parseDocument(
        built.ctx as Ctx,
        piece.text,
        piece.tree,
        note.sinkFor(piece, false),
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
        built.incomplete = true;
        setReadOnly();
        options.onFailed?.(err);
      },
    },
  );
}

/**
 * How long the first document's pieces may take in the workers before the
 * page reads them itself, from the moment they were asked for (the editor's
 * setup runs meanwhile).
 */
const FIRST_PIECE_PATIENCE_MS = 500;

export async function createEditor(
  options: EditorOptions,
): Promise<EditorController> {
  options.root.classList.toggle(
    "offscreen-blocks-skipped",
    SKIP_OFFSCREEN_BLOCKS,
  );
  openStarted();
  const note = timed("text", () => readNoteText(options.content));
  const { body } = note.shape;
  const built: Built = {
    ctx: null,
    view: null,
    serializer: null,
    incomplete: false,
  };
  let readOnly = options.readOnly;
  // The note is read in the parse workers from now on, with the syntax the editor
  // reads it with (a note with formulas opens with the math group, and its
  // syntax). A long note opens with its first piece; the others come in behind it.
  const reader = new NoteReader(body, Boolean(options.heavy.groups.math));
  const loader =
    body.length >= PIECES_MIN_CHARS
      ? pieceLoaderFor(reader, options, note, built, () => {
          readOnly = true;
          built.view?.setProps({});
        })
      : null;
  const reporter = createReporter({
    content: options.content,
    note,
    built,
    loader,
    enterMode: options.enterMode,
    onChange: options.onChange,
  });
  const groups = createGroupHost({
    opened: options.heavy.groups,
    load: loadGroup,
    // Blocks written from now on use the syntax the group brought.
    syntaxChanged: (ctx) => {
      built.serializer = createSerializer(
        ctx.get(schemaCtx),
        ctx.get(remarkCtx),
      );
    },
  });

  const editor = Editor.make()
    .config((ctx) => {
      ctx.set(rootCtx, options.root);
      ctx.set(indentConfig.key, { type: "space" as const, size: 2 });
      // The last block that has arrived is not the note's last while pieces still come.
      ctx.update(trailingConfig.key, (prev) => ({
        ...prev,
        shouldAppend: (last, state) =>
          !loader?.busy && prev.shouldAppend(last, state),
      }));
    })
    .config(nord)
    .config(blockDirections)
    .config(keepSourceMarkers)
    .use(
      editorPlugins({
        note: {
          parser: fastParser(async () =>
            (loader
              ? [await reader.first(FIRST_PIECE_PATIENCE_MS)]
              : await reader.all(FIRST_PIECE_PATIENCE_MS)
            ).map((piece) => ({ ...piece, sink: note.sinkFor(piece, true) })),
          ),
          source: note.source.plugin,
          tracker: reporter.tracker.plugin,
          pieces: loader?.plugin ?? null,
          farBlocks:
            body.length >= FAR_BLOCKS_MIN_CHARS
              ? () => loader?.busy ?? false
              : null,
        },
        groups,
        heavy: options.heavy,
        enterMode: options.enterMode,
      }),
    )
    .use($prose(() => notePathPlugin(options.notePath)))
    .config((ctx) => configureEditor(ctx, options.heavy, () => readOnly, note));

  await timedWhile("setup", () => editor.create());
  editor.action((ctx) => {
    built.ctx = ctx;
    built.view = ctx.get(editorViewCtx);
    built.serializer = createSerializer(ctx.get(schemaCtx), ctx.get(remarkCtx));
    // Plain text pasted from elsewhere goes through the same wikilink conversion as the note.
    const parse = ctx.get(parserCtx);
    ctx.set(parserCtx, (text: string) => parse(markdownIn(text)));
  });
  const view = built.view as unknown as EditorView;
  if (loader) loader.attach(view);
  else openEnded();

  return {
    view,
    flush: reporter.flush,
    replaceText: (content) => {
      const loading = loader?.busy ?? false;
      const layout = reporter.layout;
      if (!putOutsideText({ built, note, groups, loading, layout }, content))
        return false;
      reporter.rebase(content);
      return true;
    },
    setReadOnly: (next) => {
      readOnly = next || built.incomplete;
      try {
        view.setProps({});
      } catch {
        // A view that is being torn down keeps its old setting.
      }
    },
    destroy: () => {
      reporter.flush();
      reporter.tracker.cancel();
      loader?.stop();
      reader.end();
      options.root.removeAttribute("aria-busy");
      void editor.destroy();
    },
  };
}
