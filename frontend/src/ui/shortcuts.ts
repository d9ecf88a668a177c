// The application's keyboard shortcuts: one table that the key handler, the
// settings dialog and the quick switcher share. Keys are matched by the
// physical key for punctuation and digits, so that Ctrl+Shift+] works on
// layouts where Shift turns "]" into "}".

import { detectOs, primaryModifierHeld, type OsName } from "../bridge/util";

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
  /** Key combinations as `comboOf` spells them. */
  keys: readonly string[];
}

export const SHORTCUTS: readonly Shortcut[] = [
  {
    id: "quick-switcher",
    labelKey: "SHORTCUT_QUICK_SWITCHER",
    text: "Ctrl P",
    macText: "⌘ P",
    keys: ["p"],
  },
  {
    id: "settings",
    labelKey: "SHORTCUT_OPEN_SETTINGS",
    text: "Ctrl ,",
    macText: "⌘ ,",
    keys: [","],
  },
  {
    id: "toggle-sidebar",
    labelKey: "SHORTCUT_TOGGLE_SIDEBAR",
    text: "Ctrl B / Ctrl \\",
    macText: "⌘ B / ⌘ \\",
    keys: ["b", "\\"],
  },
  {
    id: "search",
    labelKey: "SHORTCUT_SEARCH_FILES",
    text: "Ctrl /",
    macText: "⌘ /",
    keys: ["/"],
  },
  {
    id: "raw-panel",
    labelKey: "SHORTCUT_RAW_PANEL",
    text: "Ctrl ;",
    macText: "⌘ ;",
    keys: [";"],
  },
  {
    id: "toggle-editor-mode",
    labelKey: "SHORTCUT_TOGGLE_EDITOR_MODE",
    text: "Ctrl .",
    macText: "⌘ .",
    keys: ["."],
  },
  {
    id: "lock",
    labelKey: "SHORTCUT_LOCK_APP",
    text: "Ctrl Shift L",
    macText: "⌘ ⇧ L",
    keys: ["shift+l"],
  },
  {
    id: "close-tab",
    labelKey: "SHORTCUT_CLOSE_TAB",
    text: "Ctrl W",
    macText: "⌘ W",
    keys: ["w"],
  },
  {
    id: "next-tab",
    labelKey: "SHORTCUT_NEXT_TAB",
    text: "Ctrl Shift ]",
    macText: "⌘ ⇧ ]",
    keys: ["shift+]"],
  },
  {
    id: "prev-tab",
    labelKey: "SHORTCUT_PREV_TAB",
    text: "Ctrl Shift [",
    macText: "⌘ ⇧ [",
    keys: ["shift+["],
  },
  {
    id: "prev-mode-tab",
    labelKey: "SHORTCUT_PREV_SIDEBAR_TAB",
    text: "Ctrl Shift <",
    macText: "⌘ ⇧ <",
    keys: ["shift+,"],
  },
  {
    id: "next-mode-tab",
    labelKey: "SHORTCUT_NEXT_SIDEBAR_TAB",
    text: "Ctrl Shift >",
    macText: "⌘ ⇧ >",
    keys: ["shift+."],
  },
  {
    id: "folder-up",
    labelKey: "SHORTCUT_DIR_UP",
    text: "Ctrl ↑",
    macText: "⌘ ↑",
    keys: ["arrowup"],
  },
  {
    id: "tab-1-9",
    labelKey: "SHORTCUT_JUMP_TAB",
    text: "Ctrl 1–9",
    macText: "⌘ 1–9",
    keys: [],
  },
  {
    id: "save-now",
    labelKey: "SHORTCUT_SAVE_NOW",
    text: "Ctrl S",
    macText: "⌘ S",
    keys: ["s"],
  },
];

export function shortcutText(id: ShortcutId, os: OsName = detectOs()): string {
  const s = SHORTCUTS.find((x) => x.id === id);
  if (!s) return "";
  return os === "MAC" ? s.macText : s.text;
}

// Physical keys whose character Shift (or the layout) changes.
const CODE_KEYS: Record<string, string> = {
  BracketLeft: "[",
  BracketRight: "]",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backslash: "\\",
  Semicolon: ";",
};

type KeyInput = Pick<
  KeyboardEvent,
  "key" | "code" | "shiftKey" | "ctrlKey" | "metaKey" | "altKey"
>;

/** The key as the table names it: punctuation by its key position, letters lower-cased. */
export function keyOf(event: KeyInput): string {
  if (CODE_KEYS[event.code]) return CODE_KEYS[event.code];
  if (/^Digit[0-9]$/.test(event.code)) return event.code.slice(5);
  // A letter typed on another script's layout is matched by its key position.
  if (
    event.key.length === 1 &&
    event.key.charCodeAt(0) > 127 &&
    /^Key[A-Z]$/.test(event.code)
  ) {
    return event.code.slice(3).toLowerCase();
  }
  return event.key.toLowerCase();
}

export type ShortcutMatch = { id: ShortcutId; tab?: number } | null;

/** Which shortcut a key press asks for, or null when it is none of ours. */
export function matchShortcut(
  event: KeyInput,
  os: OsName = detectOs(),
): ShortcutMatch {
  if (!primaryModifierHeld(event, os) || event.altKey) return null;
  const key = keyOf(event);
  if (!event.shiftKey && /^[1-9]$/.test(key))
    return { id: "tab-1-9", tab: Number(key) };
  const combo = event.shiftKey ? `shift+${key}` : key;
  const hit = SHORTCUTS.find((s) => s.keys.includes(combo));
  return hit ? { id: hit.id } : null;
}
