// Drops onto the editor: picture files, a picture dragged from a web page (fetched
// through the back-end), and files dragged from a file manager, whose addresses the
// web view keeps from the page and the shell hands over. What is dropped goes in at
// the drop point; nothing else of the drop lands in the note.

import type { EditorView } from "@milkdown/prose/view";
import { translate } from "../../i18n";
import { commands, isDesktop } from "../../platform/ipc";
import { drop as shellDrop } from "../../platform/plugins";
import { showError } from "../../ui/toasts";
import { extensionForType, type Picture } from "./imageStore";
import { insertImages, pictureOf, selectDropPoint } from "./insert";

const HTTP = /^https?:\/\//i;
const EDITOR = '.milkdown, .ProseMirror, [contenteditable="true"]';

/** The address of a remote picture carried by dropped data, or null. */
export function remoteImageAddress(
  data: Pick<DataTransfer, "getData">,
): string | null {
  const html = data.getData("text/html");
  if (html) {
    const src =
      new DOMParser()
        .parseFromString(html, "text/html")
        .querySelector("img")
        ?.getAttribute("src") ?? "";
    if (HTTP.test(src)) return src;
  }
  const uris = data.getData("text/uri-list") || data.getData("text/x-moz-url");
  const line = uris
    .split(/\r?\n/)
    .map((l) => l.trim())
    .find((l) => l !== "" && !l.startsWith("#") && HTTP.test(l));
  if (line) {
    try {
      const url = new URL(line);
      const inner = url.searchParams.get("imgurl");
      if (
        /(^|\.)google\.[a-z.]+$/i.test(url.hostname) &&
        url.pathname === "/imgres" &&
        inner &&
        HTTP.test(inner)
      )
        return inner;
    } catch {
      // Not an address after all: taken as it stands.
    }
    return line;
  }
  const text = data.getData("text/plain").trim();
  return HTTP.test(text) && !/\s/.test(text) ? text : null;
}

async function fetchRemoteImage(url: string): Promise<File | null> {
  try {
    const result = await commands.fetchImageBytes(url);
    const ext = result ? extensionForType(result.mime ?? "") : undefined;
    if (!result || !ext) return null;
    return new File([Uint8Array.from(result.bytes)], `dropped.${ext}`, {
      type: result.mime,
    });
  } catch {
    return null;
  }
}

type Named = Picture & { name: string };

// Pictures are stored and inserted in order; any other file is refused by name.
async function insertDropped(view: EditorView, files: Named[]): Promise<void> {
  const pictures: Picture[] = [];
  for (const file of files) {
    if (file.type.toLowerCase().startsWith("image/")) pictures.push(file);
    else showError(translate("DROP_FILE_NOT_PICTURE", { name: file.name }));
  }
  await insertImages(view, pictures);
}

async function insertOutsideFiles(view: EditorView): Promise<void> {
  let files;
  try {
    files = await shellDrop.takeFiles();
  } catch (err) {
    console.error("[images] the dropped files could not be taken:", err);
    showError(translate("PASTE_IMAGE_ERROR_WRITE_FAILED"));
    return;
  }
  for (const file of files)
    if (file.error)
      console.error("[images] a dropped file could not be read:", file.error);
  await insertDropped(
    view,
    files.map((file) => pictureOf(file, file.name)),
  );
}

// Set while a drag that started in this page is under way: only the others come
// from outside. Cleared by the drop as well, since a drag whose source element
// went away meanwhile ends without a "dragend" that reaches the window.
let draggingInPage = false;

/**
 * Files dragged in from another program. The web view shows such a drag with a
 * "text/uri-list" whose addresses it keeps from the page (browsers show "Files").
 */
function fromOutside(data: DataTransfer): boolean {
  return (
    !draggingInPage &&
    (data.types.includes("Files") || data.types.includes("text/uri-list"))
  );
}

/** Takes a drop over: files, or else a picture address. False when the drop is not ours. */
export function handleImageDrop(view: EditorView, event: DragEvent): boolean {
  const data = event.dataTransfer;
  if (!data) return false;
  const files = Array.from(data.files);
  const remote = files.length === 0 ? remoteImageAddress(data) : null;
  const outside =
    files.length === 0 &&
    !remote &&
    isDesktop &&
    fromOutside(data) &&
    data.getData("text/uri-list") === "";
  if (files.length === 0 && !remote && !outside) return false;
  event.preventDefault();
  event.stopImmediatePropagation();
  selectDropPoint(view, event);
  if (files.length > 0) {
    void insertDropped(view, files);
  } else if (remote) {
    void fetchRemoteImage(remote).then((file) => {
      if (file) return insertImages(view, [file]);
      showError(translate("PASTE_IMAGE_ERROR_WRITE_FAILED"));
    });
  } else {
    void insertOutsideFiles(view);
  }
  return true;
}

let windowListeners = false;

/**
 * Once per page: drops inside an editor go to `editorFor(target)`; files dragged in
 * from outside may land nowhere else (the web view would otherwise open them in
 * place of the app).
 */
export function installWindowDrop(
  editorFor: (target: EventTarget | null) => EditorView | null,
): void {
  if (windowListeners) return;
  windowListeners = true;
  window.addEventListener("dragstart", () => (draggingInPage = true), true);
  window.addEventListener("dragend", () => (draggingInPage = false), true);
  window.addEventListener(
    "dragover",
    (event) => {
      if (!event.dataTransfer || !fromOutside(event.dataTransfer)) return;
      const target = event.target as Element | null;
      const inEditor = !!target?.closest?.(EDITOR);
      event.preventDefault();
      event.dataTransfer.dropEffect = inEditor ? "copy" : "none";
    },
    true,
  );
  window.addEventListener(
    "drop",
    (event) => {
      const target = event.target as Element | null;
      if (!target?.closest?.(EDITOR)) {
        if (event.dataTransfer && fromOutside(event.dataTransfer))
          event.preventDefault();
      } else {
        const view = editorFor(target);
        if (view) handleImageDrop(view, event);
      }
    },
    true,
  );
  // After every other listener has seen the drop.
  window.addEventListener("drop", () => (draggingInPage = false));
}
