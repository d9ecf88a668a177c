// Formulas shown rendered by MathLive; a double-click opens a math field. Enter
// (inline) or Mod-Enter (block), the field's change or leaving it stores the edit;
// Escape drops it.

import type { Node as PmNode } from "@milkdown/prose/model";
import type { EditorView, NodeView } from "@milkdown/prose/view";
import type { MathfieldElement } from "mathlive";
import { editingViewParts, focusSoon, returnFocus } from "../editingView";
import { withRowSeparators } from "./multiline";

type Kind = "math_inline" | "math_block";

const FIELD_ATTRIBUTES: [string, string][] = [
  ["smart-fence", "on"],
  ["smart-mode", "off"],
  ["virtual-keyboard-mode", "manual"],
  ["popover-policy", "auto"],
  ["remove-extraneous-parentheses", "off"],
  ["letter-shape-style", "tex"],
];

function isEditable(view: EditorView): boolean {
  const editable = view.props.editable;
  return editable ? editable.call(view, view.state) : true;
}

export function mathView(kind: Kind) {
  const inline = kind === "math_inline";
  const sourceOf = (node: PmNode) =>
    inline ? node.textContent : String(node.attrs.value ?? "");
  // What a block shows and edits; inline formulas are taken as they are.
  const shown = (text: string) => (inline ? text : withRowSeparators(text));

  return (
    node: PmNode,
    view: EditorView,
    getPos: () => number | undefined,
  ): NodeView => {
    let current = node;
    let source = sourceOf(node);
    let field: MathfieldElement | null = null;
    // The field's own spelling of the formula when editing began: leaving the field
    // without an edit must not rewrite the note in MathLive's spelling.
    let fieldStart = "";
    let destroyed = false;

    const dom = document.createElement(inline ? "span" : "div");
    dom.contentEditable = "false";
    dom.dataset.type = kind;
    dom.className = `mathlive-nodeview mathlive-nodeview--${inline ? "inline" : "block"}`;

    const display = () => {
      const math = document.createElement(inline ? "math-span" : "math-div");
      math.setAttribute("mode", inline ? "textstyle" : "displaystyle");
      math.textContent = shown(source);
      dom.replaceChildren(math);
      if (isEditable(view))
        dom.title = inline
          ? "Double-click to edit formula"
          : "Double-click to edit math block";
      else dom.removeAttribute("title");
    };

    const store = (text: string) => {
      const pos = getPos();
      if (pos === undefined) return;
      const at = view.state.doc.nodeAt(pos);
      if (!at) return;
      let tr;
      if (inline) {
        const schema = view.state.schema;
        const replacement = at.type.create(
          at.attrs,
          text === "" ? null : schema.text(text),
          at.marks,
        );
        tr = view.state.tr.replaceWith(pos, pos + at.nodeSize, replacement);
      } else {
        tr = view.state.tr.setNodeMarkup(pos, undefined, {
          ...at.attrs,
          value: text,
        });
      }
      view.dispatch(tr.scrollIntoView());
    };

    const leave = (commit: boolean, focusTo: EventTarget | null = null) => {
      const f = field;
      if (!f || destroyed) return;
      field = null;
      const value = f.value;
      if (commit && value !== fieldStart) {
        const text = shown(value);
        if (text !== source) {
          source = text;
          store(text);
        }
      }
      display();
      returnFocus(view, focusTo);
    };

    const edit = () => {
      if (field || !isEditable(view)) return;
      const f = document.createElement("math-field") as MathfieldElement;
      for (const [name, value] of FIELD_ATTRIBUTES) f.setAttribute(name, value);
      f.defaultMode = "math";
      f.readOnly = false;
      f.value = shown(source);
      // Read back once MathLive has taken the text in; a field asked for the focus
      // before then may not have taken it.
      f.addEventListener("mount", () => {
        fieldStart = f.value;
        focusSoon(f, () => field === f);
      });
      f.addEventListener(
        "keydown",
        (event) => {
          const mod = event.ctrlKey || event.metaKey;
          if (event.key === "Escape") {
            event.preventDefault();
            event.stopPropagation();
            leave(false);
          } else if (event.key === "Enter" && (inline || mod)) {
            event.preventDefault();
            event.stopPropagation();
            leave(true);
          } else if (
            event.key === "Enter" &&
            !event.altKey &&
            !event.shiftKey
          ) {
            // A new row in a block; MathLive's own Enter would report a change and end the edit.
            event.preventDefault();
            event.stopPropagation();
            f.executeCommand("addRowAfter");
          }
        },
        true,
      );
      // A change reported while the field loses the focus is left to the focus handler,
      // which knows where the focus went.
      f.addEventListener("change", () => {
        if (f.hasFocus()) leave(true);
      });
      f.addEventListener("focusout", (event) => {
        // Focus moving inside the field (its menu, its keyboard) is not leaving it.
        const to = event.relatedTarget;
        if (
          to instanceof Node &&
          (f.contains(to) || f.shadowRoot?.contains(to))
        )
          return;
        leave(true, to);
      });
      field = f;
      dom.removeAttribute("title");
      dom.replaceChildren(f);
      fieldStart = f.value;
      focusSoon(f, () => field === f);
    };

    dom.addEventListener("dblclick", (event) => {
      if (field) return;
      event.preventDefault();
      edit();
    });

    display();
    if (!inline && source.trim() === "" && isEditable(view)) edit();

    return {
      dom,
      update: (next) => {
        if (next.type !== current.type) return false;
        current = next;
        source = sourceOf(next);
        if (!field) display();
        return true;
      },
      ...editingViewParts(dom, () => field),
      destroy: () => {
        destroyed = true;
        field = null;
      },
    };
  };
}
