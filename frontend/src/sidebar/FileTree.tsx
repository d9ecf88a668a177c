// The ALL mode of the sidebar: the vault as a virtualised folder tree with a
// menu per row, the multi-selection, renaming in place, moving by drag and
// drop or through the folder picker, and the "+" menu for the vault root.

import { useVirtualizer } from "@tanstack/react-virtual";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { IMPORT_ZIP_EVENT } from "../archive/events";
import { translate } from "../i18n";
import type { FileEntry } from "../platform/types";
import {
  fileMenuSignal,
  listFileMenuItems,
  type FileMenuItem,
  type FileMenuTarget,
} from "../plugins/registry";
import { useAppStore } from "../state/store";
import {
  createEntry,
  deleteEntry,
  duplicateEntry,
  moveEntries,
  renameEntry,
  type NewKind,
  type OpsContext,
} from "./fileOps";
import { FavouriteStar } from "./FileRow";
import { ChevronIcon, MoreIcon, PlusIcon } from "./icons";
import { MenuItem, MenuSeparator, NameField, PopupMenu } from "./PopupMenu";
import { samePath } from "../bridge/vault";
import { isInSubtree } from "../tabs/paths";
import {
  displayName,
  type KnownListing,
  type Lister,
  type TreeNode,
} from "./treeModel";
import { useTree } from "./useTree";
import { markDrawn } from "../platform/drawn";

const ROW_HEIGHT = 30;
const OVERSCAN = 12;
const INDENT = 14;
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

type MenuState =
  | {
      kind: "row";
      entry: FileEntry;
      anchor: HTMLElement;
      step: "menu" | NewKind;
    }
  | { kind: "root"; anchor: HTMLElement; step: "menu" | NewKind };

/** A plug-in's entry runs the plug-in's code: its failure must not break the tree. */
function runPluginEntry(item: FileMenuItem, target: FileMenuTarget): void {
  try {
    item.onSelect(target);
  } catch (err) {
    console.error(
      `[file-menu-registry] ${item.pluginId}:${item.id} failed:`,
      err,
    );
  }
}

