// What renames, moves and deletes of vault entries do to the open tabs, the
// favourites and the waiting saves. Each runs the file operation itself with
// the saves below the touched paths written first and held meanwhile, so an
// edit typed during the operation lands under the path that exists afterwards.

import { useAppStore } from "../state/store";
import { baseName, isInSubtree, relocatedPath } from "./paths";
import { saveQueue } from "./saves";

export interface Move {
  from: string;
  to: string;
}

/** Tabs and favourites at or below `from` take the same place below `to`. */
export function followMove(from: string, to: string): void {
  const store = useAppStore.getState();
  for (const tab of store.tabs) {
    const target = relocatedPath(tab.file_path, from, to);
    if (target !== null && target !== tab.file_path) {
      useAppStore.getState().renameTab(tab.file_path, target, baseName(target));
    }
  }
  let changed = false;
  const favourites = store.favourites.map((f) => {
    const target = relocatedPath(f.file_path, from, to);
    if (target === null || target === f.file_path) return f;
    changed = true;
    return { ...f, file_path: target, file_name: baseName(target) };
  });
  if (changed) store.setFavourites(favourites);
}

/** Closes every tab at or below `path`. */
export function closeTabsUnder(path: string): void {
  for (const tab of useAppStore.getState().tabs) {
    if (isInSubtree(tab.file_path, path))
      useAppStore.getState().closeTab(tab.file_path);
  }
}

/**
 * Runs a rename or move (`operation` answers whether it succeeded). On
 * success the waiting saves, tabs and favourites follow every move; on
 * failure nothing moves. Answers the operation's result.
 */
export async function moveWithTabs(
  moves: Move[],
  operation: () => Promise<boolean>,
): Promise<boolean> {
  const ok = await saveQueue.whileChanging(
    moves.map((m) => m.from),
    operation,
    (path) => {
      for (const m of moves) {
        const target = relocatedPath(path, m.from, m.to);
        if (target !== null) return target;
      }
      return path;
    },
  );
  if (ok) for (const m of moves) followMove(m.from, m.to);
  return ok;
}

/** Runs a delete; on success the tabs at or below the path close and their waiting saves are dropped. */
export async function deleteWithTabs(
  path: string,
  operation: () => Promise<boolean>,
): Promise<boolean> {
  const ok = await saveQueue.whileChanging([path], operation, () => null);
  if (ok) closeTabsUnder(path);
  return ok;
}
