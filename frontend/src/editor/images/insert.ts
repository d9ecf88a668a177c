// Putting stored pictures into the note: each file is stored in the vault and
// becomes an image node at the selection; a failure tells the user and the next
// file is taken.

import { TextSelection } from "@milkdown/prose/state";
import type { EditorView } from "@milkdown/prose/view";
import { translate } from "../../i18n";
import type { OutsidePicture } from "../../platform/plugins";
import { showError } from "../../ui/toasts";
import { notePathOf } from "../notePath";
import { placeForPictures, type PicturePlace } from "./placeholder";
import {
  extensionForType,
  formatSize,
  IMAGE_SIZE_LIMIT,
  imageDescription,
  storePastedImage,
  type Picture,
  type StoreResult,
} from "./imageStore";

/**
 * A picture the shell handed over, as the store takes it. Without its bytes the
 * store refuses it by its type or size before it would read them.
 */
export function pictureOf(
  picture: OutsidePicture,
  name = `pasted.${extensionForType(picture.mime) ?? "bin"}`,
): Picture & { name: string } {
  if (picture.bytes)
    return new File([Uint8Array.from(picture.bytes)], name, {
      type: picture.mime,
    });
  return {
    name,
    size: picture.size,
    type: picture.mime,
    arrayBuffer: () => Promise.reject(new Error(`${name} was not handed over`)),
  };
}

/**
 * Stores each picture and puts it in the note, where the selection was when they
 * came (a placeholder shows the place meanwhile, `place` when the caller set one
 * up already). The selection, when it is still there, is replaced.
 */
export async function insertImages(
  view: EditorView,
  files: Picture[],
  place: PicturePlace = placeForPictures(view),
): Promise<void> {
  try {
    const type = view.state.schema.nodes.image;
    if (!type) {
      showError(translate("PASTE_IMAGE_ERROR_WRITE_FAILED"));
      return;
    }
    for (const file of files) {
      const stored = await storePastedImage(file);
      if (!stored.ok) {
        showStoreError(stored, file);
        continue;
      }
      const alt = await imageDescription(
        stored.relPath,
        notePathOf(view.state),
      );
      if (view.isDestroyed) return;
      const node = type.create({ src: stored.relPath, alt, title: "" });
      const at = place.pos();
      const { state } = view;
      const tr =
        at === null || state.selection.from === at
          ? state.tr.replaceSelectionWith(node)
          : state.tr.insert(at, node);
      view.dispatch(tr.scrollIntoView());
    }
  } finally {
    place.remove();
  }
}

function showStoreError(
  stored: Exclude<StoreResult, { ok: true }>,
  file: Picture,
): void {
  if (stored.kind === "no-vault")
    showError(translate("PASTE_IMAGE_ERROR_NO_VAULT"));
  else if (stored.kind === "too-large")
    showError(
      translate("PASTE_IMAGE_ERROR_TOO_LARGE", {
        limit: formatSize(IMAGE_SIZE_LIMIT),
        size: formatSize(file.size),
      }),
    );
  else if (stored.kind === "unsupported-type")
    showError(translate("PASTE_IMAGE_ERROR_UNSUPPORTED"));
  else {
    console.error("[images] storing failed:", stored.message);
    showError(translate("PASTE_IMAGE_ERROR_WRITE_FAILED"));
  }
}

/** Puts the caret where the pointer let go, so that what the drop brings goes in there. */
export function selectDropPoint(view: EditorView, event: MouseEvent): void {
  const at = view.posAtCoords({ left: event.clientX, top: event.clientY });
  if (!at) return;
  view.dispatch(
    view.state.tr.setSelection(
      TextSelection.near(view.state.doc.resolve(at.pos)),
    ),
  );
}
