// One row of the folder tree: chevron, name (or the rename field), the
// favourite star and the button that opens the row's menu.

import { useRef } from "react";
import { translate } from "../i18n";
import { FavouriteStar } from "./FileRow";
import { ChevronIcon, MoreIcon } from "./icons";
import { displayName, type TreeNode } from "./treeModel";

const INDENT = 14;

/** The rename text of an entry: a folder's says it renames the folder. */
export function renameText(entry: { is_dir: boolean }): string {
  return translate(entry.is_dir ? "TEXT_RENAME_FOLDER" : "TEXT_RENAME_FILE");
}

export interface DropHandlers {
  onDragOver(event: React.DragEvent): void;
  onDrop(event: React.DragEvent): void;
}

export interface TreeRowProps {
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
  drop: DropHandlers;
}

export function TreeRow(props: TreeRowProps) {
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
          isDir={entry.is_dir}
          label={renameText(entry)}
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
          aria-label={translate("SIDEBAR_ROW_MENU", { name: entry.file_name })}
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
  isDir: boolean;
  label: string;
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
      aria-label={props.label}
      autoFocus
      onFocus={(e) => {
        // A file's extension stays out of the selection; a folder has none.
        const dot = props.isDir ? -1 : props.name.lastIndexOf(".");
        e.currentTarget.setSelectionRange(0, dot > 0 ? dot : props.name.length);
      }}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") {
          // The key ends here: a question the rename asks takes the focus at
          // once, and must not take this Enter as its answer.
          e.preventDefault();
          finish(true, e.currentTarget.value);
        } else if (e.key === "Escape") finish(false, "");
      }}
      onBlur={(e) => finish(true, e.currentTarget.value)}
    />
  );
}
