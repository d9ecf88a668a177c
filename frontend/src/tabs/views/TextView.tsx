// The plain Markdown text view, on CodeMirror. The editor draws only the lines
// in view and colours the Markdown as far as it has been read, reading the
// rest in the page's pauses, so a key costs the same in a note of 10 MB as in
// one of 5 KB. The one cost that grows with the note is handing its whole text
// to the save handler, which a long note does in the pauses of the typing.

import "./idleCallback";
import {
  Annotation,
  Compartment,
  EditorState,
  Transaction,
  type Extension,
} from "@codemirror/state";
import { EditorView, drawSelection, keymap } from "@codemirror/view";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { markdownLanguage } from "@codemirror/lang-markdown";
import {
  Language,
  defineLanguageFacet,
  syntaxHighlighting,
} from "@codemirror/language";
import type { MarkdownParser } from "@lezer/markdown";
import { styleTags, tagHighlighter, tags, Tag } from "@lezer/highlight";
import { useEffect, useLayoutEffect, useRef } from "react";
import { richEditorRefusal } from "../../editor/parse/limits";
import { registerLiveView } from "../liveViews";
import { saveQueue } from "../saves";
import { lineColours } from "./lineColours";
import { NoteText, changesBetween } from "./noteText";
import { registerPlainText } from "./plainText";
import { useScrollSync } from "./scrollSync";

const fenceMarker = Tag.define();
const codeBlock = Tag.define();
const inlineCode = Tag.define();

// Colours by class, so the style sheet gives them for light and dark themes.
const colours = tagHighlighter([
  { tag: tags.heading, class: "mdte-heading" },
  { tag: [tags.link, tags.url], class: "mdte-link" },
  { tag: fenceMarker, class: "mdte-fence-marker" },
  { tag: codeBlock, class: "mdte-code-block" },
  { tag: inlineCode, class: "mdte-inline-code" },
]);

// The Markdown of GitHub, as the rich editor reads it, with the marks of fenced
// and inline code told apart. Only the parser is taken: the rest of the
// Markdown language (HTML inside notes, completion) would add half a megabyte.
const markdownColours: Extension = [
  new Language(
    defineLanguageFacet(),
    (markdownLanguage.parser as MarkdownParser).configure({
      props: [
        styleTags({
          "FencedCode/CodeMark FencedCode/CodeInfo": fenceMarker,
          "FencedCode/CodeText CodeBlock/...": codeBlock,
          "InlineCode/...": inlineCode,
        }),
      ],
    }),
    [],
    "markdown",
  ),
  syntaxHighlighting(colours),
];

/** Notes longer than this are coloured line by line (see lineColours.ts). */
const PARSED_COLOURS_UP_TO_CHARS = 256 * 1024;

const longNoteColours: Extension = [
  lineColours({ fenceMarker, codeBlock, inlineCode }),
  syntaxHighlighting(colours),
];

/**
 * The colours for `text`. Markdown's parser, like the rich editor's, reads a
 * block at a time: a note the rich editor does not read would hold the page as
 * long here, and gets none.
 */
function coloursFor(text: string): Extension {
  if (richEditorRefusal(text)) return [];
  return text.length > PARSED_COLOURS_UP_TO_CHARS
    ? longNoteColours
    : markdownColours;
}

// The look: CodeMirror's own style rules give way only to rules of a theme.
const look = EditorView.theme({
  // The editor fills the view and scrolls inside it.
  "&": {
    height: "100%",
    color: "var(--editor-fg)",
    backgroundColor: "transparent",
  },
  "&.cm-focused": { outline: "none" },
  ".cm-scroller": {
    fontFamily:
      'ui-monospace, Menlo, Monaco, Consolas, "Courier New", monospace',
    fontSize: "0.875rem",
    lineHeight: "1.7",
  },
  ".cm-content": {
    padding: "1.25rem 2rem",
    caretColor: "var(--editor-fg)",
  },
  ".cm-line": { padding: "0", wordBreak: "break-word" },
  ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--editor-fg)" },
  // Drawn by the editor, so a match the find bar selects shows while the focus is in the find bar.
  "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground":
    { backgroundColor: "var(--editor-selection)" },
});

const insertFourSpaces = (view: EditorView) => {
  if (view.state.readOnly) return false;
  view.dispatch(view.state.replaceSelection("    "), {
    scrollIntoView: true,
    userEvent: "input",
  });
  return true;
};

