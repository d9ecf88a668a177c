// The slash menu: "/" at the start of a paragraph lists block kinds; typing
// narrows the list, arrows and Enter pick one, Escape closes it.

import type { Ctx } from "@milkdown/ctx";
import { SlashProvider } from "@milkdown/plugin-slash";
import { createTable } from "@milkdown/preset-gfm";
import type { Node as PmNode, Schema } from "@milkdown/prose/model";
import {
  Selection,
  type EditorState,
  type Transaction,
} from "@milkdown/prose/state";
import { setBlockType, wrapIn } from "@milkdown/prose/commands";
import type { EditorView } from "@milkdown/prose/view";
import { holdReports } from "../changeTracker";
import { menuView } from "./shared";

type Action = (state: EditorState, ctx: Ctx) => Transaction | null;

export interface SlashItem {
  id: string;
  label: string;
  keywords: string[];
  run: Action;
}

function blockCommand(
  apply: (schema: Schema) => ReturnType<typeof setBlockType>,
): Action {
  return (state) => {
    let out: Transaction | null = null;
    apply(state.schema)(state, (tr) => (out = tr));
    return out;
  };
}

function replaceSelection(
  make: (state: EditorState, ctx: Ctx) => PmNode | null,
): Action {
  return (state, ctx) => {
    const node = make(state, ctx);
    return node ? state.tr.replaceSelectionWith(node).scrollIntoView() : null;
  };
}

const randomId = () => Math.random().toString(36).slice(2, 10);

export const SLASH_ITEMS: SlashItem[] = [
  {
    id: "paragraph",
    label: "Paragraph",
    keywords: ["text", "paragraph", "normal"],
    run: blockCommand((s) => setBlockType(s.nodes.paragraph)),
  },
  ...[1, 2, 3].map((level) => ({
    id: `heading-${level}`,
    label: `Heading ${level}`,
    keywords: [
      `h${level}`,
      ["title", "section", "subsection"][level - 1],
      "heading",
    ],
    run: blockCommand((s) => setBlockType(s.nodes.heading, { level })),
  })),
  {
    id: "bullet-list",
    label: "Bullet List",
    keywords: ["list", "bullet", "ul"],
    run: blockCommand((s) => wrapIn(s.nodes.bullet_list)),
  },
  {
    id: "numbered-list",
    label: "Numbered List",
    keywords: ["list", "ordered", "numbered", "ol"],
    run: blockCommand((s) => wrapIn(s.nodes.ordered_list)),
  },
  {
    id: "blockquote",
    label: "Blockquote",
    keywords: ["quote", "blockquote", "callout"],
    run: blockCommand((s) => wrapIn(s.nodes.blockquote)),
  },
  {
    id: "code-block",
    label: "Code Block",
    keywords: ["code", "fence", "snippet"],
    run: blockCommand((s) => setBlockType(s.nodes.code_block)),
  },
  {
    id: "math-block",
    label: "Math Block",
    keywords: ["math", "equation", "latex", "formula"],
    run: blockCommand((s) => setBlockType(s.nodes.math_block, { value: "" })),
  },
  {
    id: "mermaid-diagram",
    label: "Mermaid Diagram",
    keywords: ["diagram", "mermaid", "flowchart", "graph"],
    run: blockCommand((s) =>
      setBlockType(s.nodes.diagram, {
        value: "",
        identity: `mermaid-${randomId()}`,
      }),
    ),
  },
  {
    id: "divide-line",
    label: "Divide Line",
    keywords: [
      "divider",
      "divide",
      "hr",
      "horizontal",
      "rule",
      "separator",
      "line",
    ],
    run: replaceSelection((state) => state.schema.nodes.hr.create()),
  },
  {
    id: "table",
    label: "Table",
    keywords: ["table", "grid", "rows", "columns", "spreadsheet"],
    run: (state, ctx) => {
      const table = createTable(ctx, 3, 3);
      const tr = state.tr.replaceSelectionWith(table);
      // The caret goes into the first cell, so what is typed next fills the table.
      let at = -1;
      tr.doc.descendants((node, pos) => {
        if (node === table) at = pos;
        return at < 0 && !node.isTextblock;
      });
      const cell =
        at >= 0 ? Selection.findFrom(tr.doc.resolve(at + 1), 1, true) : null;
      if (cell) tr.setSelection(cell);
      return tr.scrollIntoView();
    },
  },
];

