// The SEARCH mode: the vault search 250 ms after the last key press, and again
// when the vault changes on disk, the favourites among the hits first. Only the
// answer to the newest query is shown; a failed search leaves the previous
// results.

import { useEffect, useMemo, useState } from "react";
import { onVaultChanges } from "../bridge/diskChanges";
import { focusEditor } from "../bridge/util";
import { relativeToRoot, vaultFilePath } from "../bridge/vault";
import { translate } from "../i18n";
import { commands, isDesktop, NO_TEXTS } from "../platform/ipc";
import type { FileEntry } from "../platform/types";
import { useAppStore } from "../state/store";
import { createLatest } from "../ui/latest";
import { useDebounced } from "../ui/useDebounced";
import { favouritesFirst, listFieldKeys } from "./entryRows";
import { addToRecent } from "./fileOps";
import { FileRow } from "./FileRow";
import { FieldMode, FILTER_DELAY_MS } from "./ListModes";

export const SEARCH_SHOWN = 200;

export function SearchMode(props: { root: string }) {
  const favourites = useAppStore((s) => s.favourites);
  const active = useAppStore((s) => s.activeTabPath);
  const [typed, setTyped] = useState("");
  const query = useDebounced(typed, FILTER_DELAY_MS).toLowerCase();
  const [hits, setHits] = useState<FileEntry[]>([]);
  const [answered, setAnswered] = useState("");
  const [highlight, setHighlight] = useState(0);
  const [latest] = useState(createLatest);
  // Asked again when the vault changes on disk, so the hits follow it; a note the
  // app itself wrote (told as an entry added where a tab has it open, without a
  // change of its text by someone else) asks for nothing.
  const [changes, setChanges] = useState(0);
  useEffect(
    () =>
      onVaultChanges((batch) => {
        const open = useAppStore.getState().tabsById;
        if (
          batch !== "all" &&
          batch.every((c) => c.kind === "add" && !c.isDir && c.path in open)
        )
          return;
        setChanges((n) => n + 1);
      }),
    [],
  );

  useEffect(() => {
    if (query.trim() === "" || !isDesktop) {
      latest.cancel();
      setHits([]);
      setAnswered(query);
      return;
    }
    const current = latest.next();
    commands.findFiles(vaultFilePath(""), query, NO_TEXTS).then(
      (listing) => {
        if (!current()) return;
        setHits(listing.files);
        setHighlight(0);
        setAnswered(query);
      },
      (err) => {
        console.error("find_files failed:", err);
      },
    );
  }, [latest, query, changes]);

  const favouritePaths = useMemo(
    () => new Set(favourites.map((f) => f.file_path)),
    [favourites],
  );
  const rows = useMemo(
    () =>
      favouritesFirst(hits, (h) => favouritePaths.has(h.file_path)).slice(
        0,
        SEARCH_SHOWN,
      ),
    [hits, favouritePaths],
  );

  const open = (index: number) => {
    const entry = rows[index];
    if (!entry) return;
    setHighlight(index);
    useAppStore.getState().openTab(entry);
    focusEditor(true);
    addToRecent(entry);
  };

  const onKeyDown = listFieldKeys(rows.length, setHighlight, () =>
    open(highlight),
  );

  return (
    <FieldMode
      title={translate("APP_MAIN_TAB_SEARCH")}
      dataId="searchInput"
      typed={typed}
      onType={setTyped}
      onKeyDown={onKeyDown}
    >
      {answered.trim() !== "" && rows.length === 0 ? (
        <div className="sidebar-item sidebar-empty">
          {translate("SEARCH_NO_RESULTS")}
        </div>
      ) : null}
      {rows.map((entry, index) => (
        <FileRow
          key={entry.file_path}
          entry={entry}
          label={entry.file_name}
          favourite={favouritePaths.has(entry.file_path)}
          active={active === entry.file_path}
          highlighted={index === highlight}
          detail={relativeToRoot(entry.file_path, props.root)}
          onOpen={() => open(index)}
        />
      ))}
    </FieldMode>
  );
}