/**
 * Edits of notes up to this long reach the save handler at once. Those of
 * longer notes wait for a pause of `REPORT_PAUSE_MS` in the typing (or a
 * flush): each hand-over copies the whole text, and a copy of 10 MB for every
 * key, with the memory it leaves to collect, would cost more than the key.
 * The rich editor hands its edits over after a pause as well.
 */
const REPORT_AT_ONCE_CHARS = 1_000_000;
const REPORT_PAUSE_MS = 100;

/** Marks the change that puts a new text of the note from outside into the view. */
const outside = Annotation.define<boolean>();

export function TextView(props: {
  /** The note's path: an outside change of it comes to the view as a change of its text. */
  path?: string;
  text: string;
  readOnly: boolean;
  onChange: (text: string) => void;
  label: string;
  /** Called once the view is on screen. */
  onReady?: () => void;
}) {
  const host = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLElement | null>(null);
  const view = useRef<EditorView | null>(null);
  const editable = useRef(new Compartment());
  const onChange = useRef(props.onChange);
  onChange.current = props.onChange;
  useScrollSync(scroller, "editor-panel-scroll", "raw-panel-scroll");

  // Built once, from the text at that moment: the text saved back into the tab
  // never replaces what the user is typing. A new text comes with a new key.
  useLayoutEffect(() => {
    const note = new NoteText(props.text);
    const shown = note.current();
    let later: ReturnType<typeof setTimeout> | undefined;
    const report = () => {
      clearTimeout(later);
      const text = note.takeChanged();
      if (text !== null) onChange.current(text);
    };
    const editor = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: shown,
        extensions: [
          history(),
          keymap.of([
            { key: "Tab", run: insertFourSpaces },
            ...historyKeymap,
            ...defaultKeymap,
          ]),
          drawSelection(),
          EditorView.lineWrapping,
          look,
          EditorState.tabSize.of(2),
          editable.current.of(EditorState.readOnly.of(props.readOnly)),
          EditorView.contentAttributes.of({
            "aria-label": props.label,
            spellcheck: "false",
          }),
          coloursFor(shown),
          EditorView.updateListener.of((update) => {
            if (!update.docChanged) return;
            for (const tr of update.transactions)
              if (!tr.annotation(outside)) note.change(tr.changes);
            if (update.state.doc.length <= REPORT_AT_ONCE_CHARS) report();
            else {
              clearTimeout(later);
              later = setTimeout(report, REPORT_PAUSE_MS);
            }
          }),
        ],
      }),
    });
    view.current = editor;
    scroller.current = editor.scrollDOM;
    const unregister = registerPlainText(host.current!, {
      text: () => note.current(),
      select: (from, to) =>
        editor.dispatch({
          selection: { anchor: from, head: to },
          effects: EditorView.scrollIntoView(from, { y: "center" }),
        }),
    });
    const stopFlusher = saveQueue.registerFlusher(report);
    // One change, outside the undo history (its steps map through it).
    const stopLive = props.path
      ? registerLiveView(props.path, {
          replaceText: (text) => {
            const change = changesBetween(note.current(), NoteText.lines(text));
            note.reset(text);
            editor.dispatch({
              changes: change,
              annotations: [
                outside.of(true),
                Transaction.addToHistory.of(false),
              ],
            });
            return true;
          },
          // The view's own keys handle every key but text, which goes in as typed.
          keys: () => ({
            element: editor.contentDOM,
            focus: () => editor.focus(),
            caretToEnd: () =>
              editor.dispatch({
                selection: { anchor: editor.state.doc.length },
                scrollIntoView: true,
              }),
            caretAfterAll: () =>
              editor.dispatch({
                selection: { anchor: editor.state.doc.length },
              }),
            insertText: (text) =>
              editor.dispatch(editor.state.replaceSelection(text), {
                userEvent: "input.type",
                scrollIntoView: true,
              }),
            fallback: () => {},
          }),
        })
      : () => {};
    props.onReady?.();
    return () => {
      report();
      stopLive();
      stopFlusher();
      unregister();
      editor.destroy();
      view.current = null;
    };
    // Built once per file and key: the editor area keys this view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    view.current?.dispatch({
      effects: editable.current.reconfigure(
        EditorState.readOnly.of(props.readOnly),
      ),
    });
  }, [props.readOnly]);

  return <div ref={host} className="mdte-wrap" data-testid="text-view" />;
}
