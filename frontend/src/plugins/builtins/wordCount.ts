// The word count in the status bar: words or characters of the active tab's
// text as stored (Markdown with its markup); a click switches between the two.

import type { ActiveDocument, PluginDefinition } from "../types";

export function countWords(text: string): number {
  return text.split(/\s+/).filter((piece) => piece !== "").length;
}

export const wordCount: PluginDefinition = {
  id: "word-count",
  version: "1.0.0",
  name: "Word Count",
  description: "Shows word or character count for the active document. Click to toggle.",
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
      const words = `${countWords(doc.content).toLocaleString()} ${ctx.t("STATUS_WORDS")}`;
      const characters = `${doc.content.length.toLocaleString()} ${ctx.t("STATUS_CHARACTERS")}`;
      item.set(showWords ? { text: words, tooltip: characters } : { text: characters, tooltip: words });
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
