// The editor's own behaviour on top of Milkdown's presets: the Enter key per
// mode, Tab in lists, document start and end, link and wikilink input rules,
// link clicks, application shortcuts, the empty-block placeholder and soft line
// breaks.

import { linkSchema } from "@milkdown/preset-commonmark";
import { sanitizeLinkHref } from "@milkdown/preset-commonmark";
import { InputRule } from "@milkdown/prose/inputrules";
import type { Node as PmNode } from "@milkdown/prose/model";
import { liftListItem, sinkListItem } from "@milkdown/prose/schema-list";
import {
  type Command,
  Plugin,
  PluginKey,
  Selection,
  TextSelection,
} from "@milkdown/prose/state";
import { Decoration, DecorationSet } from "@milkdown/prose/view";
import { $inputRule, $prose, $remark, $shortcut } from "@milkdown/utils";
import type { Node as MdNode } from "unist";
import { visit } from "unist-util-visit";
import { followLink } from "../bridge/linkRouter";
import { sendAppEvent } from "../platform/appEvents";
import { isAppShortcutKey } from "../bridge/util";
import { WIKILINK_SCHEME, type EnterMode } from "./markdown";
import { LINE_END_BREAK } from "./write/markers";

/**
 * Link marks keep a "wikilink://" address in the page; other addresses are
 * sanitised as before. A link ends where it ends: text typed right after it is
 * not part of it. A link written as a reference remembers that, to be written so again.
 */
export const linkSchemaWithWikilinks = linkSchema.extendSchema(
  (prev) => (ctx) => {
    const base = prev(ctx);
    return {
      ...base,
      inclusive: false,
      attrs: { ...base.attrs, reference: { default: null } },
      parseMarkdown: {
        match: base.parseMarkdown.match,
        runner: (state, node, markType) => {
          const reference =
            (node.data as { reference?: unknown } | undefined)?.reference ??
            null;
          state.openMark(markType, {
            href: node.url as string,
            title: node.title as string,
            reference,
          });
          state.next(node.children);
          state.closeMark(markType);
        },
      },
      toMarkdown: {
        match: base.toMarkdown.match,
        runner: (state, mark) => {
          state.withMark(mark, "link", undefined, {
            title: mark.attrs.title,
            url: mark.attrs.href,
            reference: mark.attrs.reference,
          });
        },
      },
      toDOM: (mark) => {
        const href = String(mark.attrs.href ?? "");
        const dom = base.toDOM!(mark, true) as [
          string,
          Record<string, unknown>,
        ];
        const safe = href.startsWith(WIKILINK_SCHEME)
          ? href
          : sanitizeLinkHref(href);
        const attrs: Record<string, unknown> = { ...dom[1], href: safe };
        delete attrs.reference;
        return [dom[0], attrs];
      },
    };
  },
);

/**
 * Single line breaks inside a paragraph become real hard breaks instead of spaces,
 * marked as the line ends they are.
 */
export const remarkSoftBreaks = $remark(
  "remarkSoftBreaks",
  () => () => (tree: MdNode) => {
    visit(
      tree,
      "break",
      (node: MdNode & { data?: { isInline?: boolean }; marker?: string }) => {
        if (!node.data?.isInline) return;
        delete node.data;
        node.marker = LINE_END_BREAK;
      },
    );
  },
);

/**
 * A code span reads its line ends as spaces, as Markdown has it: kept as line ends,
 * they stood in the page as text that the browser hands back with spaces, and a key
 * typed anywhere in the paragraph changed the span as well.
 */
export const remarkInlineCodeLines = $remark(
  "remarkInlineCodeLines",
  () => () => (tree: MdNode) => {
    visit(tree, "inlineCode", (node: MdNode & { value?: string }) => {
      if (node.value?.includes("\n"))
        node.value = node.value.replace(/\r?\n/g, " ");
    });
  },
);

