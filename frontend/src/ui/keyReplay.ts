// How a view of a note takes keys that were typed before it could (see
// tabs/earlyKeys.ts): the views implement it, the editor area plays the keys.

/** A key that waited, as the view is told of it. */
export interface WaitingKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

/** How a view takes the keys that waited for it. */
export interface KeyReplay {
  /** The view's editable element, which gets the keys it handles itself. */
  element: HTMLElement;
  /**
   * Gives the view the focus with its own caret in the page at once, so a key
   * typed right after lands there (a bare focus() leaves the page's caret where
   * the page puts it, the start, until the view moves it).
   */
  focus(): void;
  caretToEnd(): void;
  /**
   * The caret after the whole text, in a line of its own, where a new user's
   * first words go; the view stays where it is scrolled.
   */
  caretAfterAll(): void;
  insertText(text: string): void;
  /** A key the view's own key handling did not take (a caret move, a deletion). */
  fallback(key: WaitingKey): void;
}
