// The ALL mode of the sidebar: the vault as a virtualised folder tree. The
// rows, their menus, the selection, the keys, drag and drop and what the tree
// follows from outside each have their own module; this one lays them out.

import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { primaryModifierHeld } from "../bridge/util";
import { translate } from "../i18n";
import { markDrawn } from "../platform/drawn";
import type { FileEntry } from "../platform/types";
import { useAppStore } from "../state/store";
import type { OpsContext } from "./fileOps";
import { PlusIcon } from "./icons";
import { SelectionBar, useSelection } from "./selection";
import { useRowActions } from "./treeActions";
import { useTreeDrag } from "./treeDrag";
import { useTreeFollowers } from "./treeEvents";
import { treeKeyHandler, useRenameKey } from "./treeKeys";
import { TreeMenu, type MenuState } from "./TreeMenu";
import type { KnownListing, Lister, TreeNode } from "./treeModel";
import { TreeRow } from "./TreeRow";
import { useTree } from "./useTree";

const ROW_HEIGHT = 30;
const OVERSCAN = 12;
const estimateSize = () => ROW_HEIGHT;

export interface FileTreeProps {
  /** The vault folder the tree shows. */
  root: string;
  list: Lister;
  /** A folder's listing already at hand, drawn without waiting for `list`. */
  known?: KnownListing;
  onOpen(entry: FileEntry): void;
  /** The archive export of a row, when the application offers one. */
  onExport?(entry: FileEntry): void;
  /**
   * The root menu's archive import, when the application offers one, with its
   * progress shown at the top of the tree and the new folder the tree is to
   * reveal (`revealed` once it has started to).
   */
  importZip?: {
    run(): void;
    busy: boolean;
    progress?: React.ReactNode;
    reveal?: string | null;
    revealed?(): void;
  };
}