// Lines that Enter in "normal" mode leaves to Milkdown's own Enter (which splits
// the paragraph): blank, a bare heading marker, or a bare list or quote marker.
const SPLIT_LINE = /^(?:\s*|#{1,6}\s*|(?:>|-|\*|\d+\.)\s*)$/;
const FENCE_LINE = /^(?:```|~~~)([a-z]*)$/;

function normalEnter(getMode: () => EnterMode): Command {
  return (state, dispatch) => {
    if (getMode() !== "normal") return false;
    const { $from, empty } = state.selection;
    const para = $from.parent;
    if (
      para.type.name !== "paragraph" ||
      $from.node($from.depth - 1)?.type.name === "list_item"
    )
      return false;
    const before = para.textBetween(0, $from.parentOffset, undefined, (leaf) =>
      leaf.type.name === "hardbreak" ? "\n" : "\ufffc",
    );
    const breakAt = before.lastIndexOf("\n");
    const line = before.slice(breakAt + 1);
    if (empty && SPLIT_LINE.test(line)) return false;
    const fence = empty ? FENCE_LINE.exec(line) : null;
    if (!fence) {
      // A line end of the text, written as one: the line after keeps its Markdown meaning.
      dispatch?.(
        state.tr
          .replaceSelectionWith(
            state.schema.nodes.hardbreak.create({ marker: LINE_END_BREAK }),
          )
          .scrollIntoView(),
      );
      return true;
    }
    if (!dispatch) return true;
    const codeBlock = state.schema.nodes.code_block;
    const tr = state.tr;
    const lineStart = $from.pos - line.length;
    tr.delete(lineStart, $from.pos);
    if (breakAt >= 0) {
      // Drop the hard break before the fence line and split there, so the text above stays.
      tr.delete(lineStart - 1, lineStart);
      tr.split(lineStart - 1);
    }
    const at = tr.mapping.map(lineStart - (breakAt >= 0 ? 1 : 0), 1);
    tr.setSelection(
      TextSelection.create(tr.doc, Math.min(at, tr.doc.content.size)),
    );
    const { $from: $at } = tr.selection;
    tr.setBlockType(
      $at.before(),
      $at.after(),
      codeBlock,
      fence[1] ? { language: fence[1] } : {},
    );
    dispatch(tr.scrollIntoView());
    return true;
  };
}

function inListItem(state: Parameters<Command>[0]): boolean {
  const { $from } = state.selection;
  return (
    $from.parent.type.name === "paragraph" &&
    $from.node($from.depth - 1)?.type.name === "list_item"
  );
}

const tabInList: Command = (state, dispatch, view) => {
  if (!inListItem(state)) return false;
  if (state.selection.empty && state.selection.$from.parentOffset === 0) {
    return (
      sinkListItem(state.schema.nodes.list_item)(state, dispatch, view) || true
    );
  }
  dispatch?.(state.tr.insertText("\t"));
  return true;
};

const shiftTabInList: Command = (state, dispatch, view) =>
  inListItem(state)
    ? liftListItem(state.schema.nodes.list_item)(state, dispatch, view) || true
    : false;

const toDocEdge =
  (end: boolean): Command =>
  (state, dispatch) => {
    const sel = end ? Selection.atEnd(state.doc) : Selection.atStart(state.doc);
    dispatch?.(state.tr.setSelection(sel).scrollIntoView());
    return true;
  };

export function editorKeys(getMode: () => EnterMode) {
  const entry = (key: string, command: Command, priority?: number) => ({
    key,
    onRun: () => command,
    priority,
  });
  return $shortcut(() => ({
    // Ahead of the base keymap's split, behind the list and code keymaps' own Enter.
    Enter: entry("Enter", normalEnter(getMode), 50),
    Tab: entry("Tab", tabInList, 100),
    "Shift-Tab": entry("Shift-Tab", shiftTabInList, 100),
    "Mod-ArrowUp": entry("Mod-ArrowUp", toDocEdge(false)),
    "Mod-ArrowDown": entry("Mod-ArrowDown", toDocEdge(true)),
    // As the browser does, but whatever of a long note it has laid out so far.
    "Mod-Home": entry("Mod-Home", toDocEdge(false)),
    "Mod-End": entry("Mod-End", toDocEdge(true)),
  }));
}

/** "[text](address)" typed in full becomes linked text ("![...](...)" is a picture, below). */
export const markdownLinkInputRule = $inputRule(
  () =>
    new InputRule(
      /(?<!!)\[([^\]]+)\]\(([^)]*)\)$/,
      (state, match, start, end) => {
        const [, text, href] = match;
        const mark = state.schema.marks.link.create({ href, title: "" });
        return state.tr.replaceWith(
          start,
          end,
          state.schema.text(text, [mark]),
        );
      },
    ),
);

/** "![alt](address)" or "![alt](address "title")" typed in full becomes a picture. */
export const markdownImageInputRule = $inputRule(
  () =>
    new InputRule(
      /!\[([^\]]*)\]\(([^()\s]+)(?:\s+"([^"]*)")?\)$/,
      (state, match, start, end) => {
        const image = state.schema.nodes.image;
        if (!image) return null;
        const [, alt, src, title] = match;
        return state.tr.replaceWith(
          start,
          end,
          image.create({ src, alt, title: title ?? "" }),
        );
      },
    ),
);

/** "[[target]]" and "[[target|label]]" typed in full become wikilinks. */
export const wikilinkInputRule = $inputRule(
  () =>
    new InputRule(
      /\[\[([^\]|]+)(?:\|([^\]]+))?\]\]$/,
      (state, match, start, end) => {
        const [, target, label] = match;
        const mark = state.schema.marks.link.create({
          href: `${WIKILINK_SCHEME}${target}`,
          title: null,
        });
        return state.tr.replaceWith(
          start,
          end,
          state.schema.text(label ?? target, [mark]),
        );
      },
    ),
);

const DOMAIN_LIKE = /^[A-Za-z0-9-]+(?:\.[A-Za-z]{2,})+(?:\/|$)/;

/** The address a click on `anchor` follows, or null when the click is not for us. */
export function clickedAddress(anchor: HTMLAnchorElement): string | null {
  const href = anchor.getAttribute("href") ?? "";
  if (href !== "") return href;
  const text = (anchor.textContent ?? "").trim();
  if (/^https?:\/\//.test(text)) return text;
  if (DOMAIN_LIKE.test(text)) return `https://${text}`;
  return null;
}

/**
 * The editor gives up the focus when an application shortcut (Ctrl+P, Ctrl+, and
 * the like) is let go, so the window's own keys reach what the shortcut opened.
 */
export const shortcutBlurPlugin = $prose(
  () =>
    new Plugin({
      key: new PluginKey("shortcut-blur"),
      props: {
        handleDOMEvents: {
          keyup: (view, event) => {
            if (isAppShortcutKey(event)) (view.dom as HTMLElement).blur();
            return false;
          },
        },
      },
    }),
);

export const linkClickPlugin = $prose(
  () =>
    new Plugin({
      key: new PluginKey("link-click"),
      props: {
        handleDOMEvents: {
          // The caret never lands in a link on a click: the press is consumed too.
          mousedown: (_view, event) => {
            const anchor = (event.target as Element | null)?.closest?.("a");
            if (!anchor || event.button !== 0) return false;
            event.preventDefault();
            return true;
          },
          click: (_view, event) => {
            const anchor = (event.target as Element | null)?.closest?.(
              "a",
            ) as HTMLAnchorElement | null;
            if (!anchor) return false;
            event.preventDefault();
            const address = clickedAddress(anchor);
            if (address === null) return true;
            event.stopPropagation();
            followLink(address, (href) =>
              sendAppEvent("link-navigate", { href }, anchor),
            );
            return true;
          },
        },
      },
    }),
);

const NO_PLACEHOLDER = new Set([
  "code_block",
  "math_block",
  "diagram",
  "list_item",
  "table_cell",
  "table_header",
]);
export const PLACEHOLDER_TEXT = "Type / for commands";

export const placeholderPlugin = $prose(
  () =>
    new Plugin({
      key: new PluginKey("milkdown-placeholder"),
      props: {
        decorations: (state) => {
          const { selection } = state;
          if (!selection.empty) return null;
          const { $from } = selection;
          const block = $from.parent;
          if (!block.isTextblock || block.content.size > 0) return null;
          for (let d = $from.depth; d > 0; d -= 1)
            if (NO_PLACEHOLDER.has($from.node(d).type.name)) return null;
          const deco = Decoration.node($from.before(), $from.after(), {
            class: "editor-placeholder",
            "data-placeholder": PLACEHOLDER_TEXT,
          });
          return DecorationSet.create(state.doc, [deco]);
        },
      },
    }),
);

/** Puts the caret after the last text of the document. */
export function caretToEnd(doc: PmNode): Selection {
  let last = -1;
  doc.descendants((node, pos) => {
    if (node.isText) last = pos + node.nodeSize;
  });
  return last >= 0 ? TextSelection.create(doc, last) : Selection.atEnd(doc);
}
