// Row and column buttons above the table that holds the caret.

import {
  addColumnAfter,
  addColumnBefore,
  addRowAfter,
  addRowBefore,
  deleteColumn,
  deleteRow,
  isInTable,
} from "@milkdown/prose/tables";
import { type Command, Plugin, PluginKey } from "@milkdown/prose/state";
import type { EditorView } from "@milkdown/prose/view";
import { translate } from "../../i18n";

const BUTTONS: [string, Command][] = [
  ["ADD_ROW_BEFORE", addRowBefore],
  ["ADD_ROW_AFTER", addRowAfter],
  ["DELETE_ROW", deleteRow],
  ["ADD_COL_BEFORE", addColumnBefore],
  ["ADD_COL_AFTER", addColumnAfter],
  ["DELETE_COL", deleteColumn],
];

class TableToolbarView {
  private readonly bar = document.createElement("div");
  private readonly container: HTMLElement;

  constructor(private view: EditorView) {
    this.bar.className = "table-toolbar";
    this.bar.style.display = "none";
    for (const [name, command] of BUTTONS) {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "table-toolbar-btn";
      b.textContent = translate(`TABLE_TOOLBAR_${name}_LABEL`);
      b.title = translate(`TABLE_TOOLBAR_${name}_TITLE`);
      b.addEventListener("pointerdown", (e) => {
        e.preventDefault();
        command(this.view.state, this.view.dispatch, this.view);
        this.view.focus();
      });
      this.bar.append(b);
    }
    this.container =
      (view.dom.closest(".milkdown") as HTMLElement | null) ?? document.body;
    if (this.container !== document.body)
      this.container.style.position = "relative";
    this.container.append(this.bar);
    this.update(view);
  }

  update(view: EditorView) {
    this.view = view;
    const table = isInTable(view.state) ? this.tableAtSelection() : null;
    if (!table) {
      this.bar.style.display = "none";
      return;
    }
    this.bar.style.display = "flex";
    const box = table.getBoundingClientRect();
    const base = this.container.getBoundingClientRect();
    const top =
      box.top - base.top + this.container.scrollTop - this.bar.offsetHeight - 4;
    this.bar.style.top = `${top}px`;
    // Right-aligned with the table, but never pushed out past the container's left edge.
    this.bar.style.left = `${Math.max(0, box.right - base.left - this.bar.offsetWidth)}px`;
  }

  private tableAtSelection(): HTMLElement | null {
    const { node } = this.view.domAtPos(this.view.state.selection.from);
    const el = node instanceof Element ? node : node.parentElement;
    return (el?.closest("table") as HTMLElement | null) ?? null;
  }

  destroy() {
    this.bar.remove();
  }
}

export const tableToolbarPlugin = () =>
  new Plugin({
    key: new PluginKey("table-toolbar"),
    view: (view) => new TableToolbarView(view),
  });
