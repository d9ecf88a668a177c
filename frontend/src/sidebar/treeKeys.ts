// The tree's keys: arrows, Home and End move between rows, Right and Left open,
// close and climb folders, Enter and Space act on a row, F2 renames it and
// Shift+F10 (or the menu key) opens its menu. F2 outside the tree renames the
// open note.

import { useEffect } from "react";
import { samePath } from "../bridge/vault";
import { useAppStore } from "../state/store";
import type { TreeNode, VisibleRow } from "./treeModel";

export interface TreeKeyActions {
  rows: VisibleRow[];
  focused: string | null;
  focusRow(index: number): void;
  activate(node: TreeNode, event: { ctrlKey: boolean; metaKey: boolean }): void;
  toggle(node: TreeNode): void;
  rename(path: string): void;
  /** Opens the menu of the row's entry at its menu button. */
  openMenu(node: TreeNode, anchor: HTMLElement): void;
}

export function treeKeyHandler(actions: TreeKeyActions) {
  const { rows, focused, focusRow } = actions;
  return (event: React.KeyboardEvent) => {
    if ((event.target as HTMLElement).tagName === "INPUT") return;
    const index = rows.findIndex((r) => r.node.item.file_path === focused);
    const row = rows[index];
    const go = (to: number) => {
      event.preventDefault();
      focusRow(Math.max(0, Math.min(to, rows.length - 1)));
    };
    switch (event.key) {
      case "ArrowDown":
        return go(index + 1);
      case "ArrowUp":
        return go(index <= 0 ? 0 : index - 1);
      case "Home":
        return go(0);
      case "End":
        return go(rows.length - 1);
    }
    if (!row) return;
    const node = row.node;
    if (event.key === "ArrowRight" && node.item.is_dir) {
      event.preventDefault();
      if (!node.expanded) actions.toggle(node);
      else if (rows[index + 1]?.depth === row.depth + 1) focusRow(index + 1);
    } else if (event.key === "ArrowLeft") {
      event.preventDefault();
      if (node.item.is_dir && node.expanded) actions.toggle(node);
      else {
        let parent = index - 1;
        while (parent >= 0 && rows[parent].depth >= row.depth) parent--;
        if (parent >= 0) focusRow(parent);
      }
    } else if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      actions.activate(node, event);
    } else if (event.key === "F2") {
      event.preventDefault();
      actions.rename(node.item.file_path);
    } else if (
      event.key === "ContextMenu" ||
      (event.key === "F10" && event.shiftKey)
    ) {
      event.preventDefault();
      const anchor = (event.target as HTMLElement).querySelector<HTMLElement>(
        ".sidebar-row-more",
      );
      if (anchor) actions.openMenu(node, anchor);
    }
  };
}

/**
 * F2 outside the tree renames the open note (or the focused row): a click on
 * its row has given its editor the focus, and F2 there has no other use.
 * Fields and dialogs keep the key.
 */
export function useRenameKey(options: {
  rows: VisibleRow[];
  focused: string | null;
  tree: () => HTMLElement | null;
  rename(index: number): void;
}): void {
  const { rows, focused, tree, rename } = options;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (
        event.key !== "F2" ||
        event.defaultPrevented ||
        event.ctrlKey ||
        event.altKey ||
        event.metaKey ||
        event.shiftKey
      )
        return;
      const target = event.target instanceof Element ? event.target : null;
      if (
        target &&
        (tree()?.contains(target) ||
          target.closest('input, select, [role="dialog"]'))
      )
        return;
      const path = useAppStore.getState().activeTabPath ?? focused;
      const index =
        path === null
          ? -1
          : rows.findIndex((r) => samePath(r.node.item.file_path, path));
      if (index < 0) return;
      event.preventDefault();
      rename(index);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [rows, focused, tree, rename]);
}
