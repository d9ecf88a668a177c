// Completes ":name" while typing: a list of matching emoji under the caret;
// arrows pick one, Enter or a click puts it in place of the typed name.

import type { EditorView } from "@milkdown/prose/view";
import { emojiMatches, type EmojiMatch } from "./match";
import { emojiQuery, textBeforeCaret } from "./reach";

const WIDTH = 260;
const MAX_HEIGHT = 280;
const ROW_HEIGHT = 38;
const GAP = 4;

interface Trigger {
  query: string;
  /** Document position of the ":" that starts the name. */
  from: number;
  to: number;
}

function triggerAt(view: EditorView): Trigger | null {
  const before = textBeforeCaret(view.state);
  const query = before === null ? null : emojiQuery(before);
  if (query === null) return null;
  const at = view.state.selection.from;
  return { query, from: at - query.length - 1, to: at };
}

/** The picker of one editor view; it lives as long as the view. */
export function pickerView(view: EditorView) {
  const popup = document.createElement("div");
  popup.className = "emoji-wrapper";
  popup.setAttribute("role", "listbox");
  popup.setAttribute("aria-label", "Emoji");
  popup.hidden = true;
  document.body.append(popup);

  let matches: EmojiMatch[] = [];
  let active = 0;
  let query: string | null = null;
  let current = view;

  const hide = () => {
    matches = [];
    query = null;
    popup.hidden = true;
    popup.replaceChildren();
  };

  const insert = (match: EmojiMatch) => {
    const trigger = triggerAt(current);
    if (trigger)
      current.dispatch(
        current.state.tr
          .insertText(match.emoji, trigger.from, trigger.to)
          .scrollIntoView(),
      );
    hide();
    current.focus();
  };

  const draw = () => {
    popup.replaceChildren(
      ...matches.map((match, i) => {
        const option = document.createElement("div");
        option.className = "emoji-option";
        option.setAttribute("role", "option");
        option.setAttribute("aria-selected", String(i === active));
        const char = document.createElement("span");
        char.className = "emoji-char";
        char.textContent = match.emoji;
        const name = document.createElement("span");
        name.className = "emoji-name";
        name.textContent = `:${match.name}:`;
        option.append(char, name);
        option.addEventListener("mouseenter", () => {
          if (active === i) return;
          active = i;
          draw();
        });
        option.addEventListener("mousedown", (event) => {
          event.preventDefault();
          insert(match);
        });
        return option;
      }),
    );
    (popup.children[active] as HTMLElement | undefined)?.scrollIntoView?.({
      block: "nearest",
    });
  };

  const place = (trigger: Trigger) => {
    const caret = current.coordsAtPos(trigger.from);
    const height = Math.min(MAX_HEIGHT, ROW_HEIGHT * matches.length + 12);
    const below = window.innerHeight - caret.bottom >= height;
    popup.style.top = below
      ? `${caret.bottom + GAP}px`
      : `${Math.max(0, caret.top - GAP - height)}px`;
    popup.style.left = `${Math.max(0, Math.min(caret.left, window.innerWidth - (WIDTH + 10)))}px`;
  };

  const update = (v: EditorView) => {
    current = v;
    const trigger = triggerAt(v);
    const found = trigger ? emojiMatches(trigger.query) : [];
    if (!trigger || found.length === 0) {
      hide();
      return;
    }
    active = trigger.query === query ? Math.min(active, found.length - 1) : 0;
    query = trigger.query;
    matches = found;
    popup.hidden = false;
    draw();
    place(trigger);
  };

  // Seen before the editor's own keys, so Enter picks an emoji instead of splitting the line.
  const onKey = (event: KeyboardEvent) => {
    if (popup.hidden || matches.length === 0) return;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      const step = event.key === "ArrowDown" ? 1 : -1;
      active = (active + step + matches.length) % matches.length;
      draw();
    } else if (event.key === "Enter") {
      insert(matches[active]);
    } else if (event.key === "Escape") {
      hide();
    } else {
      return;
    }
    event.preventDefault();
    event.stopPropagation();
  };
  const onBlur = () => hide();
  view.dom.addEventListener("keydown", onKey, true);
  view.dom.addEventListener("blur", onBlur);

  return {
    update,
    destroy: () => {
      view.dom.removeEventListener("keydown", onKey, true);
      view.dom.removeEventListener("blur", onBlur);
      popup.remove();
    },
  };
}
