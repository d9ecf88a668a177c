// The plain Markdown text view: a text area over a coloured copy of its text.
// The text area's characters are transparent, so the user sees the copy and
// the caret. The copy follows every edit before the next frame; it is kept as
// blocks of lines, so an edit redraws only the block it touches (see
// highlightedCopy.ts). The text area keeps its own text: handing a large
// note's text back into it on every key would cost more than the typing.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import {
  EDITOR_SCROLL_EVENT,
  RAW_PANEL_SCROLL_EVENT,
  useScrollSync,
} from "./scrollSync";
import { HighlightedCopy } from "./highlightedCopy";

export function TextView(props: {
  text: string;
  readOnly: boolean;
  onChange: (text: string) => void;
  label: string;
}) {
  // Read once: the text saved back into the tab never replaces what the user is typing.
  const [initial] = useState(props.text);
  const area = useRef<HTMLTextAreaElement>(null);
  const copyRoot = useRef<HTMLDivElement>(null);
  const copy = useRef<HighlightedCopy | null>(null);
  const onChange = useRef(props.onChange);
  onChange.current = props.onChange;
  useScrollSync(area, EDITOR_SCROLL_EVENT, RAW_PANEL_SCROLL_EVENT);

  useLayoutEffect(() => {
    const shown = new HighlightedCopy(copyRoot.current!);
    shown.show(area.current!.value);
    copy.current = shown;
    return () => shown.dispose();
  }, []);

  const changed = (el: HTMLTextAreaElement) => {
    const text = el.value;
    copy.current?.show(text);
    if (copyRoot.current) copyRoot.current.scrollTop = el.scrollTop;
    onChange.current(text);
  };

  useEffect(() => {
    const el = area.current!;
    const onInput = () => changed(el);
    el.addEventListener("input", onInput);
    return () => el.removeEventListener("input", onInput);
  }, []);

  const onKeyDown = (event: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (
      event.key !== "Tab" ||
      event.shiftKey ||
      event.ctrlKey ||
      event.metaKey ||
      event.altKey ||
      props.readOnly
    )
      return;
    event.preventDefault();
    // Through the editing command, so that undo takes the spaces back.
    if (!document.execCommand("insertText", false, "    ")) {
      const el = event.currentTarget;
      const { selectionStart: start, selectionEnd: end } = el;
      el.value = `${el.value.slice(0, start)}    ${el.value.slice(end)}`;
      el.setSelectionRange(start + 4, start + 4);
      changed(el);
    }
  };

  return (
    <div className="mdte-wrap" data-testid="text-view">
      <div ref={copyRoot} className="mdte-copy" aria-hidden="true" />
      <textarea
        ref={area}
        className="mdte-input"
        aria-label={props.label}
        spellCheck={false}
        defaultValue={initial}
        readOnly={props.readOnly}
        onKeyDown={onKeyDown}
        onScroll={(e) => {
          if (copyRoot.current)
            copyRoot.current.scrollTop = e.currentTarget.scrollTop;
        }}
      />
    </div>
  );
}
