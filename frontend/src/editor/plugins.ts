// The editor's plug-ins in their order, and the settings applied after them.

import {
  editorViewOptionsCtx,
  remarkStringifyOptionsCtx,
} from "@milkdown/core";
import type { Ctx, MilkdownPlugin } from "@milkdown/ctx";
import { clipboard } from "@milkdown/plugin-clipboard";
import { cursor } from "@milkdown/plugin-cursor";
import { history } from "@milkdown/plugin-history";
import { indent } from "@milkdown/plugin-indent";
import { trailing } from "@milkdown/plugin-trailing";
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
import type { Plugin } from "@milkdown/prose/state";
import { $prose } from "@milkdown/utils";
import {
  editorKeys,
  linkClickPlugin,
  linkSchemaWithWikilinks,
  placeholderPlugin,
  remarkInlineCodeLines,
  remarkSoftBreaks,
  shortcutBlurPlugin,
  wikilinkInputRule,
} from "./behaviour";
import { cursorPositionPlugin } from "./cursorPosition";
import { diagramSyntax } from "./diagram/syntax";
import { emojiReach } from "./emoji/reach";
import type { GroupHost } from "./groupHost";
import type { HeavySet } from "./heavy";
import { imageSchema, remarkImageWidth } from "./images/imageNode";
import { pasteImagePlugin } from "./images/pasteImage";
import { picturePlaceholderPlugin } from "./images/placeholder";
import { plainTextPaste } from "./pasteText";
import { listOrderPlugin } from "./listOrder";
import type { EnterMode } from "./markdown";
import { formulaWriters, mathSyntax } from "./math/syntax";
import type { NoteText } from "./noteText";
import { farBlocksPlugin, type PiecesComing } from "./farBlocks";
import { caretBlockPlugin, SKIP_OFFSCREEN_BLOCKS } from "./offscreenBlocks";
import {
  markerHandlers,
  remarkReferenceLinks,
  remarkSourceMarkers,
} from "./write/markers";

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

/** The plug-ins of the note's own making: its parser, its source record, its change reports, its pieces. */
export interface NotePlugins {
  parser: MilkdownPlugin;
  source: Plugin;
  tracker: Plugin;
  pieces: Plugin | null;
  /** For a note long enough to be drawn a step at a time: whether pieces of it are still to come. */
  farBlocks: PiecesComing | null;
}

export function editorPlugins(options: {
  note: NotePlugins;
  groups: GroupHost;
  heavy: HeavySet;
  enterMode: () => EnterMode;
}): MilkdownPlugin[] {
  const { note, groups } = options;
  return [
    note.parser,
    remarkSourceMarkers,
    commonmarkPreset,
    remarkReferenceLinks,
    listOrderPlugin,
    linkSchemaWithWikilinks,
    gfm,
    remarkSoftBreaks,
    remarkInlineCodeLines,
    plainTextPaste,
    clipboard,
    remarkImageWidth,
    imageSchema,
    history,
    indent,
    cursor,
    $prose(() => note.source),
    $prose(() => note.tracker),
    trailing,
    SKIP_OFFSCREEN_BLOCKS ? caretBlockPlugin : [],
    note.farBlocks ? $prose(() => farBlocksPlugin(note.farBlocks!)) : [],
    placeholderPlugin,
    cursorPositionPlugin,
    wikilinkInputRule,
    linkClickPlugin,
    shortcutBlurPlugin,
    pasteImagePlugin,
    $prose(() => picturePlaceholderPlugin),
    editorKeys(options.enterMode),
    note.pieces ? $prose(() => note.pieces!) : [],
    // Every note can hold formulas, diagrams and emoji; their groups come when needed.
    mathSyntax,
    diagramSyntax,
    emojiReach(() => groups.need("emoji")),
    groups.plugins,
    options.heavy.plugins,
  ].flat();
}

/** The settings after the plug-ins, under one guard: a step that fails leaves the later ones out. */
export function configureEditor(
  ctx: Ctx,
  heavy: HeavySet,
  isReadOnly: () => boolean,
  note: NoteText,
): void {
  try {
    heavy.configureViews(ctx);
    ctx.update(editorViewOptionsCtx, (prev) => ({
      ...prev,
      editable: () => !isReadOnly(),
    }));
    const writers = markerHandlers(note.style, () => note.definitions);
    ctx.update(remarkStringifyOptionsCtx, (prev) => ({
      ...prev,
      bullet: "-" as const,
      handlers: writers({ ...prev.handlers, ...formulaWriters }),
    }));
  } catch (err) {
    console.warn("[editor] configuring the editor failed:", err);
  }
}
