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

  useEffect(() => {
    const el = editor.current;
    if (!el) return;
    let last = props.text;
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
    jar.updateCode(props.text, false);
    numbers(props.text);
    jar.onUpdate((code) => {
      numbers(code);
      if (code === last) return;
      last = code;
      onChange.current(code);
    });
    if (props.readOnly) el.setAttribute("contenteditable", "false");
    const syncGutter = () => {
      if (gutter.current) gutter.current.scrollTop = el.scrollTop;
    };
    el.addEventListener("scroll", syncGutter);
    return () => {
      el.removeEventListener("scroll", syncGutter);
      jar.destroy();
    };
    // Built once per file: the editor area keys this view by path.
  }, []);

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
