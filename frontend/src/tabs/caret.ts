// The caret of the open note's editor as a place in its text, so that the view
// built afresh for a new text (the disk's) can put it back where it was, or as
// near as the new text allows. Works on the editors' own elements: the rich
// editor's and the code editor's editable areas, and the text areas.

import { focusEditor } from "../bridge/util";
import { useAppStore } from "../state/store";
import { liveKeys } from "./liveViews";

const AREA = '[data-testid="editor-area"]';
const EDITABLE = `${AREA} [contenteditable="true"], ${AREA} textarea`;
const WAIT_MS = 3000;

function editor(): HTMLElement | null {
  return document.querySelector<HTMLElement>(EDITABLE);
}

export interface Caret {
  /** Characters of the editor's text before the caret. */
  offset: number;
  /** The element it was in; the one it goes back into is a new one. */
  element: HTMLElement;
}

/** Where the caret is in the open note's editor, or null when it is elsewhere. */
export function currentCaret(): Caret | null {
  const element = editor();
  if (!element) return null;
  if (element instanceof HTMLTextAreaElement) {
    return document.activeElement === element
      ? { offset: element.selectionStart, element }
      : null;
  }
  const selection = getSelection();
  if (!selection || selection.rangeCount === 0) return null;
  if (!selection.anchorNode || !element.contains(selection.anchorNode))
    return null;
  const before = document.createRange();
  before.selectNodeContents(element);
  before.setEnd(selection.anchorNode, selection.anchorOffset);
  return { offset: before.toString().length, element };
}

function place(element: HTMLElement, offset: number): void {
  element.focus();
  if (element instanceof HTMLTextAreaElement) {
    const at = Math.min(offset, element.value.length);
    element.setSelectionRange(at, at);
    return;
  }
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  let left = offset;
  let last: Text | null = null;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node as Text;
    last = text;
    if (left <= text.length) break;
    left -= text.length;
  }
  const range = document.createRange();
  if (last) range.setStart(last, Math.min(left, last.length));
  else range.selectNodeContents(element);
  range.collapse(true);
  const selection = getSelection();
  selection?.removeAllRanges();
  selection?.addRange(range);
}

/**
 * Puts the caret back at `caret.offset` in the editor built after it (its end
 * when the new text is shorter), once that editor shows its text.
 */
export function restoreCaret(caret: Caret): void {
  const deadline = Date.now() + WAIT_MS;
  const attempt = () => {
    const element = editor();
    const shown =
      element &&
      element !== caret.element &&
      (element instanceof HTMLTextAreaElement
        ? element.value
        : element.textContent) !== "";
    if (shown) place(element, caret.offset);
    else if (Date.now() < deadline) requestAnimationFrame(attempt);
  };
  requestAnimationFrame(attempt);
}

/** A place in the text of the shown note's view, as the page holds it. */
export interface TextPoint {
  node: Node;
  offset: number;
}

/** Where the caret is in the shown note's view, or null when it is elsewhere. */
export function caretPoint(): TextPoint | null {
  const element = editor();
  const selection = getSelection();
  if (!element || !selection?.focusNode) return null;
  if (!element.contains(selection.focusNode)) return null;
  return { node: selection.focusNode, offset: selection.focusOffset };
}

/**
 * Gives the shown note's view the focus, with the caret at `point` when it is
 * still in the view, else at the view's own caret; the next key lands there.
 */
export function focusNote(point: TextPoint | null = null): void {
  const path = useAppStore.getState().activeTabPath;
  const keys = path ? liveKeys(path) : null;
  if (!keys) {
    focusEditor();
    return;
  }
  keys.focus();
  if (!point || !keys.element.contains(point.node)) return;
  getSelection()?.collapse(point.node, point.offset);
  // The view reads the page's caret when the page says it moved, which it does
  // only after the keys already waiting: told now, it has it before them.
  document.dispatchEvent(new Event("selectionchange"));
}
