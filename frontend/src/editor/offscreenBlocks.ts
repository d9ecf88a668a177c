// Blocks far outside the viewport are neither laid out nor painted until they
// scroll near it (editor.css): Chromium's engine gains from it, WebKit's lays
// every skipped block out again on each selection change (about a second per
// keystroke in a 256 KB note), so only Chromium skips them. The block that holds
// the caret is always laid out: Chromium types into a skipped block from layout
// it has not made yet, and after End and Enter in a paragraph scrolled out of
// view the first letter typed left the caret before itself, so that the words
// after it went in front of it.

import { Plugin, PluginKey } from "@milkdown/prose/state";
import { Decoration, DecorationSet } from "@milkdown/prose/view";
import { $prose } from "@milkdown/utils";

/** Whether this page skips the layout of blocks far off screen. */
export const SKIP_OFFSCREEN_BLOCKS =
  typeof navigator !== "undefined" && /Chrome\//.test(navigator.userAgent);

/** Gives the top-level blocks at both ends of the selection the class "caret-block". */
export const caretBlockPlugin = $prose(
  () =>
    new Plugin({
      key: new PluginKey("quillory-caret-block"),
      props: {
        decorations: ({ doc, selection }) => {
          const blocks = new Set<number>();
          for (const pos of [selection.anchor, selection.head]) {
            const $pos = doc.resolve(pos);
            if ($pos.depth > 0) blocks.add($pos.before(1));
          }
          return DecorationSet.create(
            doc,
            [...blocks].map((from) =>
              Decoration.node(from, from + doc.nodeAt(from)!.nodeSize, {
                class: "caret-block",
              }),
            ),
          );
        },
      },
    }),
);
