// Diagram blocks drawn as pictures; a double-click opens the source in a text
// area, leaving it (or Mod-Enter) stores the edit, Escape drops it.

import type { Node as PmNode } from "@milkdown/prose/model";
import type { EditorView, NodeView } from "@milkdown/prose/view";
import { followLink } from "../../bridge/linkRouter";
import { sendAppEvent } from "../../platform/appEvents";
import { editingViewParts, focusSoon, returnFocus } from "../editingView";
import { translate } from "../../i18n";
import { sourceWithMessage } from "../slowDrawing";
import { TOO_SLOW, renderDiagram } from "./render";

let unnamed = 0;

const PLACEHOLDER = "graph TD;\n  A[Start] --> B[Next]";

/** Puts the drawing into `dom`, sized to its view box and never wider than the text. */
function showSvg(dom: HTMLElement, markup: string): void {
  dom.innerHTML = markup;
  const svg = dom.querySelector("svg");
  if (!svg) return;
  const box = svg.viewBox?.baseVal;
  if (box && box.width && box.height) {
    svg.setAttribute("width", String(box.width));
    svg.setAttribute("height", String(box.height));
  }
  svg.style.width = "auto";
  svg.style.maxWidth = "100%";
  svg.style.height = "auto";
}

/** The address of a link inside a drawing (Mermaid writes SVG links with xlink:href). */
function linkAddress(anchor: Element): string {
  return (
    anchor.getAttribute("href") ??
    anchor.getAttributeNS("http://www.w3.org/1999/xlink", "href") ??
    ""
  );
}

export function diagramView(
  node: PmNode,
  view: EditorView,
  getPos: () => number | undefined,
): NodeView {
  let current = node;
  let source = String(node.attrs.value ?? "");
  let identity = String(node.attrs.identity || `mermaid-${++unnamed}`);
  let editor: HTMLTextAreaElement | null = null;
  let drawing = 0;
  let destroyed = false;

  const dom = document.createElement("div");
  dom.className = "mermaid-diagram-wrapper";
  dom.contentEditable = "false";
  dom.dataset.type = "diagram";
  dom.title = "Double-click to edit Mermaid diagram";

  const mark = () => {
    dom.dataset.id = identity;
    dom.dataset.value = source;
  };

  const draw = () => {
    const ticket = ++drawing;
    const text = source;
    if (text.trim() === "") {
      dom.replaceChildren();
      return;
    }
    void renderDiagram(text, identity).then((svg) => {
      // A newer drawing, or the text area, has taken the element meanwhile.
      if (ticket !== drawing || editor) return;
      if (svg === null) dom.textContent = text;
      else if (svg === TOO_SLOW)
        dom.replaceChildren(
          sourceWithMessage("div", text, translate("DIAGRAM_TOO_SLOW")),
        );
      else showSvg(dom, svg);
    });
  };

  /** Leaves editing; `focusTo` is where the focus went when the text area lost it. */
  const leave = (commit: boolean, focusTo: EventTarget | null = null) => {
    const area = editor;
    if (!area || destroyed) return;
    editor = null;
    const text = area.value;
    const pos = getPos();
    if (commit && text !== source && pos !== undefined) {
      source = text;
      const attrs = { ...view.state.doc.nodeAt(pos)?.attrs, value: text };
      view.dispatch(
        view.state.tr.setNodeMarkup(pos, undefined, attrs).scrollIntoView(),
      );
    }
    mark();
    draw();
    returnFocus(view, focusTo);
  };

  const edit = () => {
    if (editor || !view.editable) return;
    drawing += 1;
    const area = document.createElement("textarea");
    area.className = "mermaid-diagram-editor";
    area.spellcheck = false;
    area.setAttribute("aria-label", "Mermaid diagram source");
    area.placeholder = PLACEHOLDER;
    area.value = source;
    area.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        leave(true);
      } else if (event.key === "Escape") {
        event.preventDefault();
        leave(false);
      }
    });
    area.addEventListener("blur", (event) => leave(true, event.relatedTarget));
    editor = area;
    dom.replaceChildren(area);
    focusSoon(area, () => editor === area);
  };

  dom.addEventListener("dblclick", (event) => {
    if (editor) return;
    event.preventDefault();
    edit();
  });
  // A link drawn in a diagram goes where any link of the note would, never
  // through the web view itself.
  dom.addEventListener(
    "click",
    (event) => {
      const anchor = (event.target as Element | null)?.closest?.("a");
      if (!anchor || !dom.contains(anchor)) return;
      event.preventDefault();
      event.stopPropagation();
      followLink(linkAddress(anchor), (href) =>
        sendAppEvent("link-navigate", { href }, dom),
      );
    },
    true,
  );

  mark();
  if (source === "" && view.editable) edit();
  else draw();

  return {
    dom,
    update: (next) => {
      if (next.type !== current.type) return false;
      current = next;
      const nextSource = String(next.attrs.value ?? "");
      const nextIdentity = String(next.attrs.identity || identity);
      const changed = nextSource !== source || nextIdentity !== identity;
      identity = nextIdentity;
      if (!editor) {
        source = nextSource;
        mark();
        if (changed) draw();
      }
      return true;
    },
    ...editingViewParts(dom, () => editor),
    destroy: () => {
      destroyed = true;
      drawing += 1;
      editor = null;
    },
  };
}
