// The blocks of a long note below what has been drawn so far stay out of the
// page's layout (display: none) while the note opens: laying a long note out is
// most of what opening it costs in the desktop window, and a note can be read
// and typed in long before its end is drawn. The pieces that come in after the
// first are such far blocks; they are drawn in order from the top, a step at a
// time while the keys rest, at once as far as the user scrolls, ahead of the
// keys that move the caret down, and up to the caret's block wherever the caret
// goes. Text that something wants to show (the find bar's match) asks for its
// block (reveal.ts). Every block is in the document all along: this is drawing
// only, done with a class on the blocks (editor.css), so a step restyles only
// the blocks it draws.

import { Plugin, PluginKey, type EditorState } from "@milkdown/prose/state";
import {
  Decoration,
  DecorationSet,
  type EditorView,
} from "@milkdown/prose/view";
import { afterPaint, KeyRest, sleep, StepSize } from "./pacing";
import { PIECE_META, piecesComing } from "./pieceLoader";
import { REVEAL_EVENT } from "./reveal";

/** Notes shorter than this are drawn whole at once. */
export const FAR_BLOCKS_MIN_CHARS = 48 * 1024;

/** Set on the editable element while some of its blocks are not drawn yet. */
export const UNDRAWN_ATTRIBUTE = "data-undrawn";

/** Drawn past the caret's block, or past the bottom of the window, in characters. */
const MARGIN_CHARS = 16 * 1024;
/** Drawing steps go on once no key has come for this long. */
const QUIET_MS = 150;
/** The time a step of drawing may take, its layout included... */
const STEP_MS = 50;
/** ...and the least it draws. */
const LEAST_STEP_CHARS = 32 * 1024;

/** The far blocks, and where the first of them starts (null when every block is drawn). */
interface Far {
  set: DecorationSet;
  first: number | null;
}

const key = new PluginKey<Far>("quillory-far-blocks");
const FAR = { class: "far-block" };
const NONE: Far = { set: DecorationSet.empty, first: null };

/** Far-block decorations for the top-level blocks between `from` and `to`. */
function farBetween(
  doc: EditorState["doc"],
  from: number,
  to: number,
): Decoration[] {
  const out: Decoration[] = [];
  doc.nodesBetween(from, to, (node, pos) => {
    if (pos >= from) out.push(Decoration.node(pos, pos + node.nodeSize, FAR));
    return false;
  });
  return out;
}

/** With the far blocks that start before `pos` drawn. */
function drawnTo(far: Far, pos: number): Far {
  if (far.first === null || far.first >= pos) return far;
  return withFirst(far.set.remove(far.set.find(0, pos)));
}

function withFirst(set: DecorationSet): Far {
  let first: number | null = null;
  for (const d of set.find()) first = Math.min(first ?? d.from, d.from);
  return { set, first };
}

/** Where the caret's top-level block ends. */
const caretBlockEnd = (state: EditorState) => {
  const $head = state.selection.$head;
  const $anchor = state.selection.$anchor;
  const end = ($pos: typeof $head) =>
    $pos.depth > 0 ? $pos.after(1) : $pos.pos;
  return Math.max(end($head), end($anchor));
};

class Drawing {
  private readonly keys = new KeyRest();
  private readonly stopWatching: () => void;
  private gone = false;
  private scroller: HTMLElement | null = null;
  private scrollEvents: EventTarget | null = null;

  constructor(private view: EditorView) {
    view.dom.addEventListener(REVEAL_EVENT, this.onReveal);
    this.stopWatching = this.keys.watch(view, this.beforeMove);
    void this.run();
  }

  update(view: EditorView): void {
    this.view = view;
  }

  destroy(): void {
    this.gone = true;
    this.scrollEvents?.removeEventListener("scroll", this.onScroll);
    this.view.dom.removeEventListener(REVEAL_EVENT, this.onReveal);
    this.stopWatching();
  }

  private get first(): number | null {
    return (key.getState(this.view.state) ?? NONE).first;
  }

  private get complete(): boolean {
    return this.first === null && !piecesComing(this.view.state);
  }

