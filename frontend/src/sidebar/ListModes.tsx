// The RECENT and FAVORITES modes: the store's two lists as files in name
// order, the recent list with each file's folder and a clear button, the
// favourites with a filter field driven by the keyboard.

import { useEffect, useMemo, useRef, useState } from "react";
import { translate } from "../i18n";
import { commands, isDesktop } from "../platform/ipc";
import type { FileEntry } from "../platform/types";
import { useAppStore } from "../state/store";
import type { Entry } from "../state/types";
import { showInfo } from "../ui/toasts";
import { useDebounced } from "../ui/useDebounced";
import { dropFromLists } from "../tabs/tabActions";
import {
  listedFiles,
  listFieldKeys,
  relativeFolder,
  shortFolder,
} from "./entryRows";
import { FileRow } from "./FileRow";
import { displayName } from "./treeModel";

export const FILTER_DELAY_MS = 250;

const toFileEntry = (e: Entry): FileEntry => ({ ...e, file_text: "" });

/**
 * Opens a listed file; one that is no longer in the vault (removed, or moved
 * while the app was closed) is taken off the lists instead, with a message.
 */
async function openIfThere(
  entry: FileEntry,
  onOpen: (entry: FileEntry) => void,
): Promise<void> {
  const there = isDesktop
    ? await commands.isFile(entry.file_path).catch(() => true)
    : true;
  if (there) {
    onOpen(entry);
    return;
  }
  dropFromLists(entry.file_path);
  showInfo(translate("LIST_ENTRY_GONE", { name: displayName(entry) }));
}

function NoFiles() {
  return (
    <div className="sidebar-item sidebar-empty">
      {translate("APP_MAIN_NO_FILES")}
    </div>
  );
}

export function RecentMode(props: {
  root: string;
  onOpen(entry: FileEntry): void;
}) {
  const recent = useAppStore((s) => s.recentList);
  const favourites = useAppStore((s) => s.favourites);
  const active = useAppStore((s) => s.activeTabPath);
  const rows = useMemo(() => listedFiles(recent), [recent]);
  const isFavourite = (path: string) =>
    favourites.some((f) => f.file_path === path);

  const clear = async () => {
    const { showConfirm } = await import("../dialogs/confirm");
    const confirmed = await showConfirm({
      title: translate("APP_MAIN_RECENT_CLEAR"),
      message: translate("APP_MAIN_RECENT_CLEAR_CONFIRM"),
      danger: true,
    });
    if (confirmed) useAppStore.getState().setRecentList([]);
  };

  return (
    <div className="sidebar-mode-body">
      <div className="sidebar-header">
        <span className="sidebar-dir-name">
          {translate("APP_MAIN_TAB_RECENT")}
        </span>
        {recent.length > 0 ? (
          <button
            type="button"
            className="icon-btn sidebar-header-icon ml-auto"
            title={translate("APP_MAIN_RECENT_CLEAR")}
            aria-label={translate("APP_MAIN_RECENT_CLEAR")}
            onClick={() => void clear()}
          >
            ×
          </button>
        ) : null}
      </div>
      <div
        role="listbox"
        aria-label={translate("APP_MAIN_TAB_RECENT")}
        className="sidebar-list"
      >
        {rows.length === 0 ? <NoFiles /> : null}
        {rows.map((entry) => {
          const folder = relativeFolder(entry.file_path, props.root);
          return (
            <FileRow
              key={entry.file_path}
              entry={entry}
              favourite={isFavourite(entry.file_path)}
              active={active === entry.file_path}
              detail={shortFolder(folder)}
              detailTitle={folder}
              onOpen={() => void openIfThere(toFileEntry(entry), props.onOpen)}
            />
          );
        })}
      </div>
    </div>
  );
}

export function FavouritesMode(props: { onOpen(entry: FileEntry): void }) {
  const favourites = useAppStore((s) => s.favourites);
  const active = useAppStore((s) => s.activeTabPath);
  const [typed, setTyped] = useState("");
  const filter = useDebounced(typed, FILTER_DELAY_MS);
  const [highlight, setHighlight] = useState(0);

  const rows = useMemo(() => {
    const needle = filter.toLowerCase();
    return listedFiles(favourites).filter((e) =>
      e.file_name.toLowerCase().includes(needle),
    );
  }, [favourites, filter]);

  useEffect(() => setHighlight(0), [filter]);

  const onKeyDown = listFieldKeys(rows.length, setHighlight, () => {
    if (rows[highlight])
      void openIfThere(toFileEntry(rows[highlight]), props.onOpen);
  });

  return (
    <FieldMode
      title={translate("APP_MAIN_TAB_FAVORITES")}
      typed={typed}
      onType={setTyped}
      onKeyDown={onKeyDown}
    >
      {rows.length === 0 ? <NoFiles /> : null}
      {rows.map((entry, index) => (
        <FileRow
          key={entry.file_path}
          entry={entry}
          favourite
          active={active === entry.file_path}
          highlighted={index === highlight}
          onOpen={() => void openIfThere(toFileEntry(entry), props.onOpen)}
        />
      ))}
    </FieldMode>
  );
}

/** A mode made of a title, a field that has the focus when the mode opens, and the list it drives. */
export function FieldMode(props: {
  title: string;
  typed: string;
  onType(text: string): void;
  onKeyDown(event: React.KeyboardEvent<HTMLInputElement>): void;
  /** Marks the field for the shortcut that selects it. */
  dataId?: string;
  children: React.ReactNode;
}) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  return (
    <div className="sidebar-mode-body">
      <div className="sidebar-header">
        <span className="sidebar-dir-name">{props.title}</span>
      </div>
      <div className="sidebar-field">
        <input
          ref={field}
          data-id={props.dataId}
          className="input-dark"
          value={props.typed}
          aria-label={props.title}
          onChange={(e) => props.onType(e.target.value)}
          onKeyDown={props.onKeyDown}
        />
      </div>
      <div role="listbox" aria-label={props.title} className="sidebar-list">
        {props.children}
      </div>
    </div>
  );
}
