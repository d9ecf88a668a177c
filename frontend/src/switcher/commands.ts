// The quick switcher's commands: the built-in ones in their fixed order, then
// those the plug-ins registered. Built again when the plug-in commands change
// or encryption is switched on or off.

import { createElement, useLayoutEffect, useState } from "react";
import { IMPORT_ZIP_EVENT } from "../archive/events";
import { translate } from "../i18n";
import { isDesktop } from "../platform/ipc";
import { commandSignal, listPluginCommands } from "../plugins/registry";
import { lockApp } from "../lock/lockAction";
import { PlugIcon } from "../sidebar/icons";
import { askFeedback } from "../news/feedback";
import { shortcutText, type ShortcutId } from "../ui/shortcuts";
import { useLayoutStore } from "../state/layout";
import { useAppStore } from "../state/store";
import {
  fileEntry,
  openExportDialog,
  showFileLocation,
  toggleFavourite,
} from "../tabs/fileActions";
import type { SwitcherCommand } from "./items";

interface BuiltIn {
  id: string;
  key: string;
  english: string;
  shortcut?: ShortcutId;
  run(): void;
  /** Listed only when this answers true. */
  when?(encryptionEnabled: boolean): boolean;
}

const activeTab = () => {
  const { activeTabPath, tabsById } = useAppStore.getState();
  return activeTabPath ? tabsById[activeTabPath] : undefined;
};

const closeEvery = (keep: string | null) => {
  for (const tab of [...useAppStore.getState().tabs])
    if (tab.file_path !== keep) useAppStore.getState().closeTab(tab.file_path);
};

const BUILT_IN: readonly BuiltIn[] = [
  {
    id: "settings",
    key: "APP_MAIN_SETTINGS",
    english: "Open Settings",
    shortcut: "settings",
    run: () => useLayoutStore.getState().openDialog("settings"),
  },
  {
    id: "raw-panel",
    key: "APP_RAW_MD_PANEL",
    english: "Toggle Raw Markdown Panel",
    shortcut: "raw-panel",
    run: () => useLayoutStore.getState().toggleRawPanel(),
  },
  {
    id: "toggle-sidebar",
    key: "APP_TOGGLE_SIDEBAR",
    english: "Toggle Sidebar",
    shortcut: "toggle-sidebar",
    run: () => useLayoutStore.getState().toggleSidebar(),
  },
  {
    id: "lock",
    key: "APP_LOCK",
    english: "Lock App",
    shortcut: "lock",
    run: () => void lockApp(),
    when: (encrypted) => encrypted,
  },
  {
    id: "show-file-location",
    key: "APP_SHOW_FILE_LOCATION",
    english: "Show File Location",
    run: () => {
      const tab = activeTab();
      if (tab && isDesktop) showFileLocation(tab.file_path);
    },
  },
  {
    id: "export-print",
    key: "APP_EXPORT_PRINT",
    english: "Export and Print",
    run: openExportDialog,
  },
  {
    id: "toggle-favorite",
    key: "APP_TOGGLE_FAVORITE",
    english: "Toggle Favorite",
    run: () => {
      const tab = activeTab();
      if (tab) toggleFavourite(fileEntry(tab.file_path, tab.file_name));
    },
  },
  {
    id: "close-other-tabs",
    key: "TAB_CLOSE_OTHERS",
    english: "Close Others",
    run: () => closeEvery(useAppStore.getState().activeTabPath),
  },
  {
    id: "close-all-tabs",
    key: "APP_CLOSE_ALL_TABS",
    english: "Close All Tabs",
    run: () => closeEvery(null),
  },
  {
    id: "manage-plugins",
    key: "PLUGINS_MANAGE_TITLE",
    english: "Manage Plugins",
    run: () => useLayoutStore.getState().openDialog("plugins"),
  },
  {
    id: "import-zip",
    key: "APP_MAIN_IMPORT_ZIP",
    english: "Import from Zip",
    run: () => window.dispatchEvent(new Event(IMPORT_ZIP_EVENT)),
    when: () => isDesktop,
  },
  {
    id: "whats-new",
    key: "APP_MAIN_WHATS_NEW",
    english: "What's New",
    run: () => useLayoutStore.getState().openDialog("news"),
  },
  {
    id: "feedback",
    key: "APP_MAIN_FEEDBACK",
    english: "Feedback",
    run: () => void askFeedback(),
  },
];

export function switcherCommands(
  encryptionEnabled: boolean,
): SwitcherCommand[] {
  const builtIn = BUILT_IN.filter(
    (c) => !c.when || c.when(encryptionEnabled),
  ).map((c): SwitcherCommand => ({
    id: c.id,
    label: translate(c.key) || c.english,
    shortcut: c.shortcut ? shortcutText(c.shortcut) : undefined,
    onSelect: c.run,
  }));
  const plugins = listPluginCommands().map((c): SwitcherCommand => ({
    id: c.id,
    label: c.label,
    icon: c.icon ?? createElement(PlugIcon),
    shortcut: c.shortcut,
    onSelect: c.onSelect,
  }));
  return [...builtIn, ...plugins];
}

export function useSwitcherCommands(): SwitcherCommand[] {
  const encryptionEnabled = useAppStore((s) => s.encryptionEnabled);
  // Listed when the switcher opens (the labels follow the locale of that moment) and
  // again when the lock's setting changes or a plug-in adds or removes a command;
  // before the paint, so the switcher never shows an empty list.
  const [list, setList] = useState<SwitcherCommand[]>([]);
  useLayoutEffect(() => {
    const update = () => setList(switcherCommands(encryptionEnabled));
    update();
    return commandSignal.subscribe(update);
  }, [encryptionEnabled]);
  return list;
}
