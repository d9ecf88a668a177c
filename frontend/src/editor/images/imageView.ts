// How an image node is drawn: the picture with its caption, a toolbar with
// preview, move and delete, and a handle that sets the display width. Pictures
// on the web are not loaded until the user asks: a click fetches them through the
// back-end and shows the bytes from memory.

import type { Node as PmNode } from "@milkdown/prose/model";
import type { EditorView, NodeView } from "@milkdown/prose/view";
import { showConfirm } from "../../dialogs/confirm";
import { showFolderPicker } from "../../dialogs/FolderPicker";
import { translate } from "../../i18n";
import { commands } from "../../platform/ipc";
import { showError } from "../../ui/toasts";
import {
  deleteImageFile,
  extensionForType,
  imageDisplayUrl,
  imageFilePath,
  referencedElsewhere,
} from "./imageStore";
import { notePathOf } from "../notePath";
import { moveImage } from "./moveImage";
import { showImagePreview } from "./preview";

export const MIN_WIDTH = 80;
const REMOTE = /^(?:https?:)?\/\//i;

export function isRemoteImage(src: string): boolean {
  return REMOTE.test(src.trim());
}

const ICONS = {
  eye: '<path d="M1 12s4-7 11-7 11 7 11 7-4 7-11 7S1 12 1 12z"/><circle cx="12" cy="12" r="3"/>',
  move: '<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/><path d="M10 13h6M13 10l3 3-3 3"/>',
  bin: '<path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3"/>',
};

function iconButton(
  cls: string,
  title: string,
  icon: string,
): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = cls;
  b.title = title;
  b.setAttribute("aria-label", title);
  b.innerHTML = `<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${icon}</svg>`;
  return b;
}

/** The editor's content width: its client width without horizontal padding, at least the minimum. */
function contentWidth(view: EditorView): number {
  const style = getComputedStyle(view.dom);
  const width =
    view.dom.clientWidth -
    parseFloat(style.paddingLeft) -
    parseFloat(style.paddingRight);
  return Math.max(MIN_WIDTH, Math.floor(width));
}

export function clampWidth(width: number, max: number): number {
  return Math.min(
    Math.max(Math.round(width), MIN_WIDTH),
    Math.max(max, MIN_WIDTH),
  );
}

export class ImageView implements NodeView {
  readonly dom = document.createElement("span");
  private readonly img = document.createElement("img");
  private readonly caption = document.createElement("span");
  private readonly toolbar = document.createElement("span");
  private readonly popup = document.createElement("span");
  private readonly handle = document.createElement("span");
  private remote: HTMLSpanElement | null = null;
  private blobUrl: string | null = null;
  private selected = false;
  private closePopup: ((e: MouseEvent) => void) | null = null;

  constructor(
    private node: PmNode,
    private readonly view: EditorView,
    private readonly getPos: () => number | undefined,
  ) {
    this.dom.className = "quillory-image";
    this.caption.className = "quillory-image__caption";
    this.caption.contentEditable = "false";
    this.toolbar.className = "quillory-image__toolbar";
    this.toolbar.contentEditable = "false";
    this.popup.className = "quillory-image__move-popup";
    this.popup.contentEditable = "false";
    this.handle.className = "quillory-image__resize-handle";
    this.handle.contentEditable = "false";
    this.img.style.cursor = "zoom-in";

    const preview = iconButton(
      "quillory-image__preview-btn",
      translate("PASTE_IMAGE_PREVIEW_TITLE"),
      ICONS.eye,
    );
    const move = iconButton(
      "quillory-image__move-btn",
      translate("IMAGE_TOOLBAR_MOVE_TITLE"),
      ICONS.move,
    );
    const remove = iconButton(
      "quillory-image__delete-btn",
      translate("PASTE_IMAGE_DELETE_TITLE"),
      ICONS.bin,
    );
    this.toolbar.append(preview, move, remove);
    this.popup.append(
      this.menuEntry(
        "IMAGE_TOOLBAR_MOVE_TO_NOTE_LABEL",
        "IMAGE_TOOLBAR_MOVE_TO_NOTE_TITLE",
        () => this.moveToNoteFolder(),
      ),
      this.menuEntry(
        "IMAGE_TOOLBAR_MOVE_TO_LABEL",
        "IMAGE_TOOLBAR_MOVE_TO_TITLE",
        () => void this.moveToPicked(),
      ),
    );
    this.dom.append(
      this.img,
      this.caption,
      this.toolbar,
      this.popup,
      this.handle,
    );
    this.hideChrome();

    this.dom.addEventListener("mouseenter", () => {
      this.handle.style.display = this.editable() ? "" : "none";
      if (this.editable()) this.toolbar.style.display = "";
    });
    this.dom.addEventListener("mouseleave", () => {
      this.handle.style.display = "none";
      if (!this.selected) {
        this.toolbar.style.display = "none";
        this.setPopup(false);
      }
    });
    preview.addEventListener("click", () => this.preview());
    this.img.addEventListener("click", () => this.preview());
    move.addEventListener("click", () =>
      this.setPopup(this.popup.style.display === "none"),
    );
    remove.addEventListener("click", () => void this.delete());
    this.handle.addEventListener("pointerdown", (e) => this.startResize(e));
    this.handle.addEventListener("dblclick", () => this.setWidth(null));
    this.render();
  }

