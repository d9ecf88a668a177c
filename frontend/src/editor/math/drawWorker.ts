// Draws formulas off the page's thread with the same engine the page draws
// them with, so the page can tell how long a formula takes before drawing it.

import { convertLatexToMarkup } from "mathlive/ssr";

self.onmessage = (
  event: MessageEvent<{ id: number; latex: string; display: boolean }>,
) => {
  const { id, latex, display } = event.data;
  try {
    convertLatexToMarkup(latex, {
      defaultMode: display ? "math" : "inline-math",
    });
    self.postMessage({ id, drawn: true });
  } catch {
    // Nested deeper than the engine's stack reaches: it cannot be drawn at all.
    self.postMessage({ id, drawn: false });
  }
};

self.postMessage({ ready: true });
