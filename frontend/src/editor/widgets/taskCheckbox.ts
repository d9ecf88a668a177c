// List items drawn as task items with a checkbox when they carry a `checked` state.

import type { Node as PmNode } from "@milkdown/prose/model";
import { Plugin, PluginKey } from "@milkdown/prose/state";
import type { EditorView, NodeView } from "@milkdown/prose/view";
import { TEXT_DIRECTION } from "../direction";
import { setNodeAttrs } from "./shared";

const isTask = (node: PmNode) =>
  node.attrs.checked === true || node.attrs.checked === false;

function listItemView(
  node: PmNode,
  view: EditorView,
  getPos: () => number | undefined,
): NodeView {
  const task = isTask(node);
  const dom = document.createElement("li");
  dom.dir = TEXT_DIRECTION;
  if (!task) {
    const mark = (n: PmNode) => {
      for (const attr of ["label", "listType", "spread"] as const) {
        if (n.attrs[attr] != null) dom.dataset[attr] = String(n.attrs[attr]);
        else delete dom.dataset[attr];
      }
    };
    mark(node);
    return {
      dom,
      contentDOM: dom,
      update: (next) => {
        if (next.type !== node.type || isTask(next)) return false;
        mark(next);
        return true;
      },
    };
  }
  dom.className = "task-list-item";
  dom.dataset.itemType = "task";
  dom.dataset.checked = String(node.attrs.checked);
  const box = document.createElement("input");
  box.type = "checkbox";
  box.className = "task-checkbox";
  box.contentEditable = "false";
  box.checked = node.attrs.checked === true;
  const content = document.createElement("div");
  content.className = "task-content";
  dom.append(box, content);
  box.addEventListener("mousedown", (e) => e.preventDefault());
  box.addEventListener("change", () =>
    setNodeAttrs(view, getPos, { checked: box.checked }),
  );
  return {
    dom,
    contentDOM: content,
    update: (next) => {
      if (next.type !== node.type || !isTask(next)) return false;
      dom.dataset.checked = String(next.attrs.checked);
      box.checked = next.attrs.checked === true;
      return true;
    },
    stopEvent: (event) => event.target === box,
    ignoreMutation: (m) =>
      m.target === box || (m.type === "attributes" && m.target === dom),
  };
}

export const taskCheckboxPlugin = () =>
  new Plugin({
    key: new PluginKey("task-list-checkbox"),
    props: { nodeViews: { list_item: listItemView } },
  });
