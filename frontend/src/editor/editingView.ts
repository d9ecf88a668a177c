// What the node views of diagrams and formulas share: a picture that a
// double-click turns into an editing field, and back.

import type { EditorView, NodeView } from "@milkdown/prose/view";

/**
 * Focuses `el` now, or once it is in the page: a view made for a new node is not
 * yet, and whatever made the node may still move the focus to the editor.
 */
export function focusSoon(el: HTMLElement, stillWanted: () => boolean): void {
  if (el.isConnected) el.focus();
  requestAnimationFrame(() => {
    if (stillWanted() && el.isConnected && !el.contains(document.activeElement))
      el.focus();
  });
}

/** Back to the note after an edit, unless the user moved on to something else on the page. */
export function returnFocus(
  view: EditorView,
  focusTo: EventTarget | null,
): void {
  if (!(focusTo instanceof Node) || view.dom.contains(focusTo)) view.focus();
}

/** Selection marking and event handling of a view whose `field()` is its open editing field, if any. */
export function editingViewParts(
  dom: HTMLElement,
  field: () => Element | null,
): Pick<
  NodeView,
  "selectNode" | "deselectNode" | "stopEvent" | "ignoreMutation"
> {
  return {
    selectNode: () => dom.classList.add("ProseMirror-selectednode"),
    deselectNode: () => dom.classList.remove("ProseMirror-selectednode"),
    // The second press of a double-click stays with the view, so the editor does not
    // take the focus back from the field it opens.
    stopEvent: (event) => {
      if (event.type === "mousedown" && (event as MouseEvent).detail > 1)
        return true;
      const open = field();
      return (
        open !== null &&
        (event.type === "dblclick" || open.contains(event.target as Node))
      );
    },
    // The view draws and edits on its own; none of its changes are document edits.
    ignoreMutation: () => true,
  };
}
