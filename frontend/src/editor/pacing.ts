// How the editor's work in the background gives way to the page: after the
// frame being drawn, and behind the keys of someone typing.

import type { EditorView } from "@milkdown/prose/view";

export const sleep = (ms: number) =>
  new Promise<void>((resolve) => setTimeout(resolve, ms));

/** After the next painted frame (or a moment, where the page paints no frames). */
export const afterPaint = () =>
  new Promise<void>((resolve) => {
    const fallback = setTimeout(resolve, 100);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(fallback);
        resolve();
      }, 0),
    );
  });

const INPUT_EVENTS = ["keydown", "beforeinput", "compositionupdate"] as const;

/** Notes when the keys (and other input) last came to an editor. */
export class KeyRest {
  private lastInput = -Infinity;

  /** Called at every key. */
  readonly seen = () => {
    this.lastInput = performance.now();
  };

  /** Follows the keys that come to `view`'s editable element; answers how to stop. */
  watch(view: EditorView, onKey?: (event: KeyboardEvent) => void): () => void {
    const listener = (event: Event) => {
      this.seen();
      if (event.type === "keydown") onKey?.(event as KeyboardEvent);
    };
    for (const type of INPUT_EVENTS)
      view.dom.addEventListener(type, listener, true);
    return () => {
      for (const type of INPUT_EVENTS)
        view.dom.removeEventListener(type, listener, true);
    };
  }

  /**
   * Waits, at least for the next task, until no key has come for `quietMs`, or
   * for `longestMs` at the most.
   */
  async rest(quietMs: number, longestMs = Infinity): Promise<void> {
    const start = performance.now();
    await sleep(0);
    for (;;) {
      const wait =
        Math.min(this.lastInput + quietMs, start + longestMs) -
        performance.now();
      if (wait <= 0) return;
      await sleep(wait);
    }
  }
}

/**
 * How much a step of background work takes on, in characters: as much as
 * keeps a step near `stepMs`, and never less than `leastChars`, since every
 * step also pays for a view update that grows with the note, whatever it
 * brings.
 */
export class StepSize {
  private chars: number;

  constructor(
    private readonly stepMs: number,
    private readonly leastChars: number,
  ) {
    this.chars = leastChars;
  }

  get next(): number {
    return this.chars;
  }

  /** A step of `chars` characters took `ms`. */
  took(chars: number, ms: number): void {
    if (chars < this.chars / 2) return;
    if (ms < this.stepMs) this.chars = Math.round(this.chars * 1.5);
    else if (ms > this.stepMs * 2)
      this.chars = Math.max(this.leastChars, Math.round(this.chars * 0.7));
  }
}
