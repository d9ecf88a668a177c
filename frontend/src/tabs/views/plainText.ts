// How the find bar reaches the text of the plain text view: the view draws
// only the lines in sight, so its page holds only part of the note's text.

export interface PlainText {
  /** The whole text, every line break a "\n". */
  text(): string;
  /** Selects `from` to `to` (offsets into that text) and scrolls it into the middle. */
  select(from: number, to: number): void;
}

const views = new WeakMap<Element, PlainText>();

/** Makes `text` the plain text of `root`; answers its removal. */
export function registerPlainText(root: Element, text: PlainText): () => void {
  views.set(root, text);
  return () => views.delete(root);
}

/** The plain text view inside `root`, if one is shown there. */
export function plainTextIn(root: Element | null): PlainText | null {
  const el = root?.querySelector('[data-testid="text-view"]');
  return (el && views.get(el)) ?? null;
}
