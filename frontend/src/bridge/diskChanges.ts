// What the page hears of changes made to the vault outside it: the batches of
// the desktop shell's watcher of a folder vault ("vault:changed"), and "all"
// when the whole store behind the vault was replaced (the move into the
// database and back). The caches forget what changed before any listener runs,
// so that every listener reads the disk afresh.

import { listen } from "../platform/ipc";
import type { VaultChange } from "../platform/types";
import { dirCache, fileCache } from "./state";
import { parentFolderOf } from "./vault";

/** A batch of changes in the order they were seen, or "all". */
export type VaultChanges = readonly VaultChange[] | "all";

type Listener = (changes: VaultChanges) => void;

const listeners = new Set<Listener>();

/** Calls `listener` for every batch from now on; returns the end of that. */
export function onVaultChanges(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function forget(changes: VaultChanges): void {
  // A folder renamed or removed takes whatever lies below it: rare enough to
  // start both caches afresh.
  if (changes === "all" || changes.some((c) => c.isDir && c.kind !== "add")) {
    fileCache.clear();
    dirCache.clear();
    return;
  }
  for (const c of changes) {
    for (const path of c.from === undefined ? [c.path] : [c.path, c.from]) {
      fileCache.forget(path);
      dirCache.forget(parentFolderOf(path));
    }
  }
}

/** Tells every listener of `changes`, the caches first. */
export function announceVaultChanges(changes: VaultChanges): void {
  forget(changes);
  for (const listener of [...listeners]) {
    try {
      listener(changes);
    } catch (err) {
      console.error("vault change listener failed:", err);
    }
  }
}

/** Takes the watcher's batches; resolves to the end of that. */
export function listenForVaultChanges(): Promise<() => void> {
  return listen("vault:changed", ({ changes }) =>
    announceVaultChanges(changes),
  );
}