const isMac = () =>
  typeof navigator !== "undefined" && /Mac/i.test(navigator.platform);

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
  const refreshFolder = useAppStore((s) => s.refreshFolder);
  const setRefreshFolder = useAppStore((s) => s.setRefreshFolder);

  const [selection, setSelection] = useState<FileEntry[]>([]);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const dragged = useRef<FileEntry[]>([]);
  const scrollRef = useRef<HTMLDivElement>(null);
  const lastScrolled = useRef<string | null>(null);

  const ctx: OpsContext = useMemo(
    () => ({ tree, open: onOpen }),
    [tree, onOpen],
  );
  const favouritePaths = useMemo(
    () => new Set(favourites.map((f) => f.file_path)),
    [favourites],
  );
  const selectedPaths = useMemo(
    () => new Set(selection.map((e) => e.file_path)),
    [selection],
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

  useEffect(() => {
    if (!refreshFolder) return;
    setRefreshFolder(false);
    void tree.relist(useAppStore.getState().activeTabPath);
  }, [refreshFolder, setRefreshFolder, tree]);

  // The palette's "import from zip" reaches the tree only while it is shown.
  const importZip = props.importZip;
  useEffect(() => {
    if (!importZip) return;
    const onImport = () => importZip.run();
    window.addEventListener(IMPORT_ZIP_EVENT, onImport);
    return () => window.removeEventListener(IMPORT_ZIP_EVENT, onImport);
  }, [importZip]);

  // An imported folder: the tree reads its root again and opens the way to it.
  const reveal = importZip?.reveal;
  useEffect(() => {
    if (!reveal) return;
    importZip?.revealed?.();
    void tree.relist(reveal);
  }, [reveal, importZip, tree]);

  const revealInTree = tree.reveal;
  useEffect(() => {
    if (activeTabPath) void revealInTree(activeTabPath);
  }, [activeTabPath, revealInTree]);

  useEffect(() => {
    if (!activeTabPath || activeTabPath === lastScrolled.current) return;
    const index = rows.findIndex((r) =>
      samePath(r.node.item.file_path, activeTabPath),
    );
    if (index < 0) return;
    lastScrolled.current = activeTabPath;
    // Twice: the first frame measures the rows that come into view, which can move the target.
    const centre = () => virtualizer.scrollToIndex(index, { align: "center" });
    requestAnimationFrame(() => {
      centre();
      requestAnimationFrame(centre);
    });
  }, [activeTabPath, rows, virtualizer]);

  // F2 outside the tree renames the open note: a click on its row has given its
  // editor the focus, and F2 there has no other use. Fields and dialogs keep the key.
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
        (scrollRef.current?.contains(target) ||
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
      virtualizer.scrollToIndex(index);
      setRenaming(rows[index].node.item.file_path);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [rows, focused, virtualizer]);

  const movingEntries = (entry: FileEntry) =>
    selectedPaths.has(entry.file_path) && selection.length > 1
      ? selection
      : [entry];

  const closeMenu = useCallback(() => setMenu(null), []);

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
    if (isMac() ? event.metaKey : event.ctrlKey) {
      setSelection((s) =>
        s.some((e) => e.file_path === entry.file_path)
          ? s.filter((e) => e.file_path !== entry.file_path)
          : [...s, entry],
      );
      return;
    }
    if (entry.is_dir) {
      void tree.toggle(node);
      return;
    }
    setSelection([]);
    onOpen(entry);
  };

  const onTreeKey = (event: React.KeyboardEvent) => {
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
      if (!node.expanded) void tree.toggle(node);
      else if (rows[index + 1]?.depth === row.depth + 1) focusRow(index + 1);
    } else if (event.key === "ArrowLeft") {
      event.preventDefault();
      if (node.item.is_dir && node.expanded) void tree.toggle(node);
      else {
        let parent = index - 1;
        while (parent >= 0 && rows[parent].depth >= row.depth) parent--;
        if (parent >= 0) focusRow(parent);
      }
    } else if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      activate(node, event);
    } else if (event.key === "F2") {
      event.preventDefault();
      setRenaming(node.item.file_path);
    } else if (
      event.key === "ContextMenu" ||
      (event.key === "F10" && event.shiftKey)
    ) {
      event.preventDefault();
      const anchor = (event.target as HTMLElement).querySelector<HTMLElement>(
        ".sidebar-row-more",
      );
      if (anchor)
        setMenu({ kind: "row", entry: node.item, anchor, step: "menu" });
    }
  };

  const submitRename = async (entry: FileEntry, name: string) => {
    setRenaming(null);
    await renameEntry(ctx, entry, name);
  };

  const moveWithPicker = async (entry: FileEntry) => {
    const entries = movingEntries(entry);
    setMenu(null);
    // The picker is its own chunk, loaded with its host by the main layout.
    const { showFolderPicker } = await import("../dialogs/FolderPicker");
    const destination = await showFolderPicker({ rootPath: root });
    if (destination === null) return;
    setSelection([]);
    await moveEntries(ctx, entries, destination);
  };

  const remove = async (entry: FileEntry) => {
    if (confirmDelete !== entry.file_path) {
      setConfirmDelete(entry.file_path);
      return;
    }
    setMenu(null);
    if (await deleteEntry(ctx, entry)) {
      setConfirmDelete(null);
      setSelection((s) =>
        s.filter((e) => !isInSubtree(e.file_path, entry.file_path)),
      );
    }
  };

  const dropInto = async (folder: string) => {
    const entries = dragged.current;
    dragged.current = [];
    setDropTarget(null);
    if (entries.length === 0) return;
    setSelection([]);
    await moveEntries(ctx, entries, folder);
  };

  const canDropInto = (folder: string) =>
    dragged.current.length > 0 &&
    !dragged.current.some((e) => e.is_dir && isInSubtree(folder, e.file_path));

  const dropHandlers = (folder: string) => ({
    onDragOver: (event: React.DragEvent) => {
      if (!canDropInto(folder)) return;
      event.preventDefault();
      event.stopPropagation();
      event.dataTransfer.dropEffect = "move";
      setDropTarget(folder);
    },
    onDrop: (event: React.DragEvent) => {
      if (!canDropInto(folder)) return;
      event.preventDefault();
      event.stopPropagation();
      void dropInto(folder);
    },
  });

  const rowMenu = menu?.kind === "row" ? menu : null;
  // Listed when the menu opens and again whenever a plug-in adds or removes an
  // entry while it is open; before the paint, so the menu never shows without them.
  const menuPath = rowMenu?.entry.file_path;
  const menuIsDir = rowMenu?.entry.is_dir === true;
  const [pluginEntries, setPluginEntries] = useState<FileMenuItem[]>([]);
  useLayoutEffect(() => {
    if (menuPath === undefined) {
      setPluginEntries([]);
      return;
    }
    const target = { path: menuPath, isDir: menuIsDir };
    const list = () => setPluginEntries(listFileMenuItems(target));
    list();
    return fileMenuSignal.subscribe(list);
  }, [menuPath, menuIsDir]);
  const items = virtualizer.getVirtualItems();
  const tabStop =
    focused !== null && rows.some((r) => r.node.item.file_path === focused)
      ? focused
      : rows[0]?.node.item.file_path;

  return (
    <div className="sidebar-tree flex min-h-0 flex-1 flex-col">
      {props.importZip?.progress}
      {selection.length > 0 ? (
        <div className="sidebar-selection-bar">
          <span>{`${selection.length} selected`}</span>
          <button
            type="button"
            className="link-btn"
            onClick={() => setSelection([])}
          >
            clear
          </button>
        </div>
      ) : null}
      <div
        ref={scrollRef}
        role="tree"
        aria-label={translate("APP_MAIN_TAB_ALL")}
        aria-multiselectable
        className="sidebar-tree-scroll min-h-0 flex-1 overflow-auto"
        onKeyDown={onTreeKey}
        onDragLeave={(e) => {
          if (!e.currentTarget.contains(e.relatedTarget as Node))
            setDropTarget(null);
        }}
        {...dropHandlers(root)}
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
                  selected={selectedPaths.has(path)}
                  favourite={!entry.is_dir && favouritePaths.has(path)}
                  renaming={renaming === path}
                  tabStop={tabStop === path}
                  dropTarget={dropTarget === path}
                  menuOpen={rowMenu?.entry.file_path === path}
                  onActivate={activate}
                  onFocusRow={setFocused}
                  onMore={(anchor) =>
                    setMenu({ kind: "row", entry, anchor, step: "menu" })
                  }
                  onRename={(name) => void submitRename(entry, name)}
                  onCancelRename={() => setRenaming(null)}
                  onDragStart={(event) => {
                    dragged.current = movingEntries(entry);
                    event.dataTransfer.effectAllowed = "move";
                    event.dataTransfer.setData("text/plain", path);
                  }}
                  onDragEnd={() => {
                    dragged.current = [];
                    setDropTarget(null);
                  }}
                  drop={dropHandlers(entry.is_dir ? path : root)}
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
          aria-label={`${translate("APP_MAIN_NEW_FILE")} / ${translate("APP_MAIN_NEW_FOLDER")}`}
          title={`${translate("APP_MAIN_NEW_FILE")} / ${translate("APP_MAIN_NEW_FOLDER")}`}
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
        <PopupMenu
          anchor={menu.anchor}
          onClose={closeMenu}
          label={menu.kind === "row" ? menu.entry.file_name : undefined}
          returnFocus={menu.anchor.closest<HTMLElement>('[role="treeitem"]')}
        >
          {menu.step !== "menu" ? (
            <NameField
              placeholder={translate(
                menu.step === "file"
                  ? "APP_MAIN_NEW_FILE_PLACEHOLDER"
                  : "APP_MAIN_NEW_FOLDER_PLACEHOLDER",
              )}
              confirmLabel={translate(
                menu.step === "file"
                  ? "APP_MAIN_NEW_FILE"
                  : "APP_MAIN_NEW_FOLDER",
              )}
              onSubmit={(name) => {
                const folder =
                  menu.kind === "row" ? menu.entry.file_path : root;
                setMenu(null);
                void createEntry(ctx, folder, menu.step as NewKind, name);
              }}
            />
          ) : menu.kind === "root" ? (
            <>
              <MenuItem onSelect={() => setMenu({ ...menu, step: "file" })}>
                {translate("APP_MAIN_NEW_FILE")}
              </MenuItem>
              <MenuItem onSelect={() => setMenu({ ...menu, step: "folder" })}>
                {translate("APP_MAIN_NEW_FOLDER")}
              </MenuItem>
              {props.importZip ? (
                <MenuItem
                  disabled={props.importZip.busy}
                  onSelect={() => {
                    setMenu(null);
                    props.importZip?.run();
                  }}
                >
                  {translate("APP_MAIN_IMPORT_ZIP")}
                </MenuItem>
              ) : null}
            </>
          ) : (
            <>
              {menu.entry.is_dir ? (
                <>
                  <MenuItem onSelect={() => setMenu({ ...menu, step: "file" })}>
                    {translate("APP_MAIN_NEW_FILE")}
                  </MenuItem>
                  <MenuItem
                    onSelect={() => setMenu({ ...menu, step: "folder" })}
                  >
                    {translate("APP_MAIN_NEW_FOLDER")}
                  </MenuItem>
                  <MenuSeparator />
                </>
              ) : null}
              <MenuItem
                onSelect={() => {
                  setMenu(null);
                  setRenaming(menu.entry.file_path);
                }}
              >
                {translate("TEXT_RENAME_FILE")}
              </MenuItem>
              <MenuItem onSelect={() => void moveWithPicker(menu.entry)}>
                {movingEntries(menu.entry).length > 1
                  ? `${translate("TEXT_MOVE")} (${selection.length})`
                  : translate("TEXT_MOVE")}
              </MenuItem>
              <MenuItem
                onSelect={() => {
                  setMenu(null);
                  void duplicateEntry(ctx, menu.entry);
                }}
              >
                {translate("TEXT_DUPLICATE")}
              </MenuItem>
              {props.onExport ? (
                <MenuItem
                  onSelect={() => {
                    setMenu(null);
                    props.onExport?.(menu.entry);
                  }}
                >
                  {translate("TEXT_EXPORT")}
                </MenuItem>
              ) : null}
              <MenuSeparator />
              {pluginEntries.map((item) => (
                <MenuItem
                  key={`${item.pluginId}:${item.id}`}
                  onSelect={() => {
                    setMenu(null);
                    runPluginEntry(item, {
                      path: menu.entry.file_path,
                      isDir: menu.entry.is_dir,
                    });
                  }}
                >
                  {item.label}
                </MenuItem>
              ))}
              {pluginEntries.length > 0 ? <MenuSeparator /> : null}
              <MenuItem
                danger={confirmDelete === menu.entry.file_path}
                onSelect={() => void remove(menu.entry)}
              >
                {translate(
                  confirmDelete === menu.entry.file_path
                    ? "TEXT_CONFIRM_DELETE"
                    : "TEXT_DELETE",
                )}
              </MenuItem>
            </>
          )}
        </PopupMenu>
      ) : null}
    </div>
  );
}

