// The quick switcher: a palette over the window that finds files by the vault
// search and runs commands, driven from the keyboard. Each pause in typing
// asks the search once; an answer to a query typed over meanwhile is dropped.

import { useEffect, useMemo, useRef, useState } from "react";
import { relativeToRoot, vaultFilePath } from "../bridge/vault";
import { translate, useLocaleVersion } from "../i18n";
import { commands as backend, isDesktop, NO_TEXTS } from "../platform/ipc";
import type { FileEntry } from "../platform/types";
import { listFieldKeys } from "../sidebar/entryRows";
import { CommandIcon, FileIcon, StarIcon } from "../sidebar/icons";
import { textOr } from "../ui/texts";
import { useLayoutStore } from "../state/layout";
import { useAppStore } from "../state/store";
import { focusNote } from "../tabs/caret";
import { openFile } from "../tabs/openFile";
import { useSwitcherCommands } from "./commands";
import {
  switcherItems,
  type SwitcherCommand,
  type SwitcherItem,
} from "./items";
import { createLatest } from "../ui/latest";
import "./switcher.css";

export const SEARCH_DELAY_MS = 200;

export interface QuickSwitcherProps {
  commands: readonly SwitcherCommand[];
  onOpenFile(entry: FileEntry): void;
  onClose(): void;
}

