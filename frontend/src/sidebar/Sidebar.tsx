// The sidebar's content: the strip of modes and the body of the mode chosen
// (the tree, the recent and favourite lists, the vault search). The main
// layout holds it in its resizable column and owns the mode.

import { useCallback } from "react";
import { cachedDirectory, listDirectoryCached } from "../bridge/commands";
import { sampleListing } from "../bridge/web";
import { translate, useLocaleVersion } from "../i18n";
import { isDesktop } from "../platform/ipc";
import type { DirListing, FileEntry } from "../platform/types";
import { useAppStore } from "../state/store";
import { useLayoutStore, type SidebarMode } from "../state/layout";
import { FileTree, type FileTreeProps } from "./FileTree";
import { CollapseIcon, SearchIcon, StarIcon } from "./icons";
import { FavouritesMode, RecentMode } from "./ListModes";
import { useRevealOnActivation } from "./reveal";
import { SearchMode } from "./SearchMode";
import "./sidebar.css";

/** A folder's listing; the listing caches know folders without a trailing separator. */
function listFolder(folder: string): Promise<DirListing> {
  if (!isDesktop) return Promise.resolve(sampleListing());
  return listDirectoryCached(folder.replace(/[\\/]+$/, ""));
}

function knownFolder(folder: string): DirListing | undefined {
  if (!isDesktop) return sampleListing();
  return cachedDirectory(folder.replace(/[\\/]+$/, ""));
}

export interface SidebarProps extends Pick<
  FileTreeProps,
  "onExport" | "importZip"
> {
  /** The main layout's opening of a file in a tab. */
  onOpenFile(entry: FileEntry): void;
}

const MODES: ReadonlyArray<{
  mode: SidebarMode;
  label: () => string;
  icon?: () => React.ReactNode;
}> = [
  { mode: "ALL", label: () => translate("APP_MAIN_TAB_ALL") },
  { mode: "RECENT", label: () => translate("APP_MAIN_TAB_RECENT") },
  {
    mode: "FAVORITES",
    label: () => translate("APP_MAIN_TAB_FAVORITES"),
    icon: () => <StarIcon />,
  },
  {
    mode: "SEARCH",
    label: () => translate("APP_MAIN_TAB_SEARCH"),
    icon: () => <SearchIcon />,
  },
];

export function Sidebar(props: SidebarProps) {
  useLocaleVersion();
  useRevealOnActivation();
  const mode = useLayoutStore((s) => s.sidebarMode);
  const setMode = useLayoutStore((s) => s.setSidebarMode);
  const toggleSidebar = useLayoutStore((s) => s.toggleSidebar);
  const vaultPath = useAppStore((s) => s.vaultPath);
  const dataDir = useAppStore((s) => s.dataDir);
  const root = vaultPath !== "" ? `${vaultPath}/` : dataDir;
  const { onOpenFile } = props;
  const open = useCallback(
    (entry: FileEntry) => onOpenFile(entry),
    [onOpenFile],
  );

  return (
    <div
      className="sidebar-body flex min-h-0 flex-1 flex-col"
      data-testid="sidebar-body"
    >
      <div className="sidebar-tabs" role="tablist" aria-label="Sidebar">
        {MODES.map((m) => (
          <button
            key={m.mode}
            type="button"
            role="tab"
            aria-selected={mode === m.mode}
            title={m.label()}
            aria-label={m.label()}
            className={`sidebar-tab${m.icon ? " sidebar-tab-icon" : ""}${mode === m.mode ? " sidebar-tab-active" : ""}`}
            onClick={() => setMode(m.mode)}
          >
            {m.icon ? m.icon() : m.label()}
          </button>
        ))}
        <button
          type="button"
          className="sidebar-tab sidebar-collapse"
          title={translate("APP_TOGGLE_SIDEBAR")}
          aria-label={translate("APP_TOGGLE_SIDEBAR")}
          onClick={() => toggleSidebar(false)}
        >
          <CollapseIcon />
        </button>
      </div>
      {mode === "ALL" ? (
        <FileTree
          root={root}
          list={listFolder}
          known={knownFolder}
          onOpen={open}
          onExport={props.onExport}
          importZip={props.importZip}
        />
      ) : mode === "RECENT" ? (
        <RecentMode root={root} onOpen={open} />
      ) : mode === "FAVORITES" ? (
        <FavouritesMode onOpen={open} />
      ) : (
        <SearchMode root={root} />
      )}
    </div>
  );
}
