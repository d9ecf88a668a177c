// Brings the later pieces of a long note into an editor that already shows the
// first one. Each piece goes in as its own step at the end of what has arrived,
// outside the undo history and the change reports, between the page's other work
// and in the pauses between keys, so the note can be read and typed in while the
// rest arrives. The place a piece goes follows every edit made meanwhile; a flush
// finishes the rest at once, so nothing the note holds can be missing from what
// the editor hands back.

import { Fragment, type Node as PmNode } from "@milkdown/prose/model";
import { Plugin, PluginKey } from "@milkdown/prose/state";
import type { EditorView } from "@milkdown/prose/view";
import type { Chunk } from "./parse/chunks";

/** The document blocks of one piece; `tree` is absent when it must be parsed here. */
export type PieceReader = (piece: Chunk, tree: unknown) => PmNode[];

const tailKey = new PluginKey<number | null>("quillory-piece-tail");

/** Marks the transactions that bring a piece in, for plug-ins that may do their share later. */
export const PIECE_META = "quillory-piece";

const sleep = (ms: number) =>
  new Promise<void>((resolve) => setTimeout(resolve, ms));
const nextTask = () => sleep(0);

/**
 * A piece goes in once no key has come for this long, so that drawing it does not
 * hold up the keys of someone typing...
 */
const QUIET_MS = 150;
/** ...but after this long at the most, so the rest of the note comes in while they type on. */
const LONGEST_WAIT_MS = 600;

/** After the next painted frame (or a moment, where the page paints no frames). */
const afterPaint = () =>
  new Promise<void>((resolve) => {
    const fallback = setTimeout(resolve, 100);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(fallback);
        resolve();
      }, 0),
    );
  });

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
  private next = 0;
  private lastInput = -Infinity;
  private stopped = false;
  private readonly arrived: unknown[] = [];
  private readonly waiting: (() => void)[] = [];
  /** Each later piece's blocks, once read. */
  private readonly pieceBlocks: PmNode[][] = [];

  constructor(
    private readonly pieces: Chunk[],
    private readonly trees: Promise<unknown>[],
    private readonly read: PieceReader,
    private readonly events: PieceEvents,
  ) {
    trees.forEach((tree, i) =>
      tree.then(
        (t) => (this.arrived[i] = t),
        () => {},
      ),
    );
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
          keydown: () => this.inputCame(),
          beforeinput: () => this.inputCame(),
          compositionupdate: () => this.inputCame(),
        },
      },
    });
  }

  /** Starts bringing the pieces into the editor's view. */
  attach(view: EditorView): void {
    this.view = view;
    this.events.busy(this.busy);
    void this.run();
  }

  get busy(): boolean {
    return !this.stopped && this.next < this.pieces.length;
  }

  /** Runs `fn` once every piece is in (at once when none is still to come). */
  whenDone(fn: () => void): void {
    if (this.busy) this.waiting.push(fn);
    else fn();
  }

  /** Reads and inserts every piece still to come, here and now. */
  finishNow(): void {
    if (!this.busy || !this.view) return;
    const blocks: PmNode[] = [];
    while (this.busy) {
      const piece = this.readPiece(this.next, this.arrived[this.next]);
      if (!piece) return;
      this.next += 1;
      blocks.push(...piece);
    }
    this.insert(blocks);
  }

  stop(): void {
    this.stopped = true;
    this.waiting.length = 0;
  }

  private async run(): Promise<void> {
    // The first piece is painted before anything else is brought in.
    await afterPaint();
    for (let i = 0; i < this.pieces.length; i += 1) {
      const tree = await this.trees[i].catch((err) => {
        console.warn("[editor] parsing in workers failed, parsing here:", err);
        return undefined;
      });
      // Reading a piece and drawing it are two tasks, so a key typed meanwhile waits for one only.
      await nextTask();
      if (!this.busy || this.next !== i) return;
      const blocks = this.readPiece(i, tree);
      if (!blocks) return;
      await this.quietInput();
      if (!this.busy || this.next !== i) return;
      this.next += 1;
      this.insert(blocks);
    }
  }

  private inputCame(): boolean {
    this.lastInput = performance.now();
    return false;
  }

  /** Waits, at least for the next task, until the keys have paused or waited long enough. */
  private async quietInput(): Promise<void> {
    const start = performance.now();
    await nextTask();
    for (;;) {
      const now = performance.now();
      const wait =
        Math.min(this.lastInput + QUIET_MS, start + LONGEST_WAIT_MS) - now;
      if (wait <= 0) return;
      await sleep(wait);
    }
  }

  private readPiece(i: number, tree: unknown): PmNode[] | null {
    if (this.pieceBlocks[i]) return this.pieceBlocks[i];
    try {
      const blocks = this.read(this.pieces[i], tree);
      this.pieceBlocks[i] = blocks;
      return blocks;
    } catch (err) {
      this.stop();
      this.events.failed(err);
      return null;
    }
  }

  private insert(blocks: PmNode[]): void {
    if (!this.view) return;
    const { state } = this.view;
    const done = !this.busy;
    const content = Fragment.from(blocks);
    // Edits around the end may have left the place inside a block: the piece goes after it.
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
    this.view.dispatch(tr);
    if (!done) return;
    this.events.busy(false);
    for (const fn of this.waiting.splice(0)) fn();
  }
}