export function QuickSwitcher(props: QuickSwitcherProps) {
  useLocaleVersion();
  const { onClose } = props;
  const favourites = useAppStore((s) => s.favourites);
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<FileEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [latest] = useState(createLatest);
  const [root] = useState(() => vaultFilePath(""));
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const before = document.activeElement;
    const frame = requestAnimationFrame(() => field.current?.focus());
    return () => {
      cancelAnimationFrame(frame);
      // Closed with the focus on nothing (the note shown picked, Escape): it
      // goes back where it was, the note's caret by default; a note opened from
      // here or a dialog a command opened takes it itself.
      const now = document.activeElement;
      if (now !== null && now !== document.body) return;
      const elsewhere =
        before instanceof HTMLElement &&
        before.isConnected &&
        before !== document.body &&
        !before.closest('[data-testid="editor-area"]');
      if (elsewhere) before.focus();
      else focusNote();
    };
  }, []);

  useEffect(() => {
    setHighlight(0);
    if (query.trim() === "") {
      latest.cancel();
      setHits([]);
      setLoading(false);
      return;
    }
    setLoading(true);
    const current = latest.next();
    const timer = setTimeout(() => {
      const search = isDesktop
        ? backend.findFiles(root, query, NO_TEXTS).then((l) => l.files)
        : Promise.resolve([]);
      search
        .catch((err: unknown) => {
          console.error("find_files failed:", err);
          return [] as FileEntry[];
        })
        .then((files) => {
          if (!current()) return;
          setHits(files);
          setLoading(false);
        });
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [latest, query, root]);

  const favouritePaths = useMemo(
    () => new Set(favourites.map((f) => f.file_path)),
    [favourites],
  );
  const items = useMemo(
    () =>
      switcherItems(query, props.commands, hits, (e) =>
        favouritePaths.has(e.file_path),
      ),
    [query, props.commands, hits, favouritePaths],
  );

  useEffect(() => {
    list.current
      ?.querySelector(`[data-index="${highlight}"]`)
      ?.scrollIntoView?.({ block: "nearest" });
  }, [highlight, items]);

  const choose = (item: SwitcherItem | undefined) => {
    if (!item) return;
    onClose();
    if (item.kind === "command") item.command.onSelect();
    else if (!item.entry.is_dir) props.onOpenFile(item.entry);
  };

  const listKeys = listFieldKeys(items.length, setHighlight, () =>
    choose(items[highlight]),
  );
  const onKeyDown = (event: React.KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Escape") return listKeys(event);
    event.preventDefault();
    event.stopPropagation();
    onClose();
  };

  const placeholder = textOr(
    "QUICK_SWITCHER_PLACEHOLDER",
    "Search files or commands...",
  );
  const activeId = items[highlight] ? `switcher-item-${highlight}` : undefined;
  return (
    <div className="switcher-overlay" role="presentation">
      <div
        className="switcher-backdrop"
        onClick={onClose}
        data-testid="switcher-backdrop"
      />
      <div
        className="switcher-panel popover-panel"
        role="dialog"
        aria-modal="true"
        aria-label={placeholder}
      >
        <div className="switcher-field">
          <input
            ref={field}
            className="switcher-input"
            value={query}
            placeholder={placeholder}
            role="combobox"
            aria-expanded="true"
            aria-controls="switcher-list"
            aria-activedescendant={activeId}
            aria-autocomplete="list"
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={onKeyDown}
          />
          {loading ? <span className="switcher-loading">...</span> : null}
        </div>
        <div
          ref={list}
          id="switcher-list"
          role="listbox"
          className="switcher-list"
        >
          {query.trim() !== "" && items.length === 0 && !loading ? (
            <div className="switcher-empty">
              {translate("SEARCH_NO_RESULTS")}
            </div>
          ) : null}
          {items.map((item, index) => (
            <SwitcherRow
              key={
                item.kind === "command"
                  ? `command:${item.command.id}`
                  : `file:${item.entry.file_path}`
              }
              item={item}
              index={index}
              highlighted={index === highlight}
              favourite={
                item.kind === "file" && favouritePaths.has(item.entry.file_path)
              }
              root={root}
              onHover={() => setHighlight(index)}
              onChoose={() => choose(item)}
            />
          ))}
        </div>
        <div className="switcher-footer">
          <span>
            <kbd>↑↓</kbd> {translate("QUICK_SWITCHER_HINT_NAVIGATE")}
          </span>
          <span>
            <kbd>↵</kbd> {translate("QUICK_SWITCHER_HINT_OPEN")}
          </span>
          <span>
            <kbd>esc</kbd> {translate("QUICK_SWITCHER_HINT_CLOSE")}
          </span>
        </div>
      </div>
    </div>
  );
}

function SwitcherRow(props: {
  item: SwitcherItem;
  index: number;
  highlighted: boolean;
  favourite: boolean;
  root: string;
  onHover(): void;
  onChoose(): void;
}) {
  const { item } = props;
  const icon =
    item.kind === "command" ? (
      (item.command.icon ?? <CommandIcon />)
    ) : props.favourite ? (
      <StarIcon filled />
    ) : (
      <FileIcon />
    );
  const label =
    item.kind === "command" ? item.command.label : item.entry.file_name;
  const detail =
    item.kind === "command"
      ? item.command.shortcut
      : relativeToRoot(item.entry.file_path, props.root);
  return (
    <div
      id={`switcher-item-${props.index}`}
      data-index={props.index}
      role="option"
      aria-selected={props.highlighted}
      className={`switcher-row${props.highlighted ? " switcher-row-active" : ""}`}
      onMouseMove={props.highlighted ? undefined : props.onHover}
      onClick={props.onChoose}
    >
      <span className="switcher-icon">{icon}</span>
      <span className="switcher-label">{label}</span>
      {detail ? (
        <span
          className={
            item.kind === "file" ? "switcher-path" : "switcher-shortcut"
          }
          title={item.kind === "file" ? detail : undefined}
        >
          {detail}
        </span>
      ) : null}
    </div>
  );
}

/** The switcher while the layout has it open; each opening starts afresh. */
export function QuickSwitcherHost() {
  const open = useLayoutStore((s) => s.switcherOpen);
  return open ? <OpenSwitcher /> : null;
}

function OpenSwitcher() {
  const commands = useSwitcherCommands();
  return (
    <QuickSwitcher
      commands={commands}
      onOpenFile={openFile}
      onClose={() => useLayoutStore.getState().toggleSwitcher(false)}
    />
  );
}
