// What a formula or a diagram shows when drawing it takes too long: its source,
// and a line saying why. Drawing runs on the page's thread, so one that takes
// seconds would hold the whole window for as long.

import "./slowDrawing.css";

/** Drawings that take longer than this show their source instead. */
export const DRAW_LIMIT_MS = 500;

/** The source of a drawing and `message` (when there is one), in an element of kind `tag`. */
export function sourceWithMessage(
  tag: "span" | "div",
  source: string,
  message: string,
): HTMLElement {
  const box = document.createElement(tag);
  box.className = "slow-drawing";
  const code = document.createElement("code");
  code.className = "slow-drawing-source";
  code.textContent = source;
  box.append(code);
  if (message) {
    const note = document.createElement(tag);
    note.className = "slow-drawing-message";
    note.setAttribute("role", "note");
    note.textContent = message;
    box.append(note);
  }
  return box;
}