  private editable() {
    return this.view.editable;
  }

  private menuEntry(
    labelKey: string,
    titleKey: string,
    run: () => void,
  ): HTMLButtonElement {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "quillory-image__move-entry";
    b.textContent = translate(labelKey);
    b.title = translate(titleKey);
    b.addEventListener("click", () => {
      this.setPopup(false);
      run();
    });
    return b;
  }

  private hideChrome() {
    this.toolbar.style.display = "none";
    this.popup.style.display = "none";
    this.handle.style.display = "none";
  }

  private render() {
    const { src, alt, title, width } = this.node.attrs as {
      src: string;
      alt: string;
      title: string;
      width: number | null;
    };
    this.img.dataset.src = src;
    this.img.alt = alt;
    if (title) this.img.title = title;
    else this.img.removeAttribute("title");
    this.img.style.width = width ? `${width}px` : "";
    this.caption.textContent = alt;
    this.caption.style.display = alt ? "" : "none";
    if (isRemoteImage(src) && !this.blobUrl) this.showRemotePlaceholder(src);
    else if (!isRemoteImage(src)) {
      this.dropRemote();
      this.img.src = imageDisplayUrl(src, this.notePath());
      this.img.style.display = "";
    }
  }

  private showRemotePlaceholder(src: string) {
    this.img.removeAttribute("src");
    this.img.style.display = "none";
    if (this.remote) return;
    const box = document.createElement("span");
    box.className = "quillory-image__remote";
    box.contentEditable = "false";
    const address = document.createElement("span");
    address.className = "quillory-image__remote-url";
    address.textContent = src;
    const load = document.createElement("button");
    load.type = "button";
    load.className = "quillory-image__load-btn";
    load.textContent = translate("IMAGE_LOAD_REMOTE") || "Load image";
    load.addEventListener("click", () => void this.loadRemote(src, load));
    box.append(load, address);
    this.dom.insertBefore(box, this.caption);
    this.remote = box;
  }

  private async loadRemote(src: string, button: HTMLButtonElement) {
    button.disabled = true;
    try {
      const fetched = await commands.fetchImageBytes(
        src.startsWith("//") ? `https:${src}` : src,
      );
      if (!fetched || !extensionForType(fetched.mime ?? ""))
        throw new Error("not a picture");
      this.blobUrl = URL.createObjectURL(
        new Blob([Uint8Array.from(fetched.bytes)], { type: fetched.mime }),
      );
      this.dropRemote();
      this.img.src = this.blobUrl;
      this.img.style.display = "";
    } catch (err) {
      console.error("[images] loading a remote picture failed:", err);
      button.disabled = false;
      showError(translate("TEXT_IMAGE_LOAD_FAILED", { name: src }));
    }
  }

  private dropRemote() {
    this.remote?.remove();
    this.remote = null;
  }

  private preview() {
    const { src, alt } = this.node.attrs as { src: string; alt: string };
    if (!src) return;
    const filePath = imageFilePath(src, this.notePath()) ?? undefined;
    showImagePreview({
      src: this.blobUrl ?? imageDisplayUrl(src, this.notePath()),
      filePath,
      initialAlt: alt,
      onAltChange: (next) =>
        this.updateAttrs((attrs) =>
          attrs.alt === next ? null : { ...attrs, alt: next },
        ),
    });
  }

  /** Changes the node's attributes when the node at this view's place is still an image. */
  private updateAttrs(
    change: (attrs: Record<string, unknown>) => Record<string, unknown> | null,
  ): boolean {
    const pos = this.getPos();
    if (pos === undefined) return false;
    const node = this.view.state.doc.nodeAt(pos);
    if (!node || node.type.name !== "image") return false;
    const next = change(node.attrs);
    if (next)
      this.view.dispatch(
        this.view.state.tr.setNodeMarkup(pos, undefined, next),
      );
    return true;
  }

  /** The note this picture is in: its relative reference is seen from the note's folder. */
  private notePath(): string | null {
    return notePathOf(this.view.state);
  }

