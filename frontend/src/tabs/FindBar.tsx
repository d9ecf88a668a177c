// The find bar of the editor area: counts the query in the shown note and
// marks the matches through the browser's highlight registry.

import {
  forwardRef,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  useState,
  type RefObject,
} from "react";
import { translate } from "../i18n";
import { Icon } from "../ui/icons";
import {
  findInNodes,
  offsetsOf,
  stepMatch,
  type TextMatch,
} from "./findMatches";
import { caretPoint, type TextPoint } from "./caret";
import { plainTextIn } from "./views/plainText";
import { revealInEditor, wholeNoteIn } from "../editor/reveal";

const STYLE_ID = "find-highlight-style";
/**
 * The matches marked on each side of the one shown: a letter may match a hundred
 * thousand times in a long note, and painting every mark would hold the page.
 */
const MARKED_AROUND = 500;
/** A query is looked for once the keys have rested this long: each search walks the whole note. */
const SEARCH_AFTER_MS = 120;

interface HighlightRegistry {
  set(name: string, value: unknown): void;
  delete(name: string): void;
}

function registry(): {
  highlights: HighlightRegistry;
  Highlight: new (...ranges: Range[]) => unknown;
} | null {
  const css = (globalThis as { CSS?: { highlights?: HighlightRegistry } }).CSS;
  const Highlight = (
    globalThis as { Highlight?: new (...ranges: Range[]) => unknown }
  ).Highlight;
  return css?.highlights && Highlight
    ? { highlights: css.highlights, Highlight }
    : null;
}

function clearHighlights(): void {
  const r = registry();
  r?.highlights.delete("find-results");
  r?.highlights.delete("find-active");
  document.getElementById(STYLE_ID)?.remove();
}

function ensureStyle(): void {
  if (document.getElementById(STYLE_ID)) return;
  const style = document.createElement("style");
  style.id = STYLE_ID;
  style.textContent =
    "::highlight(find-results){background-color:var(--find-highlight-bg);color:inherit}" +
    "::highlight(find-active){background-color:var(--find-highlight-active-bg);color:inherit}";
  document.head.appendChild(style);
}

const rangeOf = (m: TextMatch) => {
  const range = document.createRange();
  range.setStart(m.node, m.start);
  range.setEnd(m.node, m.end);
  return range;
};

export interface FindBarHandle {
  focus(): void;
}

/**
 * `root` holds the shown note: the plain text view or the rich editor's nodes.
 * `onClose` gets where the note's caret goes back to: after the match shown, or
 * where it was before the bar opened (null: the view keeps its own, as the plain
 * view does, whose selection is the match).
 */
export const FindBar = forwardRef<
  FindBarHandle,
  {
    root: RefObject<HTMLElement | null>;
    onClose: (caret: TextPoint | null) => void;
  }
>(function FindBar({ root, onClose }, ref) {
  const [query, setQuery] = useState("");
  const [current, setCurrent] = useState(0);
  const [total, setTotal] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const matches = useRef<TextMatch[]>([]);
  const offsets = useRef<number[]>([]);
  // The query the matches were found for: the state's value is the one of the last
  // render, older than the field's while the user types.
  const searched = useRef("");
  const pending = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const caretBefore = useRef<TextPoint | null>(null);

  useImperativeHandle(
    ref,
    () => ({
      focus: () => requestAnimationFrame(() => input.current?.select()),
    }),
    [],
  );
  // The field has the caret as soon as the bar is on the page: a key typed right
  // after the shortcut is the query's, never the note's.
  useLayoutEffect(() => {
    caretBefore.current = caretPoint();
    input.current?.select();
    return () => {
      clearTimeout(pending.current);
      clearHighlights();
    };
  }, []);

  const plainText = () => plainTextIn(root.current);

  const show = (position: number) => {
    setCurrent(position);
    const plain = plainText();
    if (plain) {
      const at = offsets.current[position - 1];
      if (at !== undefined) plain.select(at, at + searched.current.length);
      return;
    }
    const match = matches.current[position - 1];
    const r = registry();
    if (r) {
      ensureStyle();
      const from = Math.max(0, position - 1 - MARKED_AROUND);
      const marked = matches.current.slice(from, position + MARKED_AROUND);
      r.highlights.set("find-results", new r.Highlight(...marked.map(rangeOf)));
      if (match)
        r.highlights.set("find-active", new r.Highlight(rangeOf(match)));
      else r.highlights.delete("find-active");
    }
    if (match) revealInEditor(match.node);
    match?.node.parentElement?.scrollIntoView({
      block: "center",
      behavior: "smooth",
    });
  };

  const search = (q: string) => {
    setQuery(q);
    searched.current = q;
    const plain = plainText();
    if (plain) {
      offsets.current = offsetsOf(plain.text(), q);
      matches.current = [];
    } else {
      // A long note still coming in is searched whole.
      if (root.current && q) wholeNoteIn(root.current);
      matches.current = root.current && q ? findInNodes(root.current, q) : [];
      offsets.current = [];
    }
    const n = plain ? offsets.current.length : matches.current.length;
    setTotal(n);
    show(n > 0 ? 1 : 0);
  };

  /** The query as typed: looked for once the keys rest. */
  const typed = (q: string) => {
    setQuery(q);
    clearTimeout(pending.current);
    pending.current = setTimeout(() => {
      pending.current = undefined;
      search(q);
    }, SEARCH_AFTER_MS);
  };

  const step = (dir: 1 | -1) => {
    // Enter before the keys rested looks for the query first: its first match.
    if (pending.current !== undefined) {
      clearTimeout(pending.current);
      pending.current = undefined;
      search(input.current?.value ?? query);
      return;
    }
    show(stepMatch(current, total, dir));
  };
  const close = () => {
    clearTimeout(pending.current);
    clearHighlights();
    setQuery("");
    const match = matches.current[current - 1];
    onClose(
      plainText()
        ? null
        : match
          ? { node: match.node, offset: match.end }
          : caretBefore.current,
    );
  };

  return (
    <div className="find-bar" role="search" data-testid="find-bar">
      <input
        ref={input}
        className="find-bar-input"
        placeholder={translate("FIND_PLACEHOLDER")}
        aria-label={translate("FIND_PLACEHOLDER")}
        value={query}
        onChange={(e) => typed(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            step(e.shiftKey ? -1 : 1);
          } else if (e.key === "Escape") {
            e.preventDefault();
            close();
          }
        }}
      />
      {query ? (
        <span
          className="find-bar-count"
          data-testid="find-count"
        >{`${current}/${total}`}</span>
      ) : null}
      <button
        type="button"
        className="find-bar-btn"
        aria-label="Previous match"
        disabled={total === 0}
        onClick={() => step(-1)}
      >
        <Icon name="chevronUp" />
      </button>
      <button
        type="button"
        className="find-bar-btn"
        aria-label="Next match"
        disabled={total === 0}
        onClick={() => step(1)}
      >
        <Icon name="chevronDown" />
      </button>
      <button
        type="button"
        className="find-bar-btn"
        aria-label={translate("TEXT_CLOSE")}
        onClick={close}
      >
        <Icon name="close" />
      </button>
    </div>
  );
});
