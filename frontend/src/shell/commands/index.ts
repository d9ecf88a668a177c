// The application's own commands, in the order the quick switcher lists
// them; those run by their keys only follow.

import type { Command } from "../../ui/commands";
import { feedback, importZip, lock, managePlugins, whatsNew } from "./app";
import {
  exportPrint,
  saveNowCommand,
  showFileLocation,
  toggleEditorMode,
  toggleFavorite,
} from "./note";
import {
  folderUp,
  nextSidebarMode,
  prevSidebarMode,
  quickSwitcher,
  rawPanel,
  search,
  settings,
  toggleSidebar,
} from "./panels";
import {
  closeAllTabs,
  closeOtherTabs,
  closeTab,
  jumpToTab,
  nextTab,
  prevTab,
} from "./tabs";

export function builtInCommands(): Command[] {
  return [
    settings,
    rawPanel,
    toggleSidebar,
    lock,
    showFileLocation,
    exportPrint,
    toggleFavorite,
    closeOtherTabs,
    closeAllTabs,
    managePlugins,
    importZip,
    whatsNew,
    feedback,
    quickSwitcher,
    search,
    toggleEditorMode,
    closeTab,
    nextTab,
    prevTab,
    prevSidebarMode,
    nextSidebarMode,
    folderUp,
    jumpToTab,
    saveNowCommand,
  ];
}
