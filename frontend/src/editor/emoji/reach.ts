// What every note's editor knows of emoji: the name being typed after a ":",
// which brings in the emoji group with its picker, and a name typed in full
// between colons, which becomes its emoji.

import { editorViewCtx } from "@milkdown/core";
import { InputRule } from "@milkdown/prose/inputrules";
import type { EditorState } from "@milkdown/prose/state";
import { $ctx, $inputRule } from "@milkdown/utils";

const QUERY = /:([A-Za-z0-9_+-]{1,32})$/;

/** The name typed after a ":" that ends `textBefore`, lower-cased; null when there is none. */
export function emojiQuery(textBefore: string): string | null {
  const m = QUERY.exec(textBefore);
  return m ? m[1].toLowerCase() : null;
}

/**
 * The text of the caret's block before the caret (other nodes as one NUL each),
 * or null when the selection is not a caret in a text block.
 */
export function textBeforeCaret(state: EditorState): string | null {
  const { selection } = state;
  if (!selection.empty || !selection.$from.parent.isTextblock) return null;
  const { $from } = selection;
  return $from.parent.textBetween(0, $from.parentOffset, undefined, "\0");
}

/** The emoji of a name, if it has one; the emoji group supplies it. */
export type EmojiLookup = (name: string) => string | undefined;

export const emojiLookupCtx = $ctx<EmojiLookup | null, "emojiLookup">(
  null,
  "emojiLookup",
);

// A name between colons at the start of a block or after white space, as notes write them.
const TYPED_CODE = /(^|\s):([A-Za-z0-9_+-]+):$/;

/**
 * ":name:" typed in full becomes the emoji of that name. Typed before the emoji
 * group is there (`needEmoji` brings it), the name is put right once it is, if it
 * still stands where it was typed.
 */
export function emojiCodeInputRule(needEmoji: () => Promise<void>) {
  return $inputRule(
    (ctx) =>
      new InputRule(TYPED_CODE, (state, match, start, end) => {
        const from = start + match[1].length;
        const name = match[2].toLowerCase();
        const lookup = ctx.get(emojiLookupCtx.key);
        if (lookup) {
          const emoji = lookup(name);
          return emoji ? state.tr.insertText(emoji, from, end) : null;
        }
        const code = `:${match[2]}:`;
        void needEmoji().then(() => {
          const view = ctx.get(editorViewCtx);
          const emoji = ctx.get(emojiLookupCtx.key)?.(name);
          const to = from + code.length;
          if (
            !emoji ||
            view.isDestroyed ||
            to > view.state.doc.content.size ||
            view.state.doc.textBetween(from, to) !== code
          )
            return;
          view.dispatch(view.state.tr.insertText(emoji, from, to));
        });
        return null;
      }),
  );
}

export const emojiReach = (needEmoji: () => Promise<void>) =>
  [emojiLookupCtx, emojiCodeInputRule(needEmoji)].flat();
