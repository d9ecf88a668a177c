// The code view: an editable code area with line numbers, coloured with the
// JavaScript grammar whatever the file's kind. Opening a file writes nothing;
// only the user's own changes reach `onChange`.

import { CodeJar } from "codejar";
import Prism from "prismjs";
import { useEffect, useRef } from "react";
import { isAppShortcutKey } from "../../bridge/util";

function highlight(el: HTMLElement): void {
  el.innerHTML = Prism.highlight(
    el.textContent ?? "",
    Prism.languages.javascript,
    "javascript",
  );
}

function lineCount(text: string): number {
  let n = 1;
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) n++;
  return n;
}

export function CodeView(props: {
  text: string;
  readOnly: boolean;
  onChange: (text: string) => void;
  label: string;
}) {
  const editor = useRef<HTMLDivElement>(null);
  const gutter = useRef<HTMLDivElement>(null);
  const onChange = useRef(props.onChange);
  onChange.current = props.onChange;
  // Built once per file from its first text (the editor area keys this view by path);
  // later text comes from the user's own typing.
  const firstText = useRef(props.text);
  // What CodeJar made the area, restored when a read-only spell ends.
  const editable = useRef<string | null>(null);

  useEffect(() => {
    const el = editor.current;
    if (!el) return;
    const text = firstText.current;
    let last = text;
    let shownLines = 0;
    const numbers = (text: string) => {
      const n = lineCount(text);
      if (!gutter.current || n === shownLines) return;
      shownLines = n;
      gutter.current.textContent = Array.from(
        { length: n },
        (_, i) => i + 1,
      ).join("\n");
    };
    const jar = CodeJar(el, highlight, {
      tab: "\t",
      addClosing: true,
      history: true,
    });
    jar.updateCode(text, false);
    numbers(text);
    jar.onUpdate((code) => {
      numbers(code);
      if (code === last) return;
      last = code;
      onChange.current(code);
    });
    editable.current = el.getAttribute("contenteditable");
    const syncGutter = () => {
      if (gutter.current) gutter.current.scrollTop = el.scrollTop;
    };
    el.addEventListener("scroll", syncGutter);
    return () => {
      el.removeEventListener("scroll", syncGutter);
      jar.destroy();
    };
  }, []);

  useEffect(() => {
    const el = editor.current;
    if (!el || editable.current === null) return;
    el.setAttribute(
      "contenteditable",
      props.readOnly ? "false" : editable.current,
    );
  }, [props.readOnly]);

  return (
    <div className="codejar-wrap" data-testid="code-view">
      <div ref={gutter} className="codejar-linenumbers" aria-hidden="true" />
      <div
        ref={editor}
        className="codejar-editor language-javascript"
        role="textbox"
        aria-multiline="true"
        aria-label={props.label}
        spellCheck={false}
        // An application shortcut let go leaves the field, so the window's keys reach what it opened.
        onKeyUp={(e) => isAppShortcutKey(e) && e.currentTarget.blur()}
      />
    </div>
  );
}
