// Hands the edited note back as Markdown: the blocks the user changed written
// anew (in the note's own style where Markdown allows), every other block as the
// note had it, 200 ms after the last edit or at once on flush.

import type { Ctx } from "@milkdown/ctx";
import type { EditorView } from "@milkdown/prose/view";
import { createChangeTracker, type ChangeTracker } from "./changeTracker";
import {
  countBelow,
  joinSource,
  markdownIn,
  markdownOut,
  type EnterMode,
} from "./markdown";
import type { NoteText } from "./noteText";
import { parseDocument } from "./parser";
import type { PieceLoader } from "./pieceLoader";
import type { Serializer } from "./serializer";
import type { BlockWriter, Placed, SameReading } from "./write/source";

/** What the editor has built so far, read when a report is made. */
export interface Built {
  ctx: Ctx | null;
  view: EditorView | null;
  serializer: Serializer | null;
  /** Set when pieces of the note could not be read: such a note is never handed back. */
  incomplete: boolean;
}

export interface Reporter {
  /** The plug-in that sees the user's edits. */
  tracker: ChangeTracker;
  /** Delivers a change not reported yet, waiting for the note's last pieces if need be. */
  flush(): void;
  /** The note's text is `content` now (it changed outside the editor): nothing to report. */
  rebase(content: string): void;
  /** The body the document writes now, with "\n" line ends, and where each of its blocks went in it. */
  layout(): Layout | null;
}

export interface Layout {
  body: string;
  placed: Placed[];
}

/** `text` with "\n" line ends, the offsets of `placed` moved along. */
function withLineFeeds(text: string, placed: Placed[]): Layout {
  if (!text.includes("\r\n")) return { body: text, placed };
  const crlf: number[] = [];
  for (let i = text.indexOf("\r\n"); i >= 0; i = text.indexOf("\r\n", i + 2))
    crlf.push(i);
  // Less one for each CR before `at`.
  const shift = (at: number) => at - countBelow(crlf, at);
  return {
    body: text.replace(/\r\n/g, "\n"),
    placed: placed.map((p) => ({
      ...p,
      start: shift(p.start),
      end: shift(p.end),
    })),
  };
}

export function createReporter(options: {
  content: string;
  note: NoteText;
  built: Built;
  loader: PieceLoader | null;
  enterMode: () => EnterMode;
  onChange?: (markdown: string) => void;
}): Reporter {
  const { note, built, loader } = options;
  let opened = options.content;
  let lastReported = opened;
  let reportWhenLoaded = false;

  const writeBlocks: BlockWriter = (blocks, around, fresh) =>
    markdownOut(
      built.serializer!.blocks(blocks, around),
      options.enterMode(),
      fresh,
    ).replace(/\n+$/, "");
  // A text of a block reads as the block when it parses to it (with the note's link
  // definitions), or to what the editor's own writing of the block parses to.
  const sameReading: SameReading = (candidate, block, written) => {
    const defs = note.definitionTexts.length
      ? `\n\n${note.definitionTexts.join("\n")}\n`
      : "";
    const read = (t: string) =>
      parseDocument(built.ctx as Ctx, markdownIn(t + defs)).content;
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
    const { view } = built;
    if (!view || !built.serializer || built.incomplete) return;
    // Only the whole note is handed back: an edit made while pieces still arrive waits for them.
    if (loader?.busy) {
      if (!reportWhenLoaded) loader.whenDone(report);
      reportWhenLoaded = true;
      return;
    }
    reportWhenLoaded = false;
    const body = note.source.write(view.state.doc, writeBlocks, sameReading);
    // Back to what was opened (an edit undone): the note's own text, byte for byte.
    const text =
      body === note.shape.rest ? opened : joinSource(note.shape, body);
    if (text === lastReported) return;
    lastReported = text;
    options.onChange?.(text);
  };
  const tracker = createChangeTracker(report);
  return {
    tracker,
    flush: () => {
      tracker.flush();
      if (reportWhenLoaded) loader?.finishNow();
    },
    rebase: (content) => {
      tracker.cancel();
      opened = content;
      lastReported = content;
    },
    layout: () => {
      const { view } = built;
      if (!view || !built.serializer || built.incomplete || loader?.busy)
        return null;
      const placed: Placed[] = [];
      const body = note.source.write(
        view.state.doc,
        writeBlocks,
        sameReading,
        placed,
      );
      return withLineFeeds(body, placed);
    },
  };
}