interface TreeRowProps {
  node: TreeNode;
  depth: number;
  active: boolean;
  selected: boolean;
  favourite: boolean;
  renaming: boolean;
  tabStop: boolean;
  dropTarget: boolean;
  menuOpen: boolean;
  onActivate(
    node: TreeNode,
    event: { ctrlKey: boolean; metaKey: boolean },
  ): void;
  onFocusRow(path: string): void;
  onMore(anchor: HTMLElement): void;
  onRename(name: string): void;
  onCancelRename(): void;
  onDragStart(event: React.DragEvent): void;
  onDragEnd(): void;
  drop: {
    onDragOver(event: React.DragEvent): void;
    onDrop(event: React.DragEvent): void;
  };
}

function TreeRow(props: TreeRowProps) {
  const { node, depth } = props;
  const entry = node.item;
  const highlighted = entry.is_dir
    ? props.selected
    : props.active || props.selected;
  const classes = [
    "sidebar-file",
    "sidebar-row",
    entry.is_dir ? "sidebar-folder" : "",
    highlighted ? "sidebar-file-active" : "",
    props.dropTarget ? "sidebar-drop-target" : "",
    props.menuOpen ? "sidebar-row-menu-open" : "",
  ];
  return (
    <div
      role="treeitem"
      data-path={entry.file_path}
      aria-level={depth + 1}
      aria-expanded={entry.is_dir ? node.expanded : undefined}
      aria-selected={highlighted}
      aria-current={props.active ? "page" : undefined}
      tabIndex={props.tabStop ? 0 : -1}
      className={classes.filter(Boolean).join(" ")}
      style={{ paddingLeft: depth * INDENT + 4 }}
      draggable={!props.renaming}
      onClick={(e) => props.onActivate(node, e)}
      onFocus={(e) => {
        if (e.target === e.currentTarget) props.onFocusRow(entry.file_path);
      }}
      onContextMenu={(e) => {
        const more =
          e.currentTarget.querySelector<HTMLElement>(".sidebar-row-more");
        if (!more) return;
        e.preventDefault();
        props.onMore(more);
      }}
      aria-keyshortcuts="Shift+F10 F2"
      onDragStart={props.onDragStart}
      onDragEnd={props.onDragEnd}
      onDragOver={props.drop.onDragOver}
      onDrop={props.drop.onDrop}
    >
      <span className="sidebar-row-chevron">
        {entry.is_dir ? <ChevronIcon open={node.expanded} /> : null}
      </span>
      {props.renaming ? (
        <RenameField
          name={entry.file_name}
          onSubmit={props.onRename}
          onCancel={props.onCancelRename}
        />
      ) : (
        <span className="sidebar-row-name">{displayName(entry)}</span>
      )}
      {props.favourite ? (
        <FavouriteStar entry={entry} focusable={false} />
      ) : null}
      {props.renaming ? null : (
        <button
          type="button"
          className="icon-btn sidebar-row-more"
          tabIndex={-1}
          aria-label={`${entry.file_name}: menu`}
          aria-haspopup="menu"
          aria-expanded={props.menuOpen}
          onClick={(e) => {
            e.stopPropagation();
            props.onMore(e.currentTarget);
          }}
        >
          <MoreIcon />
        </button>
      )}
    </div>
  );
}

function RenameField(props: {
  name: string;
  onSubmit(name: string): void;
  onCancel(): void;
}) {
  const done = useRef(false);
  const finish = (submit: boolean, value: string) => {
    if (done.current) return;
    done.current = true;
    if (submit) props.onSubmit(value);
    else props.onCancel();
  };
  return (
    <input
      className="input-dark sidebar-rename"
      defaultValue={props.name}
      aria-label={translate("TEXT_RENAME_FILE")}
      autoFocus
      onFocus={(e) => {
        const dot = props.name.lastIndexOf(".");
        e.currentTarget.setSelectionRange(0, dot > 0 ? dot : props.name.length);
      }}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") finish(true, e.currentTarget.value);
        else if (e.key === "Escape") finish(false, "");
      }}
      onBlur={(e) => finish(true, e.currentTarget.value)}
    />
  );
}
