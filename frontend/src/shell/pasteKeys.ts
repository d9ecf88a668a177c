// Ctrl+V and Shift+Insert in the desktop window. The web view would read the
// clipboard itself there, waiting on the program that holds it with the page
// stopped meanwhile: one that never answers stops the page for half a minute per
// type it asks for. So the page takes these keys, asks the shell, which waits for
// the clipboard without stopping anything, and hands what it got to the focused
// field as the paste event a browser makes.

import { translate } from "../i18n";
import { clipboard, type ClipboardPaste } from "../platform/plugins";
import type { Command } from "../ui/commands";
import { showError } from "../ui/toasts";
import { pictureOf } from "../editor/images/insert";
import { askClipboardOnce } from "../editor/images/pasteImage";
import { formatSize, IMAGE_SIZE_LIMIT } from "../editor/images/imageStore";

function isTextField(
  el: Element,
): el is HTMLInputElement | HTMLTextAreaElement {
  return el instanceof HTMLTextAreaElement || el instanceof HTMLInputElement;
}

const isEditable = (el: Element | null): el is HTMLElement =>
  el !== null && ((el as HTMLElement).isContentEditable || isTextField(el));

/** Gives `target` what the clipboard held, as a paste: its own handler first, else the text typed in. */
function deliver(target: HTMLElement, paste: ClipboardPaste): void {
  const data = new DataTransfer();
  const picture = paste.picture;
  if (picture?.bytes) data.items.add(pictureOf(picture) as File);
  else if (picture)
    // Not handed over: a type the vault does not store, or more than it takes.
    showError(
      picture.size > IMAGE_SIZE_LIMIT
        ? translate("PASTE_IMAGE_ERROR_TOO_LARGE", {
            limit: formatSize(IMAGE_SIZE_LIMIT),
            size: formatSize(picture.size),
          })
        : translate("PASTE_IMAGE_ERROR_UNSUPPORTED"),
    );
  if (paste.text !== undefined) data.setData("text/plain", paste.text);
  if (paste.html !== undefined) data.setData("text/html", paste.html);
  if (data.types.length === 0 && data.files.length === 0) return;
  const event = new ClipboardEvent("paste", {
    clipboardData: data,
    bubbles: true,
    cancelable: true,
  });
  if (!target.dispatchEvent(event) || paste.text === undefined) return;
  document.execCommand("insertText", false, paste.text);
}

async function pasteInto(target: HTMLElement): Promise<void> {
  let paste: ClipboardPaste | null;
  try {
    paste = await askClipboardOnce(clipboard.readPaste, (p) => !!p.timedOut);
  } catch (err) {
    console.error("[paste] reading the clipboard failed:", err);
    return;
  }
  // The answer goes where the paste was asked, unless the focus has moved on.
  if (paste && document.activeElement === target) deliver(target, paste);
}

/**
 * Ctrl+V and Shift+Insert in a field or an editor: the clipboard as the shell
 * reads it. Elsewhere, or when the key was handled already, the key goes on.
 */
export const pasteCommand: Command = {
  id: "paste",
  keys: ["cmd+v", "shift+insert"],
  early: true,
  run(trigger) {
    const target = document.activeElement;
    if (trigger.via !== "key" || trigger.event.defaultPrevented) return false;
    if (!isEditable(target)) return false;
    void pasteInto(target);
  },
};
