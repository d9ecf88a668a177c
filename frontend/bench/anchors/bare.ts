// The floor in a page of its own: a bare contenteditable holding the note's HTML
// (rendered ahead by the back-end's cmark-gfm, and read as the note is).

import { anchorPage } from "./page";

anchorPage(async (root, html) => {
  const editable = document.createElement("div");
  editable.contentEditable = "true";
  editable.innerHTML = html;
  root.append(editable);
  return () => editable.remove();
});
