// Commands of the tab bar: closing tabs and moving between them.

import { useAppStore } from "../../state/store";
import { textOr } from "../../ui/texts";
import type { Command } from "../../ui/commands";

const store = () => useAppStore.getState();

function stepTab(step: 1 | -1): void {
  const { tabs, activeTabPath, setActiveTab } = store();
  if (tabs.length < 2) return;
  const at = tabs.findIndex((t) => t.file_path === activeTabPath);
  setActiveTab(tabs[(at + step + tabs.length) % tabs.length].file_path);
}

/** Closes every tab but `keep`, one by one. */
function closeEvery(keep: string | null): void {
  for (const tab of [...store().tabs])
    if (tab.file_path !== keep) store().closeTab(tab.file_path);
}

export const closeTab: Command = {
  id: "close-tab",
  shortcut: "close-tab",
  run: () => {
    const { activeTabPath } = store();
    if (activeTabPath) store().closeTab(activeTabPath);
  },
};

export const nextTab: Command = {
  id: "next-tab",
  shortcut: "next-tab",
  run: () => stepTab(1),
};

export const prevTab: Command = {
  id: "prev-tab",
  shortcut: "prev-tab",
  run: () => stepTab(-1),
};

export const jumpToTab: Command = {
  id: "tab-1-9",
  shortcut: "tab-1-9",
  run: (trigger) => {
    if (trigger.via !== "key") return;
    const tab = store().tabs[(trigger.tab ?? 0) - 1];
    if (tab) store().setActiveTab(tab.file_path);
  },
};

export const closeOtherTabs: Command = {
  id: "close-other-tabs",
  label: () => textOr("TAB_CLOSE_OTHERS", "Close Others"),
  run: () => closeEvery(store().activeTabPath),
};

export const closeAllTabs: Command = {
  id: "close-all-tabs",
  label: () => textOr("APP_CLOSE_ALL_TABS", "Close All Tabs"),
  run: () => closeEvery(null),
};
