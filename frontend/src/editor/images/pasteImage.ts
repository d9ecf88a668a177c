// Pictures pasted into or dropped onto the editor are stored in the vault and
// inserted as image nodes. A picture copied in another program reaches the page's
// paste event with no data at all inside the desktop window: it is asked of the
// shell then.

import { $prose } from "@milkdown/utils";
import { Plugin, PluginKey } from "@milkdown/prose/state";
import type { EditorView } from "@milkdown/prose/view";
import { translate } from "../../i18n";
import { isDesktop } from "../../platform/ipc";
import { clipboard, type OutsidePicture } from "../../platform/plugins";
import { showError } from "../../ui/toasts";
import { handleImageDrop, installWindowDrop } from "./dropImage";
import { ImageView } from "./imageView";
import { insertImages, pictureOf } from "./insert";

const isImage = (f: File) => f.type.toLowerCase().startsWith("image/");

async function pasteClipboardPicture(view: EditorView): Promise<void> {
  let picture: OutsidePicture | null;
  try {
    picture = await clipboard.readImage();
  } catch (err) {
    console.error("[images] reading the clipboard's picture failed:", err);
    showError(translate("PASTE_IMAGE_ERROR_WRITE_FAILED"));
    return;
  }
  if (picture) await insertImages(view, [pictureOf(picture)]);
}

const views = new Set<EditorView>();
let lastView: EditorView | null = null;

/** The editor under a drop: the one whose element holds the target, else the last one made. */
function editorFor(target: EventTarget | null): EditorView | null {
  for (const v of views)
    if (target instanceof Node && v.dom.contains(target)) return v;
  return lastView;
}

export const pasteImagePlugin = $prose(
  () =>
    new Plugin({
      key: new PluginKey("quillory-paste-image"),
      view: (view) => {
        installWindowDrop(editorFor);
        views.add(view);
        lastView = view;
        return {
          destroy: () => {
            views.delete(view);
            if (lastView === view) lastView = null;
          },
        };
      },
      props: {
        nodeViews: {
          image: (node, view, getPos) => new ImageView(node, view, getPos),
        },
        handlePaste: (view, event) => {
          const data = event.clipboardData;
          const files = Array.from(data?.files ?? []).filter(isImage);
          if (files.length > 0) {
            event.preventDefault();
            void insertImages(view, files);
            return true;
          }
          // Text, HTML or files of any other kind carry their types; the window's
          // paste of a copied picture carries none, and would otherwise put a
          // passing "blob:" address into the note.
          if (!isDesktop || !data || data.types.length > 0) return false;
          event.preventDefault();
          void pasteClipboardPicture(view);
          return true;
        },
        handleDrop: (view, event) => handleImageDrop(view, event as DragEvent),
      },
    }),
);
