// What renames, moves and deletes of vault entries do to the open tabs, the
// favourites and the waiting saves. Each runs the file operation itself with
// the saves below the touched paths written first and held meanwhile, so an
// edit typed during the operation lands under the path that exists afterwards.

import { announceVaultChanges } from "../bridge/diskChanges";
import { useAppStore } from "../state/store";
import { followRenamedEditor } from "../editor/keptEditors";
import { baseName, folderOf, isInSubtree, relocatedPath } from "./paths";
import { saveQueue } from "./saves";

export interface Move {
  from: string;
  to: string;
}

/** The entries of `list` at or below `from` moved to the same place below `to`; the same list when none is. */
function relocated<T extends { file_path: string; file_name: string }>(
  list: T[],
  from: string,
  to: string,
): T[] {
  let changed = false;
  const moved = list.map((e) => {
    const target = relocatedPath(e.file_path, from, to);
    if (target === null || target === e.file_path) return e;
    changed = true;
    return { ...e, file_path: target, file_name: baseName(target) };
  });
  return changed ? moved : list;
}

/** The favourites and the recent files at or below `from` take the same place below `to`. */
export function followMoveInLists(from: string, to: string): void {
  const store = useAppStore.getState();
  const favourites = relocated(store.favourites, from, to);
  if (favourites !== store.favourites) store.setFavourites(favourites);
  const recent = relocated(store.recentList, from, to);
  if (recent !== store.recentList) store.setRecentList(recent);
}

/** The favourites and the recent files at or below `path` are taken off both lists. */
export function dropFromLists(path: string): void {
  const store = useAppStore.getState();
  const kept = <T extends { file_path: string }>(list: T[]) =>
    list.some((e) => isInSubtree(e.file_path, path))
      ? list.filter((e) => !isInSubtree(e.file_path, path))
      : list;
  const favourites = kept(store.favourites);
  if (favourites !== store.favourites) store.setFavourites(favourites);
  const recent = kept(store.recentList);
  if (recent !== store.recentList) store.setRecentList(recent);
}

/** Tabs, favourites and recent files at or below `from` take the same place below `to`. */
export function followMove(from: string, to: string): void {
  const store = useAppStore.getState();
  for (const tab of store.tabs) {
    const target = relocatedPath(tab.file_path, from, to);
    if (target !== null && target !== tab.file_path) {
      // Renamed in its folder, the note keeps its editor (its pictures are
      // found from the same folder): the caret stays where the person left it.
      if (folderOf(tab.file_path) === folderOf(target))
        followRenamedEditor(tab.file_path, target);
      useAppStore.getState().renameTab(tab.file_path, target, baseName(target));
    }
  }
  followMoveInLists(from, to);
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

/**
 * Runs a move of the whole vault into another store (the database, or back to
 * plain files): every waiting save is written first and every edit made while
 * it runs waits, then goes to the store in use afterwards, so no key typed
 * meanwhile is lost. Afterwards everything is read afresh from that store.
 * Answers the operation's result; a failure rejects, and the edits then go to
 * the store that stayed.
 */
export async function moveVaultStore<T>(
  vault: string,
  operation: () => Promise<T>,
): Promise<T> {
  let result: T | undefined;
  await saveQueue.whileChanging(
    [vault],
    async () => {
      result = await operation();
      return true;
    },
    (path) => path,
  );
  announceVaultChanges("all");
  return result as T;
}
