// The plain Markdown text view: a text area over a coloured copy of its text.
// The text area's characters are transparent, so the user sees the copy and
// the caret; the copy is refreshed at most every 150 ms while typing.

import { useEffect, useRef, useState } from "react";
import { EDITOR_SCROLL_EVENT, RAW_PANEL_SCROLL_EVENT, useScrollSync } from "./scrollSync";
import { highlightMarkdown } from "./highlightMarkdown";

const REFRESH_MS = 150;

export function TextView(props: { text: string; readOnly: boolean; onChange: (text: string) => void; label: string }) {
  const [text, setText] = useState(props.text);
  const [shown, setShown] = useState(props.text);
  const area = useRef<HTMLTextAreaElement>(null);
  const copy = useRef<HTMLPreElement>(null);
  const latest = useRef(props.text);
  const refresh = useRef<ReturnType<typeof setTimeout> | null>(null);
  useScrollSync(area, EDITOR_SCROLL_EVENT, RAW_PANEL_SCROLL_EVENT);

  useEffect(() => () => void (refresh.current && clearTimeout(refresh.current)), []);

  const change = (next: string) => {
    setText(next);
    latest.current = next;
    if (refresh.current === null) {
      refresh.current = setTimeout(() => {
        refresh.current = null;
        setShown(latest.current);
      }, REFRESH_MS);
    }
    props.onChange(next);
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Tab" || event.shiftKey || event.ctrlKey || event.metaKey || event.altKey || props.readOnly) return;
    event.preventDefault();
    // Through the editing command, so that undo takes the spaces back.
    if (!document.execCommand("insertText", false, "    ")) {
      const el = event.currentTarget;
      const { selectionStart: start, selectionEnd: end } = el;
      const next = `${el.value.slice(0, start)}    ${el.value.slice(end)}`;
      change(next);
      requestAnimationFrame(() => el.setSelectionRange(start + 4, start + 4));
    }
  };

  return (
    <div className="mdte-wrap" data-testid="text-view">
      <pre
        ref={copy}
        className="mdte-copy"
        aria-hidden="true"
        // The copy is escaped by the highlighter; it holds only the note's own text.
        dangerouslySetInnerHTML={{ __html: `${highlightMarkdown(shown)}\n` }}
      />
      <textarea
        ref={area}
        className="mdte-input"
        aria-label={props.label}
        spellCheck={false}
        value={text}
        readOnly={props.readOnly}
        onChange={(e) => change(e.target.value)}
        onKeyDown={onKeyDown}
        onScroll={(e) => {
          if (copy.current) copy.current.scrollTop = e.currentTarget.scrollTop;
        }}
      />
    </div>
  );
}
