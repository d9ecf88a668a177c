// Brings the later pieces of a long note into an editor that already shows the
// first one. The pieces arrive from the parse workers in order; between the
// page's frames as many of them as the page can take in one go become document
// blocks and go in as one step at the end of what has arrived, outside the undo
// history and the change reports, so the note grows in a few large steps while
// the page keeps drawing, and can be read and typed in meanwhile. The place the
// pieces go follows every edit made meanwhile; a flush finishes the rest at
// once, so nothing the note holds can be missing from what the editor hands back.

import { Fragment, type Node as PmNode } from "@milkdown/prose/model";
import { Plugin, PluginKey, type EditorState } from "@milkdown/prose/state";
import type { EditorView } from "@milkdown/prose/view";
import { addTime, openEnded, timed } from "./openTimes";
import { afterPaint, KeyRest, sleep, StepSize } from "./pacing";
import type { NoteReader, ReadPiece } from "./parse/parallel";
import { WHOLE_NOTE_EVENT } from "./reveal";

/**
 * Whether the key moves the caret or the selection towards the note's end as
 * far as the note goes (Ctrl+End, Ctrl+Shift+End, Ctrl+ArrowDown, Page Down,
 * select all): what it reaches must all be there.
 */
function reachesTheEnd(event: KeyboardEvent): boolean {
  const mod = event.ctrlKey || event.metaKey;
  if (event.key === "PageDown") return true;
  return (
    mod &&
    (event.key === "End" ||
      event.key === "ArrowDown" ||
      event.key.toLowerCase() === "a")
  );
}

/** The document blocks of one piece. */
export type PieceReader = (piece: ReadPiece) => PmNode[];

const tailKey = new PluginKey<number | null>("quillory-piece-tail");

/** Marks the transactions that bring pieces in, for plug-ins that may do their share later. */
export const PIECE_META = "quillory-piece";

/** Whether pieces of the note are still to come into `state`'s editor. */
export const piecesComing = (state: EditorState): boolean =>
  (tailKey.getState(state) ?? null) !== null;

/**
 * Pieces go in once no key has come for this long, so that drawing them does
 * not hold up the keys of someone typing...
 */
const QUIET_MS = 150;
/** ...but after this long at the most, so the rest of the note comes in while they type on. */
const LONGEST_WAIT_MS = 600;
/**
 * The time one step may take, from reading its pieces to the frame that shows
 * them, so the page draws a frame at least every 100 ms...
 */
const STEP_MS = 60;
/** ...and the least it brings in, when that much arrives within `GATHER_MS`. */
const LEAST_STEP_CHARS = 24 * 1024;
const GATHER_MS = 100;

export interface PieceEvents {
  /** Called with true when the editor shows its first piece, with false once every piece is in. */
  busy(busy: boolean): void;
  /** A piece could not be read: the note is incomplete and must not be saved. */
  failed(err: unknown): void;
}

export class PieceLoader {
  /** Keeps the place the next piece goes, from the editor's first state on. */
  readonly plugin: Plugin<number | null>;
  private view: EditorView | null = null;
  /** The next piece to go in. */
  private next = 1;
  private readonly keys = new KeyRest();
  private stopped = false;
  private ended = false;
  /** Something waits for the whole note (a save): pieces go in as soon as they arrive. */
  private hurried = false;
  private readonly waiting: (() => void)[] = [];

  constructor(
    private readonly reader: NoteReader,
    private readonly read: PieceReader,
    private readonly events: PieceEvents,
  ) {
    this.plugin = new Plugin<number | null>({
      key: tailKey,
      state: {
        init: (_config, state) => state.doc.content.size,
        apply: (tr, tail) => {
          const set = tr.getMeta(tailKey) as
            { tail: number | null } | undefined;
          if (set) return set.tail;
          // Text typed right at the end stays before the pieces still to come.
          return tail === null ? null : tr.mapping.map(tail, 1);
        },
      },
      props: {
        handleDOMEvents: {
          keydown: this.inputCame,
          beforeinput: this.inputCame,
          compositionupdate: this.inputCame,
        },
      },
    });
  }

  /** Starts bringing the pieces into the editor's view. */
  attach(view: EditorView): void {
    this.view = view;
    this.events.busy(this.busy);
    // Before anything else hears the key (the drawing of far blocks, the
    // editor's keymap, the browser's own caret move): on the editor's parent.
    view.dom.parentElement?.addEventListener("keydown", this.beforeKey, true);
    view.dom.addEventListener(WHOLE_NOTE_EVENT, this.finishNow);
    if (this.busy) void this.run();
    else this.finished();
  }

  get busy(): boolean {
    return !this.stopped && !this.reader.ended(this.next);
  }

