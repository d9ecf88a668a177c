// The box under a link at the caret: its address, a button that follows it and
// one that edits its text and address in place.

import type { Mark } from "@milkdown/prose/model";
import { type EditorState, Plugin, PluginKey } from "@milkdown/prose/state";
import type { EditorView } from "@milkdown/prose/view";
import { followLink } from "../../bridge/linkRouter";
import { sendAppEvent } from "../../platform/appEvents";

export interface LinkAtCaret {
  from: number;
  to: number;
  href: string;
  text: string;
}

/** The link around an empty selection, extended over its neighbours with the same address. */
export function linkAtCaret(state: EditorState): LinkAtCaret | null {
  const { selection, schema } = state;
  const type = schema.marks.link;
  if (!type || !selection.empty) return null;
  const $pos = selection.$from;
  const blockStart = $pos.depth > 0 ? $pos.start(1) : 0;
  const blockEnd = $pos.depth > 0 ? $pos.end(1) : state.doc.content.size;
  const probe = $pos.pos > blockStart ? $pos.pos - 1 : $pos.pos;
  const markAt = (pos: number): Mark | undefined => {
    if (pos < blockStart || pos >= blockEnd) return undefined;
    const node = state.doc.nodeAt(pos);
    return node?.isInline ? (type.isInSet(node.marks) ?? undefined) : undefined;
  };
  const mark = markAt(probe);
  if (!mark) return null;
  const same = (pos: number) => markAt(pos)?.attrs.href === mark.attrs.href;
  let from = probe;
  while (same(from - 1)) from -= 1;
  let to = probe + 1;
  while (same(to)) to += 1;
  return {
    from,
    to,
    href: String(mark.attrs.href ?? ""),
    text: state.doc.textBetween(from, to),
  };
}

const FALLBACK_WIDTH = 320;
const EDGE = 8;

function button(text: string, title: string, extra = ""): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = `link-tooltip-btn${extra ? ` ${extra}` : ""}`;
  b.textContent = text;
  b.title = title;
  b.addEventListener("mousedown", (e) => e.preventDefault());
  return b;
}

function input(placeholder: string): HTMLInputElement {
  const i = document.createElement("input");
  i.className = "link-tooltip-input";
  i.placeholder = placeholder;
  return i;
}

class LinkTooltipView {
  private readonly box = document.createElement("div");
  private readonly url = document.createElement("span");
  private readonly form = document.createElement("div");
  private readonly label = input("Label");
  private readonly address = input("URL");
  private link: LinkAtCaret | null = null;
  private hovered = false;

  constructor(private view: EditorView) {
    this.box.className = "link-tooltip";
    this.box.style.display = "none";
    const row = document.createElement("div");
    row.className = "link-tooltip-url-row";
    this.url.className = "link-tooltip-url";
    const open = button("↗", "Open link in browser");
    const edit = button("✎", "Edit link");
    row.append(this.url, open, edit);
    this.form.className = "link-tooltip-form";
    this.form.style.display = "none";
    const save = button("Save", "Save changes", "link-tooltip-save");
    this.form.append(this.label, this.address, save);
    this.box.append(row, this.form);
    document.body.append(this.box);

    open.addEventListener("click", () => {
      if (this.link) followLink(this.link.href, (href) => this.navigate(href));
    });
    edit.addEventListener("click", () => this.startEdit());
    save.addEventListener("click", () => this.save());
    for (const field of [this.label, this.address]) {
      field.addEventListener("keydown", (e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          this.save();
        } else if (e.key === "Escape") {
          e.preventDefault();
          this.close();
        }
      });
    }
    this.box.addEventListener("mouseenter", () => (this.hovered = true));
    this.box.addEventListener("mouseleave", () => (this.hovered = false));
    this.update(view);
  }

  /** App links open through the same event as a click on the link in the text. */
  private navigate(href: string) {
    sendAppEvent("link-navigate", { href }, this.view.dom);
  }

  update(view: EditorView) {
    this.view = view;
    const busy = this.hovered || this.box.contains(document.activeElement);
    const link = linkAtCaret(view.state);
    if (busy) {
      if (link) this.link = link;
      return;
    }
    this.link = link;
    if (!link) {
      this.hide();
      return;
    }
    this.url.textContent = link.href;
    this.form.style.display = "none";
    this.box.style.display = "";
    const caret = view.coordsAtPos(view.state.selection.from);
    const width = this.box.offsetWidth || FALLBACK_WIDTH;
    const left = Math.max(
      EDGE,
      Math.min(caret.left, window.innerWidth - width - EDGE),
    );
    this.box.style.left = `${left}px`;
    this.box.style.top = `${caret.bottom + 6}px`;
  }

  /** Mod-k on a link: the same form as the "✎" button, for the keyboard. */
  handleKey(event: KeyboardEvent): boolean {
    if (
      !(event.ctrlKey || event.metaKey) ||
      event.key.toLowerCase() !== "k" ||
      !this.link
    )
      return false;
    event.preventDefault();
    this.startEdit();
    return true;
  }

  startEdit() {
    if (!this.link) return;
    this.label.value = this.link.text;
    this.address.value = this.link.href;
    this.form.style.display = "";
    this.address.focus();
  }

  private save() {
    const link = this.link;
    if (!link) return;
    const label = this.label.value.trim();
    const href = this.address.value.trim();
    if (href === "") return;
    const { state } = this.view;
    const type = state.schema.marks.link;
    const mark = type.create({ href, title: null });
    let tr = state.tr;
    if (label !== "" && label !== link.text) {
      tr = tr.replaceWith(link.from, link.to, state.schema.text(label, [mark]));
    } else if (href !== link.href) {
      tr = tr
        .removeMark(link.from, link.to, type)
        .addMark(link.from, link.to, mark);
    }
    this.view.dispatch(tr.scrollIntoView());
    this.close();
  }

  private close() {
    this.hovered = false;
    this.view.focus();
    this.hide();
  }

  private hide() {
    this.box.style.display = "none";
    this.form.style.display = "none";
  }

  destroy() {
    this.box.remove();
  }
}

export function linkTooltipPlugin() {
  let tooltip: LinkTooltipView | null = null;
  return new Plugin({
    key: new PluginKey("link-tooltip"),
    view: (view) => (tooltip = new LinkTooltipView(view)),
    props: {
      handleKeyDown: (_view, event) => tooltip?.handleKey(event) ?? false,
    },
  });
}
