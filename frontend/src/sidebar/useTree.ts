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
  // Every read of the root, so that only the newest is applied.
  const rootListing = useRef(0);
  // Every read of the root that replaces the tree rather than merging into it.
  const rootReplacing = useRef(0);
  // The newest read of the root, which the older ones wait for: whoever awaits
  // a read of the root then sees the tree it asked for.
  const newestRoot = useRef<Promise<void>>(Promise.resolve());

  const apply = useCallback((next: TreeNode[]) => {
    current.current = next;
    setRoots(next);
  }, []);

  // Reads the root under a new ticket. The newest read applies its tree with
  // `finish`; an older one drops its own and waits for the newest instead.
  const readRoot = useCallback(
    (read: () => Promise<TreeNode[]>, finish: (tree: TreeNode[]) => void) => {
      const ticket = ++rootListing.current;
      const done = (async () => {
        const tree = await read();
        if (ticket === rootListing.current) finish(tree);
        else await newestRoot.current;
      })();
      // A read started while this one was being asked for is newer.
      if (ticket === rootListing.current) newestRoot.current = done;
      return done;
    },
    [],
  );

  const relist = useCallback(
    (path?: string | null) => {
      ++rootReplacing.current;
      return readRoot(async () => {
        let tree = await loadChildren(list, root);
        if (path)
          await revealPath(
            { get: () => tree, set: (t) => (tree = t) },
            root,
            path,
            list,
          );
        return tree;
      }, apply);
    },
    [apply, list, readRoot, root],
  );

  const refreshRoot = useCallback(
    () =>
      readRoot(
        () => loadChildren(list, root),
        (fresh) => apply(mergeNodes(current.current, fresh)),
      ),
    [apply, list, readRoot, root],
  );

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
      const ticket = rootReplacing.current;
      const cell = {
        get: () => current.current,
        // A root listing started meanwhile replaces the tree and reveals for
        // itself; one merged in (a change seen on disk) keeps what this opens.
        set: (tree: TreeNode[]) =>
          ticket === rootReplacing.current && apply(tree),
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
          // A note written (the app's own saves among them) and an entry the tree
          // already shows change nothing it shows: its folder is not read again.
          if (c.kind === "change") continue;
          if (c.kind === "add" && findNode(current.current, c.path)) continue;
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
