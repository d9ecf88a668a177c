// The blocks of a long note below what has been drawn so far stay out of the
// page's layout (display: none) while the note opens: laying a long note out is
// most of what opening it costs in the desktop window, and a note can be read
// and typed in long before its end is drawn. The pieces that come in after the
// first are such far blocks; they are drawn in order from the top, a step at a
// time while the keys rest, at once as far as the user scrolls, ahead of the
// keys that move the caret down, and up to the caret's block wherever the caret
// goes. Text that something wants to show (the find bar's match) asks for its
// block (reveal.ts). Every block is in the document all along: this is drawing
// only, with one rule that hides the editor's top-level elements from the first
// far one on (decorations on thousands of blocks would cost every update of
// the view a walk over all of them).

import { Plugin, PluginKey, type EditorState } from "@milkdown/prose/state";
import type { EditorView } from "@milkdown/prose/view";
import { afterPaint, KeyRest, StepSize } from "./pacing";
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

/** Where the far blocks start, or null once every block is drawn and no piece is to come. */
const key = new PluginKey<number | null>("quillory-far-blocks");

let editors = 0;

/** Where the caret's top-level block ends. */
function caretBlockEnd(state: EditorState): number {
  const end = ($pos: typeof state.selection.$head) =>
    $pos.depth > 0 ? $pos.after(1) : $pos.pos;
  return Math.max(end(state.selection.$head), end(state.selection.$anchor));
}

/** Whether pieces of the note are still to come into the editor. */
export type PiecesComing = () => boolean;

/** Where far blocks start once the ones that start before `pos` are drawn. */
function drawnTo(
  state: EditorState,
  first: number,
  pos: number,
  coming: PiecesComing,
): number | null {
  if (pos <= first) return first;
  const { doc } = state;
  const at = Math.min(pos, doc.content.size);
  const $at = doc.resolve(at);
  const end = $at.depth > 0 ? $at.after(1) : at;
  return end >= doc.content.size && !coming() ? null : end;
}

class Drawing {
  private readonly keys = new KeyRest();
  private readonly stopWatching: () => void;
  private readonly rule = document.createElement("style");
  /** The index of the first hidden element, as the rule has it. */
  private hiddenFrom = -1;
  private gone = false;
  private scroller: HTMLElement | null = null;
  private scrollEvents: EventTarget | null = null;
  /** What waits for the view's next update (the drawing, for pieces still to come). */
  private updated: (() => void)[] = [];

  constructor(
    private view: EditorView,
    private readonly id: string,
  ) {
    document.head.append(this.rule);
    view.dom.addEventListener(REVEAL_EVENT, this.onReveal);
    this.stopWatching = this.keys.watch(view, this.beforeMove);
    this.update(view);
    void this.run();
  }

  update(view: EditorView): void {
    this.view = view;
    for (const wake of this.updated.splice(0)) wake();
    const { first } = this;
    const from = first === null ? -1 : view.state.doc.resolve(first).index(0);
    if (from === this.hiddenFrom) return;
    this.hiddenFrom = from;
    this.rule.textContent =
      from < 0
        ? ""
        : `.ProseMirror[data-far-blocks="${this.id}"] > :nth-child(n + ${from + 1}) { display: none !important; }`;
  }

  destroy(): void {
    this.gone = true;
    for (const wake of this.updated.splice(0)) wake();
    this.rule.remove();
    this.scrollEvents?.removeEventListener("scroll", this.onScroll);
    this.view.dom.removeEventListener(REVEAL_EVENT, this.onReveal);
    this.stopWatching();
  }

  private get first(): number | null {
    return key.getState(this.view.state) ?? null;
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
    for (;;) {
      await this.keys.rest(QUIET_MS);
      const { first } = this;
      if (this.gone || first === null) return;
      if (first >= this.view.state.doc.content.size) {
        // Blocks still to come from the note's pieces are drawn as they arrive.
        await new Promise<void>((wake) => this.updated.push(wake));
        continue;
      }
      const start = performance.now();
      this.drawTo(first + size.next);
      // Laid out now, to learn what a step costs.
      void this.view.dom.offsetHeight;
      size.took(
        (this.first ?? this.view.state.doc.content.size) - first,
        performance.now() - start,
      );
      await afterPaint();
    }
  }
}

/**
 * Draws a long note's blocks a step at a time; see above. `coming` tells
 * whether pieces of the note are still to come (asked of the loader, not of
 * its plug-in's state, which a state being made may not have yet).
 */
export function farBlocksPlugin(coming: PiecesComing): Plugin<number | null> {
  const id = String((editors += 1));
  return new Plugin<number | null>({
    key,
    state: {
      // Everything in the first document is drawn; what comes later is not.
      init: (_config, state) => (coming() ? state.doc.content.size : null),
      apply: (tr, first, _before, state) => {
        if (first === null) return null;
        // Pieces that come in at the place far blocks start stay far.
        let next: number | null = tr.docChanged
          ? tr.mapping.map(first, -1)
          : first;
        const to = tr.getMeta(key) as number | undefined;
        if (to !== undefined) next = drawnTo(state, next, to, coming);
        // The caret's block is drawn, and the blocks above it with it.
        if (next !== null && next < caretBlockEnd(state))
          next = drawnTo(
            state,
            next,
            caretBlockEnd(state) + MARGIN_CHARS,
            coming,
          );
        // Every block drawn, and the last piece in.
        if (next !== null && next >= state.doc.content.size && !coming())
          next = null;
        return next;
      },
    },
    props: {
      attributes: (state): Record<string, string> => ({
        "data-far-blocks": id,
        ...(key.getState(state) !== null ? { [UNDRAWN_ATTRIBUTE]: "" } : {}),
      }),
    },
    view: (view) => new Drawing(view, id),
  });
}