export function FileTree(props: FileTreeProps) {
  const { root, list, known, onOpen } = props;
  const tree = useTree(root, list, known);
  const { rows } = tree;
  const shown = rows.length > 0;
  useEffect(() => {
    if (shown) markDrawn("tree");
  }, [shown]);
  const activeTabPath = useAppStore((s) => s.activeTabPath);
  const favourites = useAppStore((s) => s.favourites);

  const [menu, setMenu] = useState<MenuState | null>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);

  const ctx: OpsContext = useMemo(
    () => ({ tree, open: onOpen }),
    [tree, onOpen],
  );
  const selection = useSelection();
  const actions = useRowActions(ctx, root, selection);
  const drag = useTreeDrag(ctx, selection);
  const favouritePaths = useMemo(
    () => new Set(favourites.map((f) => f.file_path)),
    [favourites],
  );

  // Stable callbacks: the virtualizer measures every row again whenever one of them changes.
  const getItemKey = useCallback(
    (index: number) => rows[index].node.item.file_path,
    [rows],
  );
  const getScrollElement = useCallback(() => scrollRef.current, []);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement,
    estimateSize,
    overscan: OVERSCAN,
    getItemKey,
  });

  const centreOn = useCallback(
    (index: number) => virtualizer.scrollToIndex(index, { align: "center" }),
    [virtualizer],
  );
  useTreeFollowers({ tree, importZip: props.importZip, rows, centreOn });

  const { startRename } = actions;
  const renameRow = useCallback(
    (index: number) => {
      virtualizer.scrollToIndex(index);
      startRename(rows[index].node.item.file_path);
    },
    [rows, virtualizer, startRename],
  );
  useRenameKey({ rows, focused, tree: getScrollElement, rename: renameRow });

  const focusRow = (index: number) => {
    const row = rows[index];
    if (!row) return;
    const path = row.node.item.file_path;
    setFocused(path);
    virtualizer.scrollToIndex(index);
    requestAnimationFrame(() =>
      scrollRef.current
        ?.querySelector<HTMLElement>(`[data-path="${CSS.escape(path)}"]`)
        ?.focus(),
    );
  };

  const activate = (
    node: TreeNode,
    event: { ctrlKey: boolean; metaKey: boolean },
  ) => {
    const entry = node.item;
    setFocused(entry.file_path);
    if (primaryModifierHeld(event)) {
      selection.toggle(entry);
      return;
    }
    if (entry.is_dir) {
      void tree.toggle(node);
      return;
    }
    selection.clear();
    onOpen(entry);
  };

  const onTreeKey = treeKeyHandler({
    rows,
    focused,
    focusRow,
    activate,
    toggle: (node) => void tree.toggle(node),
    rename: startRename,
    openMenu: (node, anchor) =>
      setMenu({ kind: "row", entry: node.item, anchor, step: "menu" }),
  });

  const rowMenu = menu?.kind === "row" ? menu : null;
  const items = virtualizer.getVirtualItems();
  const tabStop =
    focused !== null && rows.some((r) => r.node.item.file_path === focused)
      ? focused
      : rows[0]?.node.item.file_path;
  const newEntryLabel = `${translate("APP_MAIN_NEW_FILE")} / ${translate("APP_MAIN_NEW_FOLDER")}`;

  return (
    <div className="sidebar-tree flex min-h-0 flex-1 flex-col">
      {props.importZip?.progress}
      <SelectionBar selection={selection} />
      <div
        ref={scrollRef}
        role="tree"
        aria-label={translate("APP_MAIN_TAB_ALL")}
        aria-multiselectable
        className="sidebar-tree-scroll min-h-0 flex-1 overflow-auto"
        onKeyDown={onTreeKey}
        onDragLeave={(e) => {
          if (!e.currentTarget.contains(e.relatedTarget as Node)) drag.leave();
        }}
        {...drag.into(root)}
      >
        <div
          style={{ height: virtualizer.getTotalSize(), position: "relative" }}
        >
          {items.map((item) => {
            const { node, depth } = rows[item.index];
            const entry = node.item;
            const path = entry.file_path;
            return (
              <div
                key={item.key}
                data-index={item.index}
                ref={virtualizer.measureElement}
                className="sidebar-row-slot"
                style={{
                  position: "absolute",
                  top: 0,
                  left: 0,
                  width: "100%",
                  transform: `translateY(${item.start}px)`,
                }}
              >
                <TreeRow
                  node={node}
                  depth={depth}
                  active={!entry.is_dir && activeTabPath === path}
                  selected={selection.paths.has(path)}
                  favourite={!entry.is_dir && favouritePaths.has(path)}
                  renaming={actions.renaming === path}
                  tabStop={tabStop === path}
                  dropTarget={drag.target === path}
                  menuOpen={rowMenu?.entry.file_path === path}
                  onActivate={activate}
                  onFocusRow={setFocused}
                  onMore={(anchor) =>
                    setMenu({ kind: "row", entry, anchor, step: "menu" })
                  }
                  onRename={(name) => void actions.submitRename(entry, name)}
                  onCancelRename={actions.cancelRename}
                  onDragStart={(event) => drag.start(entry, event)}
                  onDragEnd={drag.end}
                  drop={drag.into(entry.is_dir ? path : root)}
                />
              </div>
            );
          })}
        </div>
      </div>
      <div className="sidebar-tree-footer">
        <button
          type="button"
          className="icon-btn sidebar-plus"
          aria-label={newEntryLabel}
          title={newEntryLabel}
          aria-haspopup="menu"
          aria-expanded={menu?.kind === "root"}
          onClick={(e) =>
            setMenu(
              menu?.kind === "root"
                ? null
                : { kind: "root", anchor: e.currentTarget, step: "menu" },
            )
          }
        >
          <PlusIcon />
        </button>
      </div>
      {menu ? (
        <TreeMenu
          menu={menu}
          setMenu={setMenu}
          root={root}
          ctx={ctx}
          selection={selection}
          actions={actions}
          onExport={props.onExport}
          importZip={props.importZip}
        />
      ) : null}
    </div>
  );
}
