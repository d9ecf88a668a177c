// What the rich editor does not draw yet (the far end of a long note, see
// farBlocks.ts) is drawn for whatever wants to show some of its text: the
// event, dispatched on a node of the editor, draws the block holding it.

export const REVEAL_EVENT = "reveal-text";

/** Draws the block holding `node`, if the rich editor has not drawn it yet. */
export function revealInEditor(node: Node): void {
  node.dispatchEvent(new CustomEvent(REVEAL_EVENT, { bubbles: true }));
}

/** Dispatched on the rich editor's editable element: the rest of a long note comes in now. */
export const WHOLE_NOTE_EVENT = "whole-note";

/** Brings the whole note into the rich editor under `root`, for what acts on all of it (find). */
export function wholeNoteIn(root: Element): void {
  root
    .querySelector(".ProseMirror")
    ?.dispatchEvent(new CustomEvent(WHOLE_NOTE_EVENT));
}
