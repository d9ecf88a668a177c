// The coloured copy behind the plain text view, kept as blocks of whole lines.
// An edit redraws only the blocks whose text changed, so a key costs the same
// in a note of 1 MB as in one of 1 KB: redrawing the whole copy takes the page
// hundreds of milliseconds there. A fence typed or removed changes the colours
// of every line below it: the blocks on screen follow at once, the rest within
// a time budget per turn.

import { highlightLines, type FenceState } from "./highlightMarkdown";

/** Lines per block. */
export const BLOCK_LINES = 64;
/** Time an edit may spend on recolouring the blocks after the ones it changed. */
const RECOLOUR_BUDGET_MS = 6;
/** Pause between two turns of recolouring the rest of a long note. */
const RECOLOUR_PAUSE_MS = 150;

interface Block {
  /** Its lines, each ending in "\n", except in the last block, whose final line has none. */
  text: string;
  fenceIn: FenceState;
  fenceOut: FenceState;
  el: HTMLElement;
}

/**
 * The text cut into blocks of `lines` lines. A text that ends the note always
 * gives at least one block, the empty line of an empty note.
 */
export function splitBlocks(
  text: string,
  endsNote: boolean,
  lines = BLOCK_LINES,
): string[] {
  const out: string[] = [];
  for (let from = 0; from < text.length;) {
    let at = from;
    for (let n = 0; n < lines; n += 1) {
      const nl = text.indexOf("\n", at);
      if (nl < 0) {
        at = text.length;
        break;
      }
      at = nl + 1;
    }
    out.push(text.slice(from, at));
    from = at;
  }
  if (endsNote && out.length === 0) out.push("");
  return out;
}

export class HighlightedCopy {
  private blocks: Block[] = [];
  private text = "";
  private later: ReturnType<typeof setTimeout> | null = null;

  /** Takes `root` over: whatever it held (an earlier copy's blocks) goes. */
  constructor(
    private readonly root: HTMLElement,
    private readonly blockLines = BLOCK_LINES,
  ) {
    root.replaceChildren();
  }

  /** Shows `text`, redrawing only what differs from the text shown before. */
  show(next: string): void {
    if (this.blocks.length > 0 && next === this.text) return;
    const { first, last, start, end } = this.changedBlocks(next);
    const endsNote = last === this.blocks.length - 1;
    const parts = splitBlocks(
      next.slice(start, end),
      endsNote,
      this.blockLines,
    );
    let fence = first > 0 ? this.blocks[first - 1].fenceOut : null;
    const made = parts.map((text, i): Block => {
      const el = document.createElement("div");
      el.className = "mdte-block";
      const block: Block = { text, fenceIn: fence, fenceOut: null, el };
      fence = block.fenceOut = this.render(
        block,
        endsNote && i === parts.length - 1,
      );
      return block;
    });
    const before = this.blocks[last + 1]?.el ?? null;
    for (let i = first; i <= last; i += 1) this.blocks[i].el.remove();
    for (const block of made) this.root.insertBefore(block.el, before);
    this.blocks.splice(first, last - first + 1, ...made);
    this.text = next;
    this.recolour(first + made.length, true);
  }

  /** The text the copy shows, block by block. */
  shownText(): string {
    return this.blocks.map((b) => b.text).join("");
  }

  dispose(): void {
    if (this.later !== null) clearTimeout(this.later);
    this.later = null;
  }

  /**
   * The blocks `first` to `last` that `next` changes (first > last: new text
   * between two kept blocks) and where their replacement lies in `next`. Kept
   * blocks match `next` at their place and start on a line of their own.
   */
  private changedBlocks(next: string): {
    first: number;
    last: number;
    start: number;
    end: number;
  } {
    const blocks = this.blocks;
    const lastIndex = blocks.length - 1;
    let first = 0;
    let start = 0;
    // The last block can stay only when nothing follows it.
    while (first < lastIndex && next.startsWith(blocks[first].text, start)) {
      start += blocks[first].text.length;
      first += 1;
    }
    let last = lastIndex;
    let end = next.length;
    while (last >= first) {
      const from = end - blocks[last].text.length;
      if (
        from < start ||
        !next.startsWith(blocks[last].text, from) ||
        (from > 0 && next.charCodeAt(from - 1) !== 10)
      )
        break;
      end = from;
      last -= 1;
    }
    return { first, last, start, end };
  }

  /** Draws a block from its state at its start; answers the state at its end. */
  private render(block: Block, isLast: boolean): FenceState {
    const lines =
      isLast || !block.text.endsWith("\n")
        ? block.text
        : block.text.slice(0, -1);
    const { html, fence } = highlightLines(lines, block.fenceIn);
    // The line end makes the block's last line a line even when it is empty.
    block.el.innerHTML = `${html}\n`;
    return fence;
  }

  /**
   * Redraws the blocks from `from` on whose state at their start no longer
   * follows the block above, within the time budget; the rest waits for a later
   * turn. After an edit the first block that agrees ends the walk.
   */
  private recolour(from: number, afterEdit: boolean): void {
    const deadline = performance.now() + RECOLOUR_BUDGET_MS;
    const blocks = this.blocks;
    for (let i = Math.max(from, 1); i < blocks.length; i += 1) {
      const fenceIn = blocks[i - 1].fenceOut;
      if (blocks[i].fenceIn === fenceIn) {
        if (afterEdit) return;
        continue;
      }
      if (performance.now() > deadline) {
        this.recolourLater();
        return;
      }
      blocks[i].fenceIn = fenceIn;
      blocks[i].fenceOut = this.render(blocks[i], i === blocks.length - 1);
    }
  }

  private recolourLater(): void {
    if (this.later !== null) return;
    this.later = setTimeout(() => {
      this.later = null;
      // From the top: edits made meanwhile may have moved the blocks still to do.
      this.recolour(1, false);
    }, RECOLOUR_PAUSE_MS);
  }
}
