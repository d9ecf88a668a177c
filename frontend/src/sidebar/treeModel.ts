// The sidebar's folder tree as plain data: nodes built from listings, the rows
// a depth-first walk shows, and merges that keep what the user had expanded.
// Every function returns new objects; nodes are never changed in place, so
// React sees each change.

import type { DirListing, FileEntry } from "../platform/types";
import { isInSubtree, normalPath as normPath } from "../tabs/paths";

export interface TreeNode {
  item: FileEntry;
  /** null for a folder not listed yet; [] for a file or an empty folder. */
  children: TreeNode[] | null;
  expanded: boolean;
}

export interface VisibleRow {
  node: TreeNode;
  depth: number;
}

/** True when `path` lies strictly below `folder`. */
export function isUnder(path: string, folder: string): boolean {
  return normPath(path) !== normPath(folder) && isInSubtree(path, folder);
}

/**
 * A path inside `folder`. Renamed and moved entries keep the separator their
 * old path used (`like`), so a vault spelled with "\\" stays that way.
 */
export function childPath(folder: string, name: string, like = ""): string {
  const separator = like.includes("\\") ? "\\" : "/";
  return `${folder.replace(/[\\/]+$/, "")}${separator}${name}`;
}

/** A file's name without a final ".md" or ".txt"; folders keep their full name. */
export function displayName(
  entry: Pick<FileEntry, "file_name" | "is_dir">,
): string {
  return entry.is_dir
    ? entry.file_name
    : entry.file_name.replace(/\.(md|txt)$/i, "");
}

const collator = new Intl.Collator();
const byName = (a: FileEntry, b: FileEntry) =>
  collator.compare(a.file_name, b.file_name);

/** One folder's rows: dot entries dropped, folders first, each group by name. */
export function nodesFromListing(listing: DirListing): TreeNode[] {
  const shown = listing.files.filter((e) => !e.file_name.startsWith("."));
  const folders = shown.filter((e) => e.is_dir).sort(byName);
  const files = shown.filter((e) => !e.is_dir).sort(byName);
  return [
    ...folders.map((item) => ({ item, children: null, expanded: false })),
    ...files.map((item) => ({ item, children: [], expanded: false })),
  ];
}

export function visibleRows(roots: TreeNode[]): VisibleRow[] {
  const rows: VisibleRow[] = [];
  const walk = (nodes: TreeNode[], depth: number) => {
    for (const node of nodes) {
      rows.push({ node, depth });
      if (
        node.item.is_dir &&
        node.expanded &&
        node.children &&
        node.children.length > 0
      )
        walk(node.children, depth + 1);
    }
  };
  walk(roots, 0);
  return rows;
}

/** Fresh rows in their new order, each existing folder keeping its expanded state and children. */
export function mergeNodes(
  old: TreeNode[] | null,
  fresh: TreeNode[],
): TreeNode[] {
  if (!old || old.length === 0) return fresh;
  const known = new Map(old.map((n) => [normPath(n.item.file_path), n]));
  return fresh.map((node) => {
    const previous = known.get(normPath(node.item.file_path));
    if (!previous || !node.item.is_dir || !previous.item.is_dir) return node;
    return {
      ...node,
      expanded: previous.expanded,
      children: previous.children,
    };
  });
}

export function findNode(
  roots: TreeNode[],
  path: string,
): TreeNode | undefined {
  const target = normPath(path);
  for (const node of roots) {
    const own = normPath(node.item.file_path);
    if (own === target) return node;
    if (node.children && target.startsWith(`${own}/`)) {
      const found = findNode(node.children, path);
      if (found) return found;
    }
  }
  return undefined;
}

/** The tree with the node at `path` replaced by `change(node)`; the same tree when no node has that path. */
export function updateNode(
  roots: TreeNode[],
  path: string,
  change: (node: TreeNode) => TreeNode,
): TreeNode[] {
  const target = normPath(path);
  let changed = false;
  const walk = (nodes: TreeNode[]): TreeNode[] =>
    nodes.map((node) => {
      if (changed) return node;
      const own = normPath(node.item.file_path);
      if (own === target) {
        changed = true;
        return change(node);
      }
      if (node.children && target.startsWith(`${own}/`)) {
        const children = walk(node.children);
        return changed ? { ...node, children } : node;
      }
      return node;
    });
  const next = walk(roots);
  return changed ? next : roots;
}

export type Lister = (folder: string) => Promise<DirListing>;
/** A folder's listing when it is already at hand, so that it can be drawn at once. */
export type KnownListing = (folder: string) => DirListing | undefined;

/** The folder's rows, or none when its listing fails (the folder then shows empty). */
export async function loadChildren(
  list: Lister,
  folder: string,
): Promise<TreeNode[]> {
  try {
    return nodesFromListing(await list(folder));
  } catch (err) {
    console.error(err);
    return [];
  }
}

/** A tree held somewhere else (React state, a local variable), read afresh after every await. */
export interface TreeCell {
  get(): TreeNode[];
  set(tree: TreeNode[]): void;
}

/**
 * Expands every folder between `root` and `path`, listing the ones not listed
 * yet; leaves the tree alone when the path is not inside the root.
 */
export async function revealPath(
  cell: TreeCell,
  root: string,
  path: string,
  list: Lister,
): Promise<void> {
  if (!isUnder(path, root)) return;
  const segments = normPath(path)
    .slice(normPath(root).length + 1)
    .split("/");
  segments.pop();
  let level = normPath(root);
  for (const segment of segments) {
    level = `${level}/${segment}`;
    const node = findNode(cell.get(), level);
    if (!node || !node.item.is_dir) return;
    const children =
      node.children ?? (await loadChildren(list, node.item.file_path));
    cell.set(
      updateNode(cell.get(), level, (n) => ({
        ...n,
        expanded: true,
        children: n.children ?? children,
      })),
    );
  }
}
