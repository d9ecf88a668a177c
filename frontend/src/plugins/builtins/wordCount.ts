// The word count in the status bar: words or characters of the active tab's
// text as stored (Markdown with its markup); a click switches between the two.

import { countText } from "../../i18n";
import type { ActiveDocument, PluginDefinition } from "../types";

// White space as the split on /\s+/ counted it, read a character at a time: a long
// note is counted after every save, and splitting it made a list of all its words.
const SPACE = /\s/;

export function countWords(text: string): number {
  let words = 0;
  let inWord = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    const space =
      c === 32 ||
      c === 10 ||
      c === 9 ||
      c === 13 ||
      (c > 127 || c === 11 || c === 12 ? SPACE.test(text[i]) : false);
    if (space) inWord = false;
    else if (!inWord) {
      inWord = true;
      words += 1;
    }
  }
  return words;
}

export const wordCount: PluginDefinition = {
  id: "word-count",
  version: "1.0.0",
  name: "Word Count",
  description:
    "Shows word or character count for the active document. Click to toggle.",
  activate(ctx) {
    let doc: ActiveDocument = ctx.editor.getActiveDocument();
    let showWords = true;
    const item = ctx.statusBar.create({
      id: "count",
      text: "",
      tooltip: "",
      align: "right",
      priority: 50,
      onClick: () => {
        showWords = !showWords;
        refresh();
      },
    });
    function refresh() {
      if (doc.path === null) {
        item.hide();
        return;
      }
      const words = countText("WORDS", countWords(doc.content));
      const characters = countText("CHARACTERS", doc.content.length);
      item.set(
        showWords
          ? { text: words, tooltip: characters }
          : { text: characters, tooltip: words },
      );
      item.show();
    }
    refresh();
    const stopDocument = ctx.editor.onDocumentChange((next) => {
      doc = next;
      refresh();
    });
    const stopLocale = ctx.onLocaleChange(refresh);
    return () => {
      stopDocument();
      stopLocale();
      item.dispose();
    };
  },
};
