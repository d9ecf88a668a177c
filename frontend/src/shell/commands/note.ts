// Commands on the note of the active tab: its view, saving, its place on
// disk, export and the favourites.

import { flushPendingWrites } from "../../bridge/commands";
import { sendAppEvent } from "../../platform/appEvents";
import { isDesktop } from "../../platform/ipc";
import { useAppStore } from "../../state/store";
import {
  fileEntry,
  showFileLocation as revealFile,
  toggleFavourite,
} from "../../tabs/fileActions";
import { saveQueue, SAVED_SHOWN_MS } from "../../tabs/saves";
import { textOr } from "../../ui/texts";
import type { Command } from "../../ui/commands";

const store = () => useAppStore.getState();

const activeTab = () => {
  const { activeTabPath, tabsById } = store();
  return activeTabPath ? tabsById[activeTabPath] : undefined;
};

async function saveNow(): Promise<void> {
  store().setSaveStatus("saving");
  try {
    await flushPendingWrites();
  } catch {
    // The queue has already said which note failed; its dot stays on "saving".
  }
  if (saveQueue.hasUnsaved()) return;
  store().setSaveStatus("saved");
  setTimeout(() => {
    if (store().saveStatus === "saved") store().setSaveStatus("idle");
  }, SAVED_SHOWN_MS);
}

export const toggleEditorMode: Command = {
  id: "toggle-editor-mode",
  shortcut: "toggle-editor-mode",
  run: () => {
    const tab = activeTab();
    if (!tab) return;
    store().setTabEditorMode(
      tab.file_path,
      tab.editorMode === "md-text" ? "md" : "md-text",
    );
  },
};

export const saveNowCommand: Command = {
  id: "save-now",
  shortcut: "save-now",
  run: () => void saveNow(),
};

export const showFileLocation: Command = {
  id: "show-file-location",
  label: () => textOr("APP_SHOW_FILE_LOCATION", "Show File Location"),
  run: () => {
    const tab = activeTab();
    if (tab && isDesktop) revealFile(tab.file_path);
  },
};

export const exportPrint: Command = {
  id: "export-print",
  label: () => textOr("APP_EXPORT_PRINT", "Export and Print"),
  run: () => sendAppEvent("open-export-modal"),
};

export const toggleFavorite: Command = {
  id: "toggle-favorite",
  label: () => textOr("APP_TOGGLE_FAVORITE", "Toggle Favorite"),
  run: () => {
    const tab = activeTab();
    if (tab) toggleFavourite(fileEntry(tab.file_path, tab.file_name));
  },
};
