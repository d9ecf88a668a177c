// Parses pieces of Markdown into syntax trees off the page's thread, with the
// same syntax the editor's own parser reads (CommonMark with GitHub's
// extensions, and the formulas of notes that have them).

import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import { unified } from "unified";

const plain = unified().use(remarkParse).use(remarkGfm).freeze();
const withMath = plain().use(remarkMath).freeze();

self.onmessage = (
  event: MessageEvent<{ id: number; text: string; math?: boolean }>,
) => {
  const { id, text, math } = event.data;
  try {
    self.postMessage({
      id,
      tree: (math ? withMath : plain).parse(text),
    });
  } catch (err) {
    self.postMessage({ id, error: String(err) });
  }
};
