// The tree's multi-selection: entries toggled with the primary modifier held,
// moved or dragged together, and the bar above the tree that counts them.

import { useCallback, useMemo, useState } from "react";
import { translate } from "../i18n";
import type { FileEntry } from "../platform/types";
import { isInSubtree } from "../tabs/paths";

export interface Selection {
  entries: FileEntry[];
  paths: ReadonlySet<string>;
  toggle(entry: FileEntry): void;
  clear(): void;
  /** Forgets the entries at or below `path` (it was deleted). */
  dropSubtree(path: string): void;
  /** What an action on `entry` applies to: the whole selection when `entry` is part of it. */
  with(entry: FileEntry): FileEntry[];
}

export function useSelection(): Selection {
  const [entries, setEntries] = useState<FileEntry[]>([]);
  const paths = useMemo(
    () => new Set(entries.map((e) => e.file_path)),
    [entries],
  );
  const toggle = useCallback((entry: FileEntry) => {
    setEntries((s) =>
      s.some((e) => e.file_path === entry.file_path)
        ? s.filter((e) => e.file_path !== entry.file_path)
        : [...s, entry],
    );
  }, []);
  const clear = useCallback(() => setEntries([]), []);
  const dropSubtree = useCallback((path: string) => {
    setEntries((s) => s.filter((e) => !isInSubtree(e.file_path, path)));
  }, []);
  return {
    entries,
    paths,
    toggle,
    clear,
    dropSubtree,
    with: (entry) =>
      paths.has(entry.file_path) && entries.length > 1 ? entries : [entry],
  };
}

export function SelectionBar(props: { selection: Selection }) {
  const { entries, clear } = props.selection;
  if (entries.length === 0) return null;
  return (
    <div className="sidebar-selection-bar">
      <span>{translate("SIDEBAR_SELECTED_COUNT", { n: entries.length })}</span>
      <button type="button" className="link-btn" onClick={clear}>
        {translate("SIDEBAR_CLEAR_SELECTION")}
      </button>
    </div>
  );
}
