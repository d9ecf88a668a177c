// Choosing a folder inside the vault: a tree with lazy expansion, and a fuzzy
// search over every folder below the root.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { listDirectoryCached } from "../bridge/commands";
import { relativeToRoot, vaultFilePath } from "../bridge/vault";
import { translate, useLocaleVersion } from "../i18n";
import { createAnswerHost } from "./answerHost";
import { searchFolders, type FolderItem } from "./folderScore";
import { Modal } from "./Modal";

const byName = (a: { file_name: string }, b: { file_name: string }) =>
  a.file_name.localeCompare(b.file_name);

async function subfolders(
  folder: string,
): Promise<Array<{ path: string; name: string }>> {
  try {
    const listing = await listDirectoryCached(folder);
    return listing.files
      .filter((e) => e.is_dir)
      .sort(byName)
      .map((e) => ({ path: e.file_path, name: e.file_name }));
  } catch {
    // An unreadable folder just has no children here.
    return [];
  }
}

function joinChild(folder: string, name: string): string {
  return folder.endsWith("/") ? `${folder}${name}` : `${folder}/${name}`;
}

/** Every folder under the root, root first, then depth first in name order. */
async function collectFolders(
  root: string,
  cancelled: () => boolean,
): Promise<FolderItem[]> {
  const items: FolderItem[] = [{ path: root, name: "/", parents: "" }];
  const walk = async (folder: string) => {
    for (const child of await subfolders(folder)) {
      if (cancelled()) return;
      const path = child.path || joinChild(folder, child.name);
      const rel = relativeToRoot(path, root);
      const parents = rel.includes("/")
        ? rel.slice(0, rel.lastIndexOf("/"))
        : "";
      items.push({ path, name: child.name, parents });
      await walk(path);
    }
  };
  await walk(root);
  return items;
}

function TreeRow(props: {
  path: string;
  name: string;
  depth: number;
  selected: string;
  onSelect: (path: string) => void;
}) {
  const [expanded, setExpanded] = useState(false);
  const [children, setChildren] = useState<Array<{
    path: string;
    name: string;
  }> | null>(null);
  const toggle = async (event: React.MouseEvent) => {
    event.stopPropagation();
    if (!expanded && children === null)
      setChildren(await subfolders(props.path));
    setExpanded(!expanded);
  };
  const isSelected = props.selected === props.path;
  return (
    <>
      <div
        role="treeitem"
        aria-selected={isSelected}
        data-path={props.path}
        className="flex items-center gap-1 cursor-pointer py-1 text-sm"
        style={{
          paddingLeft: props.depth * 16 + 8,
          background: isSelected ? "#2563eb" : undefined,
          color: isSelected ? "#ffffff" : undefined,
        }}
        onClick={() => props.onSelect(props.path)}
      >
        <span
          className="w-4 text-center"
          data-testid="folder-chevron"
          onClick={toggle}
          aria-hidden
        >
          {expanded ? "▾" : "▸"}
        </span>
        <span aria-hidden>📁</span>
        <span className="truncate">{props.name}</span>
      </div>
      {expanded &&
        children?.map((c) => (
          <TreeRow
            key={c.path}
            path={c.path}
            name={c.name}
            depth={props.depth + 1}
            selected={props.selected}
            onSelect={props.onSelect}
          />
        ))}
    </>
  );
}

export interface FolderPickerProps {
  isOpen: boolean;
  rootPath: string;
  confirmLabel?: string;
  onSelect: (path: string) => void;
  onClose: () => void;
}

export function FolderPickerDialog(props: FolderPickerProps) {
  useLocaleVersion();
  const { isOpen, rootPath } = props;
  const [selected, setSelected] = useState(rootPath);
  const [query, setQuery] = useState("");
  const [all, setAll] = useState<FolderItem[]>([]);
  const searchRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!isOpen) return;
    setSelected(rootPath);
    setQuery("");
    setAll([]);
    let cancelled = false;
    void collectFolders(rootPath, () => cancelled).then((items) => {
      if (!cancelled) setAll(items);
    });
    searchRef.current?.focus();
    return () => {
      cancelled = true;
    };
  }, [isOpen, rootPath]);

  const results = useMemo(
    () => (query.trim() === "" ? null : searchFolders(all, query.trim())),
    [all, query],
  );
  if (!isOpen) return null;
  return (
    <Modal onClose={props.onClose} backdropOpacity={0.3} durationMs={300}>
      <div className="dialog-title">{translate("TEXT_SELECT_DESTINATION")}</div>
      <div className="relative mb-3">
        <span
          className="absolute left-2 top-1/2 -translate-y-1/2 opacity-60"
          aria-hidden
        >
          🔍
        </span>
        <input
          ref={searchRef}
          className="input-dark"
          style={{ paddingLeft: 28 }}
          value={query}
          placeholder={translate("FOLDER_PICKER_SEARCH_PLACEHOLDER")}
          onChange={(e) => setQuery(e.target.value)}
        />
      </div>
      <div
        role="tree"
        className="overflow-auto rounded"
        style={{ maxHeight: 300, border: "1px solid var(--border-primary)" }}
      >
        {results === null ? (
          <TreeRow
            path={rootPath}
            name="/"
            depth={0}
            selected={selected}
            onSelect={setSelected}
          />
        ) : results.length === 0 ? (
          <div className="p-3 text-sm opacity-70">
            {translate("TEXT_NO_RESULTS")}
          </div>
        ) : (
          results.map((item) => (
            <div
              key={item.path}
              role="option"
              aria-selected={selected === item.path}
              data-path={item.path}
              className="cursor-pointer px-2 py-1 text-sm"
              style={{
                background: selected === item.path ? "#2563eb" : undefined,
                color: selected === item.path ? "#ffffff" : undefined,
              }}
              onClick={() => setSelected(item.path)}
            >
              <span>{item.name}</span>
              {item.parents ? (
                <span className="ml-2 opacity-50">{item.parents}</span>
              ) : null}
            </div>
          ))
        )}
      </div>
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className="btn" onClick={props.onClose}>
          {translate("TEXT_CANCEL")}
        </button>
        <button
          type="button"
          className="btn btn-primary"
          onClick={() => props.onSelect(selected)}
        >
          {props.confirmLabel ?? translate("TEXT_MOVE_TO_FOLDER")}
        </button>
      </div>
    </Modal>
  );
}

const host = createAnswerHost<
  { rootPath: string; confirmLabel?: string },
  string | null
>(null);

export function showFolderPicker(
  options: { rootPath?: string; confirmLabel?: string } = {},
): Promise<string | null> {
  const rootPath = options.rootPath ?? vaultFilePath("");
  if (rootPath === "") return Promise.resolve(null);
  return host.ask({ rootPath, confirmLabel: options.confirmLabel });
}

export default function FolderPickerHost() {
  const [open, finish] = host.useQuestion();
  const onClose = useCallback(() => finish(null), [finish]);
  if (!open) return null;
  return (
    <FolderPickerDialog
      isOpen
      rootPath={open.options.rootPath}
      confirmLabel={open.options.confirmLabel}
      onSelect={(path) => finish(path)}
      onClose={onClose}
    />
  );
}
