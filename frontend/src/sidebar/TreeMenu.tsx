// The tree's two menus: a row's (new entries in a folder, rename, move,
// duplicate, export, the plug-ins' entries, delete) and the "+" menu of the
// vault root (new entries, archive import). Choosing a new entry turns the
// menu into a name field.

import { useLayoutEffect, useState } from "react";
import { translate } from "../i18n";
import type { FileEntry } from "../platform/types";
import {
  fileMenuSignal,
  listFileMenuItems,
  type FileMenuItem,
  type FileMenuTarget,
} from "../plugins/registry";
import {
  createEntry,
  duplicateEntry,
  type NewKind,
  type OpsContext,
} from "./fileOps";
import { MenuItem, MenuSeparator, NameField, PopupMenu } from "./PopupMenu";
import type { Selection } from "./selection";
import type { RowActions } from "./treeActions";
import { renameText } from "./TreeRow";

export type MenuState =
  | {
      kind: "row";
      entry: FileEntry;
      anchor: HTMLElement;
      step: "menu" | NewKind;
    }
  | { kind: "root"; anchor: HTMLElement; step: "menu" | NewKind };

export interface TreeMenuProps {
  menu: MenuState;
  setMenu(menu: MenuState | null): void;
  root: string;
  ctx: OpsContext;
  selection: Selection;
  actions: RowActions;
  onExport?(entry: FileEntry): void;
  importZip?: { run(): void; busy: boolean };
}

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

/**
 * The plug-ins' entries for a row: listed when the menu opens and again whenever a
 * plug-in adds or removes an entry while it is open; before the paint, so the menu
 * never shows without them.
 */
function usePluginEntries(target: FileMenuTarget | null): FileMenuItem[] {
  const path = target?.path;
  const isDir = target?.isDir === true;
  const [entries, setEntries] = useState<FileMenuItem[]>([]);
  useLayoutEffect(() => {
    if (path === undefined) {
      setEntries([]);
      return;
    }
    const list = () => setEntries(listFileMenuItems({ path, isDir }));
    list();
    return fileMenuSignal.subscribe(list);
  }, [path, isDir]);
  return entries;
}

export function TreeMenu(props: TreeMenuProps) {
  const { menu, setMenu } = props;
  const close = () => setMenu(null);
  const entry = menu.kind === "row" ? menu.entry : null;
  const pluginEntries = usePluginEntries(
    entry ? { path: entry.file_path, isDir: entry.is_dir } : null,
  );
  return (
    <PopupMenu
      anchor={menu.anchor}
      onClose={close}
      label={entry?.file_name}
      returnFocus={menu.anchor.closest<HTMLElement>('[role="treeitem"]')}
    >
      {menu.step !== "menu" ? (
        <NewEntryField
          kind={menu.step}
          onSubmit={(name) => {
            close();
            void createEntry(
              props.ctx,
              entry ? entry.file_path : props.root,
              menu.step as NewKind,
              name,
            );
          }}
        />
      ) : entry === null ? (
        <>
          <NewEntryItems onStep={(step) => setMenu({ ...menu, step })} />
          {props.importZip ? (
            <MenuItem
              disabled={props.importZip.busy}
              onSelect={() => {
                close();
                props.importZip?.run();
              }}
            >
              {translate("APP_MAIN_IMPORT_ZIP")}
            </MenuItem>
          ) : null}
        </>
      ) : (
        <>
          {entry.is_dir ? (
            <>
              <NewEntryItems onStep={(step) => setMenu({ ...menu, step })} />
              <MenuSeparator />
            </>
          ) : null}
          <MenuItem
            onSelect={() => {
              close();
              props.actions.startRename(entry.file_path);
            }}
          >
            {renameText(entry)}
          </MenuItem>
          <MenuItem
            onSelect={() => {
              close();
              void props.actions.moveWithPicker(entry);
            }}
          >
            {props.selection.with(entry).length > 1
              ? `${translate("TEXT_MOVE")} (${props.selection.entries.length})`
              : translate("TEXT_MOVE")}
          </MenuItem>
          <MenuItem
            onSelect={() => {
              close();
              void duplicateEntry(props.ctx, entry);
            }}
          >
            {translate("TEXT_DUPLICATE")}
          </MenuItem>
          {props.onExport ? (
            <MenuItem
              onSelect={() => {
                close();
                props.onExport?.(entry);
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
                close();
                runPluginEntry(item, {
                  path: entry.file_path,
                  isDir: entry.is_dir,
                });
              }}
            >
              {item.label}
            </MenuItem>
          ))}
          {pluginEntries.length > 0 ? <MenuSeparator /> : null}
          <DeleteItem entry={entry} actions={props.actions} close={close} />
        </>
      )}
    </PopupMenu>
  );
}

function NewEntryItems(props: { onStep(step: NewKind): void }) {
  return (
    <>
      <MenuItem onSelect={() => props.onStep("file")}>
        {translate("APP_MAIN_NEW_FILE")}
      </MenuItem>
      <MenuItem onSelect={() => props.onStep("folder")}>
        {translate("APP_MAIN_NEW_FOLDER")}
      </MenuItem>
    </>
  );
}

function NewEntryField(props: { kind: NewKind; onSubmit(name: string): void }) {
  const file = props.kind === "file";
  return (
    <NameField
      placeholder={translate(
        file
          ? "APP_MAIN_NEW_FILE_PLACEHOLDER"
          : "APP_MAIN_NEW_FOLDER_PLACEHOLDER",
      )}
      confirmLabel={translate(
        file ? "APP_MAIN_NEW_FILE" : "APP_MAIN_NEW_FOLDER",
      )}
      onSubmit={props.onSubmit}
    />
  );
}

/** "Delete", then "Confirm Delete": the second choice closes the menu and deletes. */
function DeleteItem(props: {
  entry: FileEntry;
  actions: RowActions;
  close(): void;
}) {
  const confirming = props.actions.confirmDelete === props.entry.file_path;
  return (
    <MenuItem
      danger={confirming}
      onSelect={() => {
        if (confirming) props.close();
        void props.actions.remove(props.entry);
      }}
    >
      {translate(confirming ? "TEXT_CONFIRM_DELETE" : "TEXT_DELETE")}
    </MenuItem>
  );
}