  /** Draws every far block that starts before `pos`. */
  private drawTo(pos: number): void {
    const { first } = this;
    if (first === null || first >= pos) return;
    this.view.dispatch(
      this.view.state.tr.setMeta(key, pos).setMeta("addToHistory", false),
    );
  }

  /**
   * The browser moves the caret among the blocks it has laid out: before a key
   * that moves it down or to the end, what it may move into is drawn.
   */
  private readonly beforeMove = (event: KeyboardEvent): void => {
    const mod = event.ctrlKey || event.metaKey;
    if (mod && (event.key === "End" || event.key === "ArrowDown")) {
      this.drawTo(Infinity);
      return;
    }
    if (event.key === "ArrowDown" || event.key === "PageDown")
      this.drawTo(caretBlockEnd(this.view.state) + MARGIN_CHARS);
  };

  private readonly onReveal = (event: Event) => {
    const pos = this.view.posAtDOM(event.target as Node, 0);
    this.drawTo(pos + MARGIN_CHARS);
  };

  /** Draws on as the user scrolls near the end of what is drawn. */
  private readonly onScroll = () => {
    const s = this.scroller!;
    const { first } = this;
    if (first !== null && s.scrollTop + s.clientHeight * 3 >= s.scrollHeight)
      this.drawTo(first + MARGIN_CHARS);
  };

  private watchScrolling(): void {
    for (let at = this.view.dom.parentElement; at; at = at.parentElement) {
      const { overflowY } = getComputedStyle(at);
      if (overflowY === "auto" || overflowY === "scroll") {
        this.scroller = at;
        break;
      }
    }
    // The page's own scrolling goes to the window.
    this.scroller ??= document.scrollingElement as HTMLElement;
    this.scrollEvents =
      this.scroller === document.scrollingElement ? window : this.scroller;
    this.scrollEvents.addEventListener("scroll", this.onScroll, {
      passive: true,
    });
  }

  private async run(): Promise<void> {
    await afterPaint();
    if (this.gone) return;
    this.watchScrolling();
    const size = new StepSize(STEP_MS, LEAST_STEP_CHARS);
    while (!this.gone && !this.complete) {
      await this.keys.rest(QUIET_MS);
      if (this.gone) return;
      const { first } = this;
      if (first === null) {
        // Blocks still to come from the note's pieces are drawn as they arrive.
        await sleep(50);
        continue;
      }
      const start = performance.now();
      const to = first + size.next;
      this.drawTo(to);
      // Laid out now, to learn what a step costs.
      void this.view.dom.offsetHeight;
      size.took(
        Math.min(to, this.view.state.doc.content.size) - first,
        performance.now() - start,
      );
      await afterPaint();
    }
  }
}

/** Draws a long note's blocks a step at a time; see above. */
export function farBlocksPlugin(): Plugin<Far> {
  return new Plugin<Far>({
    key,
    state: {
      init: () => NONE,
      apply: (tr, far, _before, state) => {
        let next: Far = tr.docChanged
          ? {
              set: far.set.map(tr.mapping, tr.doc),
              first: far.first === null ? null : tr.mapping.map(far.first, 1),
            }
          : far;
        // The pieces that come in are far blocks.
        if (tr.getMeta(PIECE_META)) {
          let set = next.set;
          tr.mapping.maps[0]?.forEach((_from, _to, newFrom, newTo) => {
            set = set.add(tr.doc, farBetween(tr.doc, newFrom, newTo));
          });
          next = withFirst(set);
        }
        const to = tr.getMeta(key) as number | undefined;
        if (to !== undefined) next = drawnTo(next, to);
        // The caret's block is drawn, and the blocks above it with it.
        if (
          next.first !== null &&
          (tr.selectionSet || tr.docChanged) &&
          next.first < caretBlockEnd(state)
        )
          next = drawnTo(next, caretBlockEnd(state) + MARGIN_CHARS);
        return next;
      },
    },
    props: {
      decorations: (state) => key.getState(state)?.set,
      attributes: (state): Record<string, string> =>
        key.getState(state)?.first !== null || piecesComing(state)
          ? { [UNDRAWN_ATTRIBUTE]: "" }
          : {},
    },
    view: (view) => new Drawing(view),
  });
}
