// Parses pieces of Markdown into syntax trees off the page's thread, with the
// same syntax the editor's own parser reads (CommonMark with GitHub's extensions).

import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import { unified } from "unified";

const processor = unified().use(remarkParse).use(remarkGfm).freeze();

self.onmessage = (event: MessageEvent<{ id: number; text: string }>) => {
  const { id, text } = event.data;
  try {
    self.postMessage({ id, tree: processor.parse(text) });
  } catch (err) {
    self.postMessage({ id, error: String(err) });
  }
};