  private removeNode() {
    const pos = this.getPos();
    if (pos === undefined) return;
    const node = this.view.state.doc.nodeAt(pos);
    if (node?.type.name === "image")
      this.view.dispatch(this.view.state.tr.delete(pos, pos + node.nodeSize));
  }

  private async delete() {
    if (!this.editable()) return;
    const src = String(this.node.attrs.src ?? "");
    const yes = await showConfirm({
      title: translate("PASTE_IMAGE_DELETE_TITLE"),
      message: translate("PASTE_IMAGE_DELETE_CONFIRM"),
      danger: true,
    });
    if (!yes) return;
    // A picture that another note still shows keeps its file; only this note lets go of it.
    const shared = await referencedElsewhere(src, this.notePath()).catch(
      () => true,
    );
    if (!shared && !(await deleteImageFile(src, this.notePath()))) {
      showError(translate("PASTE_IMAGE_ERROR_DELETE_FAILED"));
      return;
    }
    this.removeNode();
  }

  private setPopup(open: boolean) {
    if (!this.editable()) open = false;
    this.popup.style.display = open ? "" : "none";
    if (open && !this.closePopup) {
      this.closePopup = (e) => {
        const t = e.target as Node;
        if (
          this.popup.contains(t) ||
          this.toolbar.querySelector(".quillory-image__move-btn")?.contains(t)
        )
          return;
        this.setPopup(false);
      };
      document.addEventListener("mousedown", this.closePopup, true);
    } else if (!open && this.closePopup) {
      document.removeEventListener("mousedown", this.closePopup, true);
      this.closePopup = null;
    }
  }

  private moveContext() {
    return {
      src: String(this.node.attrs.src ?? ""),
      notePath: this.notePath(),
      setSrc: (newSrc: string) =>
        void this.updateAttrs((attrs) => ({ ...attrs, src: newSrc })),
      focusEditor: () => this.view.focus(),
    };
  }

  private moveToNoteFolder() {
    const dir = (this.notePath() ?? "")
      .replace(/\\/g, "/")
      .replace(/\/[^/]*$/, "");
    void moveImage(this.moveContext(), dir);
  }

  private async moveToPicked() {
    const dir = await showFolderPicker({
      confirmLabel: translate("IMAGE_TOOLBAR_PICK_FOLDER_TITLE"),
    });
    if (!dir) {
      this.view.focus();
      return;
    }
    await moveImage(this.moveContext(), dir);
  }

  private startResize(event: PointerEvent) {
    if (!this.editable()) return;
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = this.img.getBoundingClientRect().width;
    const max = contentWidth(this.view);
    let last = Math.round(startWidth);
    this.handle.setPointerCapture?.(event.pointerId);
    this.dom.classList.add("is-resizing");
    const onMove = (e: PointerEvent) => {
      last = clampWidth(startWidth + e.clientX - startX, max);
      this.img.style.width = `${last}px`;
    };
    const onEnd = () => {
      this.handle.removeEventListener("pointermove", onMove);
      this.handle.removeEventListener("pointerup", onEnd);
      this.handle.removeEventListener("pointercancel", onEnd);
      this.dom.classList.remove("is-resizing");
      if (last !== this.node.attrs.width) this.setWidth(last);
    };
    this.handle.addEventListener("pointermove", onMove);
    this.handle.addEventListener("pointerup", onEnd);
    this.handle.addEventListener("pointercancel", onEnd);
  }

  private setWidth(width: number | null) {
    this.updateAttrs((attrs) =>
      attrs.width === width ? null : { ...attrs, width },
    );
  }

  update(node: PmNode): boolean {
    if (node.type.name !== "image") return false;
    if (node.attrs.src !== this.node.attrs.src && this.blobUrl) {
      URL.revokeObjectURL(this.blobUrl);
      this.blobUrl = null;
    }
    this.node = node;
    this.render();
    return true;
  }

  selectNode() {
    this.selected = true;
    this.dom.classList.add("is-selected");
    if (this.editable()) this.toolbar.style.display = "";
  }

  deselectNode() {
    this.selected = false;
    this.dom.classList.remove("is-selected");
    this.toolbar.style.display = "none";
    this.setPopup(false);
  }

  stopEvent(event: Event): boolean {
    const t = event.target as Node;
    return [this.handle, this.toolbar, this.popup, this.remote].some((el) =>
      el?.contains(t),
    );
  }

  ignoreMutation(): boolean {
    return true;
  }

  destroy() {
    this.setPopup(false);
    if (this.blobUrl) URL.revokeObjectURL(this.blobUrl);
  }
}