  /**
   * Runs `fn` once every piece is in (at once when none is still to come).
   * Until then the pieces go in as they arrive, in steps as large as that,
   * without waiting for the keys to rest: an edit's save waits for them.
   */
  whenDone(fn: () => void): void {
    if (!this.busy) {
      fn();
      return;
    }
    this.waiting.push(fn);
    this.hurried = true;
  }

  /** Reads and inserts every piece still to come, here and now. */
  readonly finishNow = (): void => {
    if (!this.busy || !this.view) return;
    const blocks = this.readWhile(() => true);
    if (blocks) this.insert(blocks);
  };

  stop(): void {
    this.stopped = true;
    this.waiting.length = 0;
    this.reader.end();
    this.unlisten();
  }

  /** A caret key that goes to the end of the note finds all of it there. */
  private readonly beforeKey = (event: KeyboardEvent): void => {
    const view = this.view;
    if (!view || !this.busy || !view.dom.contains(event.target as Node)) return;
    if (reachesTheEnd(event)) this.finishNow();
  };

  private unlisten(): void {
    const view = this.view;
    if (!view) return;
    view.dom.parentElement?.removeEventListener(
      "keydown",
      this.beforeKey,
      true,
    );
    view.dom.removeEventListener(WHOLE_NOTE_EVENT, this.finishNow);
  }

  private async run(): Promise<void> {
    // The first piece is painted before anything else is brought in.
    await afterPaint();
    const size = new StepSize(STEP_MS, LEAST_STEP_CHARS);
    while (this.busy) {
      const waitFrom = performance.now();
      await this.reader.wait(this.next);
      // A step pays for a view update however little it brings: pieces gather
      // until a step's worth is in, or for a while.
      await Promise.race([
        this.reader.waitFor(() => {
          const run = this.reader.arrivedFrom(this.next);
          return run.toEnd || run.chars >= size.next;
        }),
        sleep(GATHER_MS),
      ]);
      addTime("parse wait", performance.now() - waitFrom);
      if (!this.hurried) await this.keys.rest(QUIET_MS, LONGEST_WAIT_MS);
      // Stopped, or the note turned out to end here (its count came last): below.
      if (!this.busy) break;
      const start = performance.now();
      let chars = 0;
      // What arrived and fits in one step (all that arrived, when hurried); a
      // piece not here yet waits for the next step (unless the workers failed
      // and it is read here).
      const blocks = this.readWhile(
        (index) =>
          (this.hurried || chars < size.next) &&
          (chars === 0 || this.reader.ready(index)),
        (piece) => (chars += piece.text.length),
      );
      if (!blocks) return;
      this.insert(blocks);
      await afterPaint();
      size.took(chars, performance.now() - start);
    }
    // The note turned out to end with the pieces already in.
    if (!this.stopped && !this.ended) this.insert([]);
  }

  /**
   * The blocks of the pieces from the next on while `more(index)` holds for
   * the one to read (and the note has one); null when a piece failed.
   */
  private readWhile(
    more: (index: number) => boolean,
    taken?: (piece: ReadPiece) => void,
  ): PmNode[] | null {
    const blocks: PmNode[] = [];
    while (this.busy && more(this.next)) {
      const piece = this.reader.take(this.next);
      if (!piece) break;
      try {
        blocks.push(...this.read(piece));
      } catch (err) {
        this.stop();
        this.forgetTail();
        this.events.failed(err);
        return null;
      }
      taken?.(piece);
      this.next += 1;
    }
    return blocks;
  }

  /**
   * No piece is to come: the editor's state stops keeping their place, so
   * nothing that waits for the note to be whole (drawing, highlighting) waits on.
   */
  private forgetTail(): void {
    const view = this.view;
    if (!view || (tailKey.getState(view.state) ?? null) === null) return;
    view.dispatch(
      view.state.tr
        .setMeta(tailKey, { tail: null })
        .setMeta("addToHistory", false),
    );
  }

  private readonly inputCame = (): boolean => {
    this.keys.seen();
    return false;
  };

  private insert(blocks: PmNode[]): void {
    if (!this.view) return;
    const { state } = this.view;
    const done = !this.busy;
    const content = Fragment.from(blocks);
    // Edits around the end may have left the place inside a block: the pieces go after it.
    const tail = Math.min(
      tailKey.getState(state) ?? state.doc.content.size,
      state.doc.content.size,
    );
    const $tail = state.doc.resolve(tail);
    const at = $tail.depth > 0 ? $tail.after(1) : tail;
    const tr = state.tr
      .insert(at, content)
      .setMeta("addToHistory", false)
      .setMeta(PIECE_META, true);
    tr.setMeta(tailKey, { tail: done ? null : at + content.size });
    timed("draw", () => this.view!.dispatch(tr));
    if (done) this.finished();
  }

  private finished(): void {
    this.ended = true;
    this.unlisten();
    this.forgetTail();
    openEnded();
    this.events.busy(false);
    for (const fn of this.waiting.splice(0)) fn();
  }
}
