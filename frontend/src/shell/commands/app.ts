// Commands of the application as a whole: the lock, plug-ins, archive
// import, release news and feedback.

import { translate } from "../../i18n";
import { lockApp } from "../../lock/lockAction";
import { askFeedback } from "../../news/feedback";
import { sendAppEvent } from "../../platform/appEvents";
import { isDesktop } from "../../platform/ipc";
import { useLayoutStore } from "../../state/layout";
import { useAppStore } from "../../state/store";
import { textOr } from "../../ui/texts";
import { showInfo } from "../../ui/toasts";
import type { Command } from "../../ui/commands";

/**
 * Only a vault with encryption can be locked: the switcher lists the command
 * only then, and its keys without it say why nothing locks, leaving the key
 * press to others.
 */
export const lock: Command = {
  id: "lock",
  label: () => textOr("APP_LOCK", "Lock App"),
  shortcut: "lock",
  when: () => useAppStore.getState().encryptionEnabled,
  unavailable: () => showInfo(translate("LOCK_UNAVAILABLE")),
  run: () => void lockApp(),
};

export const managePlugins: Command = {
  id: "manage-plugins",
  label: () => textOr("PLUGINS_MANAGE_TITLE", "Manage Plugins"),
  run: () => useLayoutStore.getState().openDialog("plugins"),
};

export const importZip: Command = {
  id: "import-zip",
  label: () => textOr("APP_MAIN_IMPORT_ZIP", "Import from Zip"),
  when: () => isDesktop,
  run: () => sendAppEvent("quillory:import-zip"),
};

export const whatsNew: Command = {
  id: "whats-new",
  label: () => textOr("APP_MAIN_WHATS_NEW", "What's New"),
  run: () => useLayoutStore.getState().openDialog("news"),
};

export const feedback: Command = {
  id: "feedback",
  label: () => textOr("APP_MAIN_FEEDBACK", "Feedback"),
  run: () => void askFeedback(),
};
