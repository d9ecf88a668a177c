// The moment the page has first drawn both the note tree and the editor area: a
// mark in the page's performance timeline and a line in the application log,
// where the first-paint benchmark reads it.

import { logLine, LogLevel } from "./plugins";

export type DrawnPart = "tree" | "editor";

const waiting = new Set<DrawnPart>(["tree", "editor"]);

/** Called by each part once it shows its content; the last one to come is logged at its painted frame. */
export function markDrawn(part: DrawnPart): void {
  if (!waiting.delete(part) || waiting.size > 0) return;
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      performance.mark("quillory:tree-and-editor-drawn");
      void logLine(LogLevel.Info, "start-up: tree and editor drawn");
    }),
  );
}
