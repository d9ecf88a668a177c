// How keys typed before the rich editor held its note are played into it once
// it does (see tabs/earlyKeys.ts): text through the editor's own text input (its
// input rules apply), the caret moves and deletions the browser would do
// natively as transactions of their own.

import {
  Selection,
  TextSelection,
  type EditorState,
} from "@milkdown/prose/state";
import type { EditorView } from "@milkdown/prose/view";
import type { KeyReplay, WaitingKey } from "../ui/keyReplay";
import { caretToEnd } from "./behaviour";

/** Where the caret goes for a caret key, or null for a key that is none. */
function moved(state: EditorState, key: WaitingKey): Selection | null {
  const { doc, selection } = state;
  const $head = selection.$head;
  const near = (pos: number, dir: -1 | 1) =>
    Selection.near(
      doc.resolve(Math.max(0, Math.min(doc.content.size, pos))),
      dir,
    );
  const top = $head.depth > 0;
  switch (key.key) {
    case "Home":
      return key.ctrlKey ? Selection.atStart(doc) : near($head.start(), -1);
    case "End":
      return key.ctrlKey ? caretToEnd(doc) : near($head.end(), 1);
    case "ArrowLeft":
      return near(selection.head - 1, -1);
    case "ArrowRight":
      return near(selection.head + 1, 1);
    case "ArrowUp":
      return near(top ? $head.before(1) - 1 : selection.head, -1);
    case "ArrowDown":
      return near(top ? $head.after(1) + 1 : selection.head, 1);
    default:
      return null;
  }
}

export function editorKeyReplay(view: EditorView): KeyReplay {
  return {
    element: view.dom as HTMLElement,
    focus: () => view.focus(),
    caretToEnd: () =>
      view.dispatch(
        view.state.tr.setSelection(caretToEnd(view.state.doc)).scrollIntoView(),
      ),
    caretAfterAll: () => {
      // In an empty paragraph of its own after the last block, which the note
      // has only when it ends in one: text typed into the last block (a
      // footnote, a list) would become part of it.
      const { doc, schema, tr } = view.state;
      const last = doc.lastChild;
      if (last?.type !== schema.nodes.paragraph || last.content.size > 0)
        tr.insert(doc.content.size, schema.nodes.paragraph.create());
      view.dispatch(
        tr.setSelection(Selection.atEnd(tr.doc)).setMeta("addToHistory", false),
      );
    },
    insertText: (text) => {
      const { from, to } = view.state.selection;
      const typed = () => view.state.tr.insertText(text, from, to);
      const taken = view.someProp("handleTextInput", (f) =>
        f(view, from, to, text, typed),
      );
      if (!taken) view.dispatch(typed().scrollIntoView());
    },
    fallback: (key) => {
      const { state } = view;
      const { selection } = state;
      if (key.key === "Backspace" || key.key === "Delete") {
        const back = key.key === "Backspace";
        const { $head, head } = selection;
        if (!selection.empty) {
          view.dispatch(state.tr.deleteSelection().scrollIntoView());
        } else if (
          back
            ? $head.parentOffset > 0
            : $head.parentOffset < $head.parent.content.size
        ) {
          view.dispatch(
            state.tr
              .delete(back ? head - 1 : head, back ? head : head + 1)
              .scrollIntoView(),
          );
        }
        return;
      }
      const to = moved(state, key);
      if (!to) return;
      const next = key.shiftKey
        ? TextSelection.create(state.doc, selection.anchor, to.head)
        : to;
      view.dispatch(state.tr.setSelection(next).scrollIntoView());
    },
  };
}
