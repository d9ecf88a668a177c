// A mark in the note where pictures being stored will go: shown from the paste
// or drop until the last picture is in (a big one takes a second or more), and
// following the edits made meanwhile.

import { Plugin, PluginKey } from "@milkdown/prose/state";
import {
  Decoration,
  DecorationSet,
  type EditorView,
} from "@milkdown/prose/view";
import { translate } from "../../i18n";

type Change = { add: { id: object; pos: number } } | { remove: object };

const key = new PluginKey<DecorationSet>("quillory-picture-placeholder");

export const picturePlaceholderPlugin = new Plugin<DecorationSet>({
  key,
  state: {
    init: () => DecorationSet.empty,
    apply: (tr, set) => {
      let next = set.map(tr.mapping, tr.doc);
      const change = tr.getMeta(key) as Change | undefined;
      if (change && "add" in change) {
        const mark = document.createElement("span");
        mark.className = "picture-placeholder";
        mark.setAttribute("role", "status");
        mark.textContent = translate("PASTE_IMAGE_STORING");
        // Kept after what goes in at its place, so each picture follows the one before.
        next = next.add(tr.doc, [
          Decoration.widget(change.add.pos, mark, {
            id: change.add.id,
            side: 1,
          }),
        ]);
      } else if (change) {
        next = next.remove(
          next.find(undefined, undefined, (spec) => spec.id === change.remove),
        );
      }
      return next;
    },
  },
  props: { decorations: (state) => key.getState(state) },
});

export interface PicturePlace {
  /** Where the placeholder stands now; null once the text around it is gone. */
  pos(): number | null;
  remove(): void;
}

/** Shows a placeholder at the selection, where pictures coming later go. */
export function placeForPictures(view: EditorView): PicturePlace {
  const id = {};
  view.dispatch(
    view.state.tr.setMeta(key, { add: { id, pos: view.state.selection.from } }),
  );
  return {
    pos: () => {
      if (view.isDestroyed) return null;
      const found = key
        .getState(view.state)
        ?.find(undefined, undefined, (spec) => spec.id === id);
      return found?.length ? found[0].from : null;
    },
    remove: () => {
      if (!view.isDestroyed)
        view.dispatch(view.state.tr.setMeta(key, { remove: id }));
    },
  };
}