/** The query after "/" when the text before the caret is a slash command, else null. */
export function slashQuery(textBefore: string | undefined): string | null {
  if (textBefore === undefined) return null;
  const m = /^\/([A-Za-z0-9 -]*)$/.exec(textBefore);
  return m ? m[1].trim().toLowerCase() : null;
}

export function matchingItems(query: string): SlashItem[] {
  if (query === "") return SLASH_ITEMS;
  return SLASH_ITEMS.filter((item) =>
    `${item.label} ${item.keywords.join(" ")}`.toLowerCase().includes(query),
  );
}

export interface SlashMenu {
  view: (view: EditorView) => {
    update(view: EditorView, prev?: EditorState): void;
    destroy(): void;
  };
  handleKeyDown: (view: EditorView, event: KeyboardEvent) => boolean;
}

export function createSlashMenu(ctx: Ctx): SlashMenu {
  const element = document.createElement("div");
  element.className = "slash-menu";
  element.setAttribute("role", "listbox");
  element.tabIndex = -1;
  element.dataset.show = "false";

  let items: SlashItem[] = [];
  let active = 0;
  let query: string | null = null;
  let shown = false;
  let current: EditorView | null = null;

  const draw = () => {
    element.replaceChildren(
      ...items.map((item, i) => {
        const option = document.createElement("div");
        option.className = "slash-menu-item";
        option.setAttribute("role", "option");
        option.dataset.id = item.id;
        option.setAttribute("aria-selected", i === active ? "true" : "false");
        const label = document.createElement("div");
        label.className = "slash-menu-label";
        label.textContent = item.label;
        const keys = document.createElement("div");
        keys.className = "slash-menu-keywords";
        keys.textContent = item.keywords.join(" • ");
        option.append(label, keys);
        option.addEventListener("mouseenter", () => {
          if (active === i) return;
          active = i;
          draw();
        });
        option.addEventListener("mousedown", (e) => e.preventDefault());
        option.addEventListener(
          "click",
          () => current && runItem(current, item),
        );
        return option;
      }),
    );
    const selected = element.children[active] as HTMLElement | undefined;
    selected?.scrollIntoView?.({ block: "nearest" });
  };

  // What is typed while the menu is shown is a command, not yet the note's text.
  const setShown = (view: EditorView | null, show: boolean) => {
    shown = show;
    if (view) holdReports(view, show);
  };

  const hide = () => {
    setShown(current, false);
    element.dataset.show = "false";
  };

  const runItem = (view: EditorView, item: SlashItem) => {
    const { $from } = view.state.selection;
    view.dispatch(view.state.tr.delete($from.start(), $from.pos));
    const tr = item.run(view.state, ctx);
    if (tr) view.dispatch(tr);
    hide();
    view.focus();
  };

  const provider = new SlashProvider({
    content: element,
    debounce: 0,
    shouldShow(view) {
      const q = slashQuery(provider.getContent(view));
      const next = q === null ? [] : matchingItems(q);
      if (q !== query) active = 0;
      query = q;
      items = next;
      active = Math.min(active, Math.max(items.length - 1, 0));
      draw();
      setShown(view, items.length > 0);
      return shown;
    },
  });
  provider.onHide = () => setShown(current, false);

  return {
    view: menuView(provider, element, (view) => (current = view)),
    handleKeyDown: (view, event) => {
      if (!shown || items.length === 0) return false;
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        const step = event.key === "ArrowDown" ? 1 : -1;
        active = (active + step + items.length) % items.length;
        draw();
      } else if (event.key === "Enter") {
        runItem(view, items[active]);
      } else if (event.key === "Escape") {
        provider.hide();
        hide();
      } else {
        return false;
      }
      event.preventDefault();
      return true;
    },
  };
}
