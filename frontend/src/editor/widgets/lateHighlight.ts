// A note opened without a fenced block in a named language starts without the
// code highlighter. The first code block that gets a language loads it and adds
// it to the running editor, so the block is highlighted as soon as it is made.

import type { Node as PmNode } from "@milkdown/prose/model";
import { Plugin, PluginKey } from "@milkdown/prose/state";
import type { EditorView } from "@milkdown/prose/view";

/** Whether the part of `doc` that differs from `prev` holds a code block with a language. */
function languageBlockAdded(doc: PmNode, prev: PmNode): boolean {
  const start = prev.content.findDiffStart(doc.content);
  const end = prev.content.findDiffEnd(doc.content);
  if (start == null || !end) return false;
  let found = false;
  doc.nodesBetween(start, Math.max(start, end.b), (node) => {
    if (found) return false;
    if (node.type.name === "code_block") {
      found = Boolean(node.attrs.language);
      return false;
    }
    return !node.isTextblock;
  });
  return found;
}

export function lateHighlightPlugin(): Plugin {
  let loading = false;
  const load = (view: EditorView) => {
    loading = true;
    import("./prismGroup").then(
      ({ createHighlighter }) => {
        if (view.isDestroyed) return;
        // A new plug-in set rebuilds the plug-ins' views, which can take the focus from the text.
        const focused = view.hasFocus();
        view.updateState(view.state.reconfigure({ plugins: [...view.state.plugins, createHighlighter()] }));
        if (focused) view.focus();
      },
      (err) => console.warn("[editor] loading the code highlighter failed:", err),
    );
  };
  return new Plugin({
    key: new PluginKey("late-code-highlighting"),
    view: () => ({
      update: (view, prev) => {
        if (!loading && view.state.doc !== prev.doc && languageBlockAdded(view.state.doc, prev.doc)) load(view);
      },
    }),
  });
}
