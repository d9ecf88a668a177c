// Keeps the numbers of ordered list items (and a bullet list turned ordered) in
// step after an edit, like Milkdown's own list-order plug-in, but it looks only at
// the lists the edit touched instead of walking the whole document on every
// transaction, selection changes included.

import type { Node as PmNode } from "@milkdown/prose/model";
import { Plugin, PluginKey, type Transaction } from "@milkdown/prose/state";
import { $prose } from "@milkdown/utils";

export const listOrderPlugin = $prose(
  () =>
    new Plugin({
      key: new PluginKey("quillory-list-order"),
      appendTransaction: (transactions, oldState, newState) => {
        if (!transactions.some((t) => t.docChanged)) return null;
        if (
          transactions.some(
            (t) => t.getMeta("addToHistory") === false || !t.isGeneric,
          )
        )
          return null;
        const start = oldState.doc.content.findDiffStart(newState.doc.content);
        const end = oldState.doc.content.findDiffEnd(newState.doc.content);
        if (start == null || !end) return null;
        const {
          bullet_list: bullet,
          ordered_list: ordered,
          list_item: item,
        } = newState.schema.nodes;
        const tr = newState.tr;
        let changed = false;

        const label = (
          node: PmNode,
          pos: number,
          index: number,
          first: number,
        ) => {
          const attrs = { ...node.attrs };
          let differs = false;
          if (attrs.listType !== "ordered") {
            attrs.listType = "ordered";
            differs = true;
          }
          if (attrs.label !== `${index + first}.`) {
            attrs.label = `${index + first}.`;
            differs = true;
          }
          if (differs) {
            tr.setNodeMarkup(pos, undefined, attrs);
            changed = true;
          }
        };
        // One list with everything inside it, at the absolute position `pos`.
        const syncList = (list: PmNode, pos: number) => {
          const visit = (
            node: PmNode,
            at: number,
            parent: PmNode | null,
            index: number,
            parentType: PmNode["type"] | null,
          ) => {
            if (
              node.type === bullet &&
              node.maybeChild(0)?.attrs.listType === "ordered"
            ) {
              tr.setNodeMarkup(at, ordered, { spread: true });
              changed = true;
              node.forEach((child, offset, i) => {
                if (child.type === item) label(child, at + 1 + offset, i, 1);
              });
              return;
            }
            if (node.type === item && parentType === ordered && parent)
              label(node, at, index, parent.attrs.order ?? 1);
          };
          const walk = (
            node: PmNode,
            at: number,
            parent: PmNode | null,
            index: number,
            parentType: PmNode["type"] | null,
          ) => {
            visit(node, at, parent, index, parentType);
            const type = tr.doc.nodeAt(at)?.type ?? node.type;
            node.forEach((child, offset, i) =>
              walk(child, at + 1 + offset, node, i, type),
            );
          };
          walk(list, pos, null, 0, null);
        };

        const to = Math.max(end.b, start);
        newState.doc.nodesBetween(
          start,
          Math.min(to + 1, newState.doc.content.size),
          (node, pos) => {
            if (node.type !== bullet && node.type !== ordered) return true;
            syncList(node, pos);
            return false;
          },
        );
        return changed
          ? (tr as Transaction).setMeta("addToHistory", false)
          : null;
      },
    }),
);
