// The rows of the shortcuts tab and their filter.

import { detectOs, type OsName } from "../bridge/util";
import { SHORTCUTS } from "../ui/shortcuts";

export interface ShortcutRow {
  id: string;
  labelKey: string;
  /** The key text shown on this platform. */
  shown: string;
  /** Every key text the filter looks at. */
  searched: string[];
}

export function appRows(os: OsName = detectOs()): ShortcutRow[] {
  return SHORTCUTS.map((s) => ({
    id: s.id,
    labelKey: s.labelKey,
    shown: os === "MAC" ? s.macText : s.text,
    searched: [s.text, s.macText],
  }));
}

export function editorRows(os: OsName = detectOs()): ShortcutRow[] {
  const mod = os === "MAC" ? "Cmd" : "Ctrl";
  const rows: Array<[string, string]> = [
    ["Shift Enter", "SHORTCUT_BREAK_LINE"],
    [`${mod} [`, "SHORTCUT_LIST_UP"],
    [`${mod} ]`, "SHORTCUT_LIST_DOWN"],
    [`${mod} Alt 0-6`, "SHORTCUT_HEADINGS"],
    [`${mod} Alt C`, "SHORTCUT_CODE_FENCE"],
  ];
  return rows.map(([text, labelKey]) => ({
    id: labelKey,
    labelKey,
    shown: text,
    searched: [text],
  }));
}

/** The rows whose translated label or one of whose key texts holds the filter, ignoring case. */
export function filterRows(
  rows: ShortcutRow[],
  filter: string,
  label: (key: string) => string,
): ShortcutRow[] {
  const needle = filter.toLowerCase();
  if (needle === "") return rows;
  return rows.filter(
    (row) =>
      label(row.labelKey).toLowerCase().includes(needle) ||
      row.searched.some((text) => text.toLowerCase().includes(needle)),
  );
}
