// The tree's nodes as React state, with the loading operations the sidebar
// and its file operations need. Listings arrive asynchronously: each result
// is applied to the newest tree (never to the one the call started from),
// and a listing of the root is dropped when a newer one has been asked for.
// Entries added, removed and renamed on disk outside the app show at once in
// the folders the tree has listed.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { onVaultChanges } from "../bridge/diskChanges";
import { parentFolderOf, samePath } from "../bridge/vault";
import { useAppStore } from "../state/store";
import {
  findNode,
  loadChildren,
  mergeNodes,
  nodesFromListing,
  revealPath,
  updateNode,
  visibleRows,
  type KnownListing,
  type Lister,
  type TreeNode,
  type VisibleRow,
} from "./treeModel";

export interface TreeControls {
  roots: TreeNode[];
  rows: VisibleRow[];
  /** Lists the root afresh (every folder collapsed), then reveals `path` when given. */
  relist(path?: string | null): Promise<void>;
  toggle(node: TreeNode): Promise<void>;
  /** Reads one folder again and merges it in, keeping what was expanded. */
  refresh(folder: string): Promise<void>;
  reveal(path: string): Promise<void>;
}

/** The root's rows from a listing at hand, or none. */
function knownRows(root: string, known: KnownListing | undefined): TreeNode[] {
  const listing = root === "" ? undefined : known?.(root);
  return listing ? nodesFromListing(listing) : [];
}

export function useTree(
  root: string,
  list: Lister,
  known?: KnownListing,
): TreeControls {
  // A root listing at hand (start-up has just read it) is drawn with the first frame
  // rather than after another round trip to the back-end.
  const [roots, setRoots] = useState<TreeNode[]>(() => knownRows(root, known));
  // The root whose listing the tree holds or has asked for.
  const listedRoot = useRef<string | null>(roots.length > 0 ? root : null);
  const current = useRef(roots);
  const rootListing = useRef(0);

  const apply = useCallback((next: TreeNode[]) => {
    current.current = next;
    setRoots(next);
  }, []);

  const relist = useCallback(
    async (path?: string | null) => {
      const ticket = ++rootListing.current;
      let tree = await loadChildren(list, root);
      if (path)
        await revealPath(
          { get: () => tree, set: (t) => (tree = t) },
          root,
          path,
          list,
        );
      if (ticket === rootListing.current) apply(tree);
    },
    [apply, list, root],
  );

  const refreshRoot = useCallback(async () => {
    const ticket = ++rootListing.current;
    const fresh = await loadChildren(list, root);
    if (ticket === rootListing.current)
      apply(mergeNodes(current.current, fresh));
  }, [apply, list, root]);

  const refresh = useCallback(
    async (folder: string) => {
      if (
        folder === "" ||
        samePath(folder, root) ||
        !findNode(current.current, folder)
      )
        return refreshRoot();
      apply(
        updateNode(current.current, folder, (n) => ({ ...n, expanded: true })),
      );
      const fresh = await loadChildren(list, folder);
      apply(
        updateNode(current.current, folder, (n) => ({
          ...n,
          expanded: true,
          children: mergeNodes(n.children, fresh),
        })),
      );
    },
    [apply, list, refreshRoot, root],
  );

  const toggle = useCallback(
    async (node: TreeNode) => {
      const path = node.item.file_path;
      const known = findNode(current.current, path) ?? node;
      if (known.expanded || known.children !== null) {
        apply(
          updateNode(current.current, path, (n) => ({
            ...n,
            expanded: !n.expanded,
          })),
        );
        return;
      }
      // Shown open at once; the children follow when the listing arrives.
      apply(
        updateNode(current.current, path, (n) => ({ ...n, expanded: true })),
      );
      const children = await loadChildren(list, path);
      apply(
        updateNode(current.current, path, (n) => ({
          ...n,
          children: n.children ?? children,
        })),
      );
    },
    [apply, list],
  );

  const reveal = useCallback(
    async (path: string) => {
      const ticket = rootListing.current;
      const cell = {
        get: () => current.current,
        // A root listing started meanwhile replaces the tree; it reveals for itself.
        set: (tree: TreeNode[]) =>
          ticket === rootListing.current && apply(tree),
      };
      await revealPath(cell, root, path, list);
    },
    [apply, list, root],
  );

  // A folder the tree has listed, read again and merged in; one never listed
  // waits until it is opened.
  const refreshListed = useCallback(
    async (folder: string) => {
      if (samePath(folder, root)) return refreshRoot();
      if (findNode(current.current, folder)?.children == null) return;
      const fresh = await loadChildren(list, folder);
      apply(
        updateNode(current.current, folder, (n) => ({
          ...n,
          children: mergeNodes(n.children, fresh),
        })),
      );
    },
    [apply, list, refreshRoot, root],
  );

  useEffect(
    () =>
      onVaultChanges((changes) => {
        if (root === "") return;
        if (changes === "all") {
          void relist(useAppStore.getState().activeTabPath);
          return;
        }
        const folders = new Set<string>();
        for (const c of changes) {
          if (c.kind === "change") continue;
          folders.add(parentFolderOf(c.path));
          if (c.from !== undefined) folders.add(parentFolderOf(c.from));
        }
        for (const folder of folders) void refreshListed(folder);
      }),
    [refreshListed, relist, root],
  );

  useEffect(() => {
    // A tree drawn from the listing at hand is as fresh as one asked for now.
    if (listedRoot.current === root) return;
    listedRoot.current = root;
    apply([]);
    if (root !== "") void relist();
  }, [apply, relist, root]);

  const rows = useMemo(() => visibleRows(roots), [roots]);
  return useMemo(
    () => ({ roots, rows, relist, toggle, refresh, reveal }),
    [roots, rows, relist, toggle, refresh, reveal],
  );
}
