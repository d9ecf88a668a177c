// The shortcuts tab: the application's and the editor's keys, filtered.

import { useMemo, useState } from "react";
import { translate } from "../i18n";
import {
  appRows,
  editorRows,
  filterRows,
  type ShortcutRow,
} from "./shortcutRows";

function Section({ heading, rows }: { heading: string; rows: ShortcutRow[] }) {
  if (rows.length === 0) return null;
  return (
    <div className="dialog-field">
      <span className="dialog-label">{heading}</span>
      {rows.map((row) => (
        <div key={row.id} className="dialog-shortcut-row">
          <span>
            <kbd className="dialog-kbd">{row.shown}</kbd>
          </span>
          <span>{translate(row.labelKey)}</span>
        </div>
      ))}
    </div>
  );
}

export function ShortcutsTab() {
  const [filter, setFilter] = useState("");
  const app = useMemo(() => appRows(), []);
  const editor = useMemo(() => editorRows(), []);
  const shownApp = filterRows(app, filter, translate);
  const shownEditor = filterRows(editor, filter, translate);
  return (
    <>
      <input
        className="dialog-input"
        type="search"
        placeholder="Search shortcuts…"
        aria-label="Search shortcuts"
        value={filter}
        onChange={(e) => setFilter(e.target.value)}
      />
      <div className="settings-shortcuts">
        <Section heading={translate("SETTING_SHORTCUTS_APP")} rows={shownApp} />
        <Section
          heading={translate("SETTING_SHORTCUTS_EDITOR")}
          rows={shownEditor}
        />
        {shownApp.length === 0 && shownEditor.length === 0 ? (
          <div className="dialog-version">No shortcuts match.</div>
        ) : null}
      </div>
    </>
  );
}
