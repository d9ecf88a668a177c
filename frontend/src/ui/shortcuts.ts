// The application's keyboard shortcuts: one table that the command registry,
// the settings dialog and the quick switcher share. Its combinations are in
// the canonical form of keys.ts, read from a key press by its key positions.

import { detectOs, type OsName } from "../bridge/util";
import { keyOf, shortcutCombination, type KeyInput } from "./keys";

export type ShortcutId =
  | "quick-switcher"
  | "settings"
  | "toggle-sidebar"
  | "search"
  | "raw-panel"
  | "toggle-editor-mode"
  | "lock"
  | "close-tab"
  | "next-tab"
  | "prev-tab"
  | "prev-mode-tab"
  | "next-mode-tab"
  | "folder-up"
  | "tab-1-9"
  | "save-now";

export interface Shortcut {
  id: ShortcutId;
  labelKey: string;
  text: string;
  macText: string;
  /** The combinations it answers, in the canonical form of keys.ts. */
  keys: readonly string[];
}

export const SHORTCUTS: readonly Shortcut[] = [
  {
    id: "quick-switcher",
    labelKey: "SHORTCUT_QUICK_SWITCHER",
    text: "Ctrl P",
    macText: "⌘ P",
    keys: ["cmd+p"],
  },
  {
    id: "settings",
    labelKey: "SHORTCUT_OPEN_SETTINGS",
    text: "Ctrl ,",
    macText: "⌘ ,",
    keys: ["cmd+,"],
  },
  {
    id: "toggle-sidebar",
    labelKey: "SHORTCUT_TOGGLE_SIDEBAR",
    text: "Ctrl B / Ctrl \\",
    macText: "⌘ B / ⌘ \\",
    keys: ["cmd+b", "cmd+\\"],
  },
  {
    id: "search",
    labelKey: "SHORTCUT_SEARCH_FILES",
    text: "Ctrl /",
    macText: "⌘ /",
    keys: ["cmd+/"],
  },
  {
    id: "raw-panel",
    labelKey: "SHORTCUT_RAW_PANEL",
    text: "Ctrl ;",
    macText: "⌘ ;",
    keys: ["cmd+;"],
  },
  {
    id: "toggle-editor-mode",
    labelKey: "SHORTCUT_TOGGLE_EDITOR_MODE",
    text: "Ctrl .",
    macText: "⌘ .",
    keys: ["cmd+."],
  },
  {
    id: "lock",
    labelKey: "SHORTCUT_LOCK_APP",
    text: "Ctrl Shift L",
    macText: "⌘ ⇧ L",
    keys: ["cmd+shift+l"],
  },
  {
    id: "close-tab",
    labelKey: "SHORTCUT_CLOSE_TAB",
    text: "Ctrl W",
    macText: "⌘ W",
    keys: ["cmd+w"],
  },
  {
    id: "next-tab",
    labelKey: "SHORTCUT_NEXT_TAB",
    text: "Ctrl Shift ]",
    macText: "⌘ ⇧ ]",
    keys: ["cmd+shift+]"],
  },
  {
    id: "prev-tab",
    labelKey: "SHORTCUT_PREV_TAB",
    text: "Ctrl Shift [",
    macText: "⌘ ⇧ [",
    keys: ["cmd+shift+["],
  },
  {
    id: "prev-mode-tab",
    labelKey: "SHORTCUT_PREV_SIDEBAR_TAB",
    text: "Ctrl Shift <",
    macText: "⌘ ⇧ <",
    keys: ["cmd+shift+,"],
  },
  {
    id: "next-mode-tab",
    labelKey: "SHORTCUT_NEXT_SIDEBAR_TAB",
    text: "Ctrl Shift >",
    macText: "⌘ ⇧ >",
    keys: ["cmd+shift+."],
  },
  {
    id: "folder-up",
    labelKey: "SHORTCUT_DIR_UP",
    text: "Ctrl ↑",
    macText: "⌘ ↑",
    keys: ["cmd+arrowup"],
  },
  {
    id: "tab-1-9",
    labelKey: "SHORTCUT_JUMP_TAB",
    text: "Ctrl 1–9",
    macText: "⌘ 1–9",
    keys: ["1", "2", "3", "4", "5", "6", "7", "8", "9"].map((d) => `cmd+${d}`),
  },
  {
    id: "save-now",
    labelKey: "SHORTCUT_SAVE_NOW",
    text: "Ctrl S",
    macText: "⌘ S",
    keys: ["cmd+s"],
  },
];

export function shortcutText(id: ShortcutId, os: OsName = detectOs()): string {
  const s = SHORTCUTS.find((x) => x.id === id);
  if (!s) return "";
  return os === "MAC" ? s.macText : s.text;
}

/** The row of the table that answers a combination (canonical form), if any. */
export function shortcutHolding(combination: string): Shortcut | undefined {
  return SHORTCUTS.find((s) => s.keys.includes(combination));
}

export type ShortcutMatch = { id: ShortcutId; tab?: number } | null;

/** Which shortcut a key press asks for, or null when it is none of ours. */
export function matchShortcut(
  event: KeyInput,
  os: OsName = detectOs(),
): ShortcutMatch {
  const hit = shortcutHolding(shortcutCombination(event, os));
  if (!hit) return null;
  return hit.id === "tab-1-9"
    ? { id: hit.id, tab: Number(keyOf(event)) }
    : { id: hit.id };
}
