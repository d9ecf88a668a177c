// Moving a note's picture into another folder and rewriting its reference: a
// file move in a folder vault, a promotion of the blob to a file in a database
// vault.

import { forgetDirectory, forgetFile } from "../../bridge/commands";
import { getCurrentVault } from "../../bridge/vault";
import { showAlert, showConfirm } from "../../dialogs/confirm";
import { translate } from "../../i18n";
import { commands, ipcError } from "../../platform/ipc";
import { showError } from "../../ui/toasts";
import { useAppStore } from "../../state/store";
import { imageBlobHash, referencedElsewhere } from "./imageStore";

const REMOTE = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;

export function isLocalReference(src: string): boolean {
  return (
    src !== "" &&
    !REMOTE.test(src) &&
    !src.startsWith("data:") &&
    !src.startsWith("//")
  );
}

const tidy = (p: string) => p.replace(/\\/g, "/").replace(/\/{2,}/g, "/");

/** Normalises an absolute path: keeps its root ("/" or "X:/"), drops "." and empty segments, resolves "..". */
export function normalisePath(path: string): string {
  const root =
    /^[A-Za-z]:\//.exec(path)?.[0] ?? (path.startsWith("/") ? "/" : "");
  const out: string[] = [];
  for (const seg of path.slice(root.length).split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") out.pop();
    else out.push(seg);
  }
  return root + out.join("/");
}

/** The image's absolute path from its reference, seen from the note's folder. */
export function imagePathOf(
  src: string,
  noteDir: string,
  vault: string,
): string {
  const ref = tidy(src).replace(/^\.\//, "");
  let joined: string;
  if (ref.startsWith("/")) joined = `${vault.replace(/[\\/]+$/, "")}${ref}`;
  else if (/^[A-Za-z]:\//.test(ref)) joined = ref;
  else {
    let decoded = ref;
    try {
      decoded = decodeURIComponent(ref);
    } catch {
      decoded = ref;
    }
    joined = `${noteDir}/${decoded}`;
  }
  return normalisePath(tidy(joined));
}

/** The reference to `target` from the folder `fromDir`. */
export function relativeReference(fromDir: string, target: string): string {
  const driveOf = (p: string) => /^([A-Za-z]):\//.exec(p)?.[1].toLowerCase();
  const a = driveOf(fromDir);
  const b = driveOf(target);
  if (a && b && a !== b) return target;
  const from = fromDir.split("/").filter(Boolean);
  const to = target.split("/").filter(Boolean);
  let common = 0;
  while (
    common < from.length &&
    common < to.length &&
    from[common] === to[common]
  )
    common += 1;
  const parts = [...from.slice(common).map(() => ".."), ...to.slice(common)];
  return parts.length ? parts.join("/") : ".";
}

const parentOf = (p: string) =>
  p.slice(0, Math.max(p.lastIndexOf("/"), 0)).replace(/\/+$/, "");

export interface MoveContext {
  src: string;
  /** The note the picture is in. */
  notePath: string | null;
  /** Sets the node's reference when it is still an image; answers whether it did. */
  setSrc(newSrc: string): void;
  focusEditor(): void;
}

const alert = (message: string) =>
  showAlert({ title: translate("IMAGE_TOOLBAR_DIALOG_TITLE"), message });

const STILL_USED_FALLBACK =
  "Another note still shows this image, so it stays where it is.";

/** Moves the image into `destination` (the note's folder when null, after asking otherwise). */
export async function moveImage(
  ctx: MoveContext,
  destination: string,
): Promise<void> {
  const { src } = ctx;
  if (!isLocalReference(src)) {
    await alert(
      translate("IMAGE_TOOLBAR_NON_LOCAL_SRC", {
        src: src || translate("IMAGE_TOOLBAR_EMPTY_SRC"),
      }),
    );
    return;
  }
  const note = ctx.notePath;
  if (!note) {
    await alert(translate("IMAGE_TOOLBAR_NO_ACTIVE_NOTE"));
    return;
  }
  const noteDir = parentOf(tidy(note));
  if (noteDir === "") {
    await alert(translate("IMAGE_TOOLBAR_NO_NOTE_DIR"));
    return;
  }
  const vault = getCurrentVault();
  const imagePath = imagePathOf(src, noteDir, vault);
  const dest = tidy(destination).replace(/\/+$/, "");
  if (parentOf(imagePath) === dest) {
    await alert(translate("IMAGE_TOOLBAR_ALREADY_IN_FOLDER", { dir: dest }));
    return;
  }
  // Moving the file would break the other notes that show it.
  if (await referencedElsewhere(src, note).catch(() => false)) {
    await alert(
      translate("IMAGE_TOOLBAR_STILL_REFERENCED") || STILL_USED_FALLBACK,
    );
    return;
  }
  const target = `${dest}/${imagePath.split("/").pop()}`;
  const newSrc = relativeReference(noteDir, target);
  const ok = await showConfirm({
    title: translate("IMAGE_TOOLBAR_CONFIRM_TITLE"),
    message: translate("IMAGE_TOOLBAR_CONFIRM_MOVE_BODY", {
      from: imagePath,
      to: target,
      newSrc,
    }),
  });
  if (!ok) {
    ctx.focusEditor();
    return;
  }
  try {
    if (useAppStore.getState().storageBackend === "filesystem") {
      await commands.moveFiles([imagePath], dest);
      forgetDirectory(parentOf(imagePath));
      forgetDirectory(dest);
      forgetFile(imagePath);
    } else {
      const hash = imageBlobHash(src.replace(/^\/+/, ""));
      if (!hash) {
        await alert(translate("IMAGE_TOOLBAR_NON_LOCAL_SRC", { src }));
        return;
      }
      await commands.promoteImageToFileEntry(hash, target);
    }
  } catch (err) {
    showError(
      translate("IMAGE_TOOLBAR_MOVE_FAILED", { error: ipcError(err).message }),
    );
    return;
  }
  useAppStore.getState().setRefreshFolder(true);
  ctx.setSrc(newSrc);
  ctx.focusEditor();
}
