// The toolbar over a text selection: bold, italic, strike-through, inline code,
// formula and link, each showing whether the selection already has it.

import { TooltipProvider } from "@milkdown/plugin-tooltip";
import { toggleMark } from "@milkdown/prose/commands";
import type { MarkType } from "@milkdown/prose/model";
import { type EditorState, TextSelection } from "@milkdown/prose/state";
import type { EditorView } from "@milkdown/prose/view";
import { menuView } from "./shared";

interface ToolbarButton {
  id: string;
  group: number;
  icon: string;
  run(view: EditorView): void;
  active(state: EditorState): boolean;
}

const markIn = (state: EditorState, type: MarkType | undefined) => {
  if (!type) return false;
  const { from, to } = state.selection;
  return state.doc.rangeHasMark(from, to, type);
};

const toggle = (name: string) => (view: EditorView) => {
  const type = view.state.schema.marks[name];
  if (type) toggleMark(type)(view.state, view.dispatch);
};

const svg = (body: string) =>
  `<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;

export const TOOLBAR_BUTTONS: ToolbarButton[] = [
  {
    id: "bold",
    group: 0,
    icon: svg(
      '<path d="M7 5h6a3.5 3.5 0 0 1 0 7H7zM7 12h7a3.5 3.5 0 0 1 0 7H7z"/>',
    ),
    run: toggle("strong"),
    active: (s) => markIn(s, s.schema.marks.strong),
  },
  {
    id: "italic",
    group: 0,
    icon: svg('<path d="M14 5h-4M14 19h-4M14 5l-4 14"/>'),
    run: toggle("emphasis"),
    active: (s) => markIn(s, s.schema.marks.emphasis),
  },
  {
    id: "strikethrough",
    group: 0,
    icon: svg(
      '<path d="M5 12h14M16 6.5A4 3 0 0 0 12 5c-2.5 0-4 1.3-4 3 0 3.5 8 2.5 8 7 0 1.8-1.8 3-4 3a4.5 3 0 0 1-4.5-2"/>',
    ),
    run: toggle("strike_through"),
    active: (s) => markIn(s, s.schema.marks.strike_through),
  },
  {
    id: "code",
    group: 1,
    icon: svg('<path d="M9 7l-5 5 5 5M15 7l5 5-5 5"/>'),
    run: toggle("inlineCode"),
    active: (s) => markIn(s, s.schema.marks.inlineCode),
  },
  {
    id: "math",
    group: 1,
    icon: svg('<path d="M17 5H7l6 7-6 7h10"/>'),
    run: (view) => {
      const type = view.state.schema.nodes.math_inline;
      const { from, to } = view.state.selection;
      const text = view.state.doc.textBetween(from, to);
      const node = type.create(
        null,
        text ? view.state.schema.text(text) : undefined,
      );
      view.dispatch(view.state.tr.replaceSelectionWith(node));
    },
    active: () => false,
  },
  {
    id: "link",
    group: 1,
    icon: svg(
      '<path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1"/>',
    ),
    run: (view) => {
      const { state } = view;
      const link = state.schema.marks.link;
      const { from, to } = state.selection;
      const tr = markIn(state, link)
        ? state.tr.removeMark(from, to, link)
        : state.tr.addMark(from, to, link.create({ href: "", title: null }));
      view.dispatch(tr);
    },
    active: (s) => markIn(s, s.schema.marks.link),
  },
];

function selectionHasText(state: EditorState): boolean {
  const { selection } = state;
  if (!(selection instanceof TextSelection) || selection.empty) return false;
  return state.doc.textBetween(selection.from, selection.to).length > 0;
}

export function createSelectionToolbar() {
  const element = document.createElement("div");
  element.className = "style-toolbar";
  element.dataset.show = "false";
  let current: EditorView | null = null;

  const draw = (view: EditorView) => {
    const children: HTMLElement[] = [];
    TOOLBAR_BUTTONS.forEach((button, i) => {
      if (i > 0 && TOOLBAR_BUTTONS[i - 1].group !== button.group) {
        const divider = document.createElement("span");
        divider.className = "style-toolbar-divider";
        children.push(divider);
      }
      const el = document.createElement("button");
      el.type = "button";
      el.className = "style-toolbar-btn";
      el.dataset.id = button.id;
      el.setAttribute("aria-label", button.id);
      el.innerHTML = button.icon;
      let isActive = false;
      try {
        isActive = button.active(view.state);
      } catch {
        isActive = false;
      }
      if (isActive) el.classList.add("active");
      el.addEventListener("pointerdown", (event) => {
        event.preventDefault();
        if (!current) return;
        button.run(current);
        requestAnimationFrame(() => current && draw(current));
      });
      children.push(el);
    });
    element.replaceChildren(...children);
  };

  const provider = new TooltipProvider({
    content: element,
    debounce: 20,
    offset: 10,
    shouldShow(view) {
      const show =
        view.hasFocus() && view.editable && selectionHasText(view.state);
      if (show) draw(view);
      return show;
    },
  });

  return menuView(provider, element, (view) => (current = view));
}
