// Pictures pasted into or dropped onto the editor are stored in the vault and
// inserted as image nodes. A picture copied in another program reaches the page's
// paste event with no data at all inside the desktop window: it is asked of the
// shell then, which asks the program that holds the clipboard.

import { $prose } from "@milkdown/utils";
import { Plugin, PluginKey } from "@milkdown/prose/state";
import type { EditorView } from "@milkdown/prose/view";
import { translate } from "../../i18n";
import { isDesktop } from "../../platform/ipc";
import { clipboard } from "../../platform/plugins";
import { showError } from "../../ui/toasts";
import { handleImageDrop, installWindowDrop } from "./dropImage";
import { ImageView } from "./imageView";
import { insertImages, pictureOf } from "./insert";
import { placeForPictures } from "./placeholder";

const isImage = (f: File) => f.type.toLowerCase().startsWith("image/");

/** How long a paste waits for the program that holds the clipboard to hand its picture over. */
export const CLIPBOARD_WAIT_MS = 5000;

const TIMED_OUT = Symbol("timed out");

// The paste whose answer is still wanted: an answer to an earlier one (it gave up,
// or a newer paste came since) is never inserted.
let latestPaste = 0;

/**
 * Asks the shell for the clipboard's picture, once for this paste, and inserts it
 * where the paste was. A clipboard that has not answered within CLIPBOARD_WAIT_MS
 * gets a message, and its answer, should it come later, is dropped.
 */
async function pasteClipboardPicture(view: EditorView): Promise<void> {
  const ticket = ++latestPaste;
  const place = placeForPictures(view);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const giveUp = new Promise<typeof TIMED_OUT>((resolve) => {
    timer = setTimeout(() => resolve(TIMED_OUT), CLIPBOARD_WAIT_MS);
  });
  let inserting = false;
  try {
    const answer = await Promise.race([clipboard.readImage(), giveUp]);
    if (answer === TIMED_OUT) {
      if (ticket === latestPaste)
        showError(translate("PASTE_IMAGE_ERROR_CLIPBOARD_SLOW"));
      return;
    }
    if (ticket !== latestPaste || !answer) return;
    inserting = true;
    await insertImages(view, [pictureOf(answer)], place);
  } catch (err) {
    console.error("[images] reading the clipboard's picture failed:", err);
    if (ticket === latestPaste)
      showError(translate("PASTE_IMAGE_ERROR_WRITE_FAILED"));
  } finally {
    clearTimeout(timer);
    // The store removes the placeholder once its pictures are in.
    if (!inserting) place.remove();
  }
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
