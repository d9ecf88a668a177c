// Small pieces the widgets share.

import type { EditorState } from "@milkdown/prose/state";
import type { EditorView } from "@milkdown/prose/view";

/** Sets attributes of the node a node view draws, keeping the others. */
export function setNodeAttrs(
  view: EditorView,
  getPos: () => number | undefined,
  attrs: Record<string, unknown>,
): void {
  const pos = getPos();
  if (pos === undefined) return;
  const current = view.state.doc.nodeAt(pos);
  if (!current) return;
  view.dispatch(
    view.state.tr.setNodeMarkup(pos, undefined, { ...current.attrs, ...attrs }),
  );
}

interface Provider {
  update(view: EditorView, prev?: EditorState): void;
  destroy(): void;
}

/**
 * The plug-in view of a floating menu: keeps `track` told of the current editor
 * view and removes the menu's element with the view.
 */
export function menuView(
  provider: Provider,
  element: HTMLElement,
  track: (view: EditorView | null) => void,
) {
  return (view: EditorView) => {
    track(view);
    provider.update(view);
    return {
      update: (v: EditorView, prev?: EditorState) => {
        track(v);
        provider.update(v, prev);
      },
      destroy: () => {
        provider.destroy();
        element.remove();
        track(null);
      },
    };
  };
}
