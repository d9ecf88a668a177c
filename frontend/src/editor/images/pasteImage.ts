// Pictures pasted into or dropped onto the editor are stored in the vault and
// inserted as image nodes; pictures dragged from a web page are fetched through
// the back-end first.

import { $prose } from "@milkdown/utils";
import { Plugin, PluginKey } from "@milkdown/prose/state";
import type { EditorView } from "@milkdown/prose/view";
import { translate } from "../../i18n";
import { commands } from "../../platform/ipc";
import { showError } from "../../ui/toasts";
import { extensionForType, formatSize, IMAGE_SIZE_LIMIT, imageDescription, storePastedImage } from "./imageStore";
import { ImageView } from "./imageView";

const isImage = (f: File) => f.type.toLowerCase().startsWith("image/");
const HTTP = /^https?:\/\//i;

/** The address of a remote picture carried by dropped data, or null. */
export function remoteImageAddress(data: Pick<DataTransfer, "getData">): string | null {
  const html = data.getData("text/html");
  if (html) {
    const src = new DOMParser().parseFromString(html, "text/html").querySelector("img")?.getAttribute("src") ?? "";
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
      if (/(^|\.)google\.[a-z.]+$/i.test(url.hostname) && url.pathname === "/imgres" && inner && HTTP.test(inner)) return inner;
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
    return new File([Uint8Array.from(result.bytes)], `dropped.${ext}`, { type: result.mime });
  } catch {
    return null;
  }
}

export async function insertImages(view: EditorView, files: File[]): Promise<void> {
  const type = view.state.schema.nodes.image;
  if (!type) {
    showError(translate("PASTE_IMAGE_ERROR_WRITE_FAILED"));
    return;
  }
  for (const file of files) {
    const stored = await storePastedImage(file);
    if (!stored.ok) {
      if (stored.kind === "no-vault") showError(translate("PASTE_IMAGE_ERROR_NO_VAULT"));
      else if (stored.kind === "too-large")
        showError(translate("PASTE_IMAGE_ERROR_TOO_LARGE", { limit: formatSize(IMAGE_SIZE_LIMIT), size: formatSize(file.size) }));
      else if (stored.kind === "unsupported-type") showError(translate("PASTE_IMAGE_ERROR_UNSUPPORTED"));
      else showError(translate("PASTE_IMAGE_ERROR_WRITE_FAILED"));
      continue;
    }
    const alt = await imageDescription(stored.relPath);
    if (view.isDestroyed) return;
    const node = type.create({ src: stored.relPath, alt, title: "" });
    view.dispatch(view.state.tr.replaceSelectionWith(node).scrollIntoView());
  }
}

/** Takes a drop over: image files, or else a picture address. False when the drop is not ours. */
export function handleImageDrop(view: EditorView, event: DragEvent): boolean {
  const data = event.dataTransfer;
  if (!data) return false;
  const files = Array.from(data.files).filter(isImage);
  const remote = files.length === 0 ? remoteImageAddress(data) : null;
  if (files.length === 0 && !remote) return false;
  event.preventDefault();
  event.stopImmediatePropagation();
  if (files.length > 0) {
    void insertImages(view, files);
  } else if (remote) {
    void fetchRemoteImage(remote).then((file) => {
      if (file) return insertImages(view, [file]);
      showError(translate("PASTE_IMAGE_ERROR_WRITE_FAILED"));
    });
  }
  return true;
}

const views = new Set<EditorView>();
let lastView: EditorView | null = null;

/** The editor under a drop: the one whose element holds the target, else the last one made. */
function editorFor(target: EventTarget | null): EditorView | null {
  for (const v of views) if (target instanceof Node && v.dom.contains(target)) return v;
  return lastView;
}

let windowListener = false;
function installWindowDrop() {
  if (windowListener) return;
  windowListener = true;
  window.addEventListener(
    "drop",
    (event) => {
      const target = event.target as Element | null;
      if (!target?.closest?.('.milkdown, .ProseMirror, [contenteditable="true"]')) return;
      const view = editorFor(target);
      if (view) handleImageDrop(view, event);
    },
    true,
  );
}

export const pasteImagePlugin = $prose(
  () =>
    new Plugin({
      key: new PluginKey("quillory-paste-image"),
      view: (view) => {
        installWindowDrop();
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
        nodeViews: { image: (node, view, getPos) => new ImageView(node, view, getPos) },
        handlePaste: (view, event) => {
          const files = Array.from(event.clipboardData?.files ?? []).filter(isImage);
          if (files.length === 0) return false;
          event.preventDefault();
          void insertImages(view, files);
          return true;
        },
        handleDrop: (view, event) => handleImageDrop(view, event as DragEvent),
      },
    }),
);
