// The rich Markdown editor of a note tab. It renders once the plug-ins its note
// needs are loaded, builds one Milkdown editor for its lifetime, and hands every
// user edit back as Markdown (after 200 ms, or at once on flush).

import {
  forwardRef,
  useEffect,
  useImperativeHandle,
  useRef,
  useState,
} from "react";
import { Selection, TextSelection } from "@milkdown/prose/state";
import type { EditorView } from "@milkdown/prose/view";
import { textOr } from "../ui/texts";
import { useAppStore } from "../state/store";
import { caretToEnd } from "./behaviour";
import { createEditor, type EditorController } from "./core";
import { cachedHeavySet, loadHeavySet, type HeavySet } from "./heavy";
import { keepEditor, takeEditor, type EditorLink } from "./keptEditors";
import { editorKeyReplay } from "./keyReplay";
import type { MdEditorHandle, MdEditorProps } from "./types";
import "./editor.css";

/**
 * Takes an editor out of the page to be kept. Its widgets that live in the page
 * body (tooltips, menus) follow the caret: with the caret at the start of the
 * note they hide; `restore` puts the caret back.
 */
function takeOut(
  view: EditorView,
  root: HTMLElement,
): { nodes: Node[]; restore(): void } {
  const caret = view.state.selection.toJSON();
  view.dispatch(
    view.state.tr
      .setSelection(Selection.atStart(view.state.doc))
      .setMeta("addToHistory", false),
  );
  (view.dom as HTMLElement).blur();
  const nodes = [...root.childNodes];
  return {
    nodes,
    restore: () => {
      try {
        view.dispatch(
          view.state.tr
            .setSelection(Selection.fromJSON(view.state.doc, caret))
            .setMeta("addToHistory", false),
        );
      } catch {
        // A caret that no longer fits the note (pieces came in meanwhile) stays at the start.
      }
    },
  };
}

/** Editors of notes longer than this are not kept: they cost more memory than they save time. */
const LONGEST_KEPT_CHARS = 512 * 1024;

/** How long the saved text must stay as it is before it is read for the plug-ins it needs. */
const LATER_FEATURES_MS = 2000;

export const MdEditor = forwardRef<MdEditorHandle, MdEditorProps>(
  function MdEditor(
    { content, readOnly = false, onChange, onReady, notePath, keptAs },
    ref,
  ) {
    const [heavy, setHeavy] = useState<HeavySet | undefined>(() =>
      cachedHeavySet(content),
    );
    // Read once: later contents (the host passes saved text back) never reload the document.
    const [initialContent] = useState(() => content ?? "");
    const rootRef = useRef<HTMLDivElement>(null);
    const controller = useRef<EditorController | null>(null);
    // The editor's link, for the text it holds after an outside change.
    const linked = useRef<EditorLink | null>(null);
    const onChangeRef = useRef(onChange);
    onChangeRef.current = onChange;
    // A note the editor could not be built for, or not read whole, is not shown
    // half or empty: the failure goes to the host, which shows the note as text.
    const [failure, setFailure] = useState<{ error: unknown } | null>(null);
    const onReadyRef = useRef(onReady);
    onReadyRef.current = onReady;
    // Whether the editor shows the note (till then it says it is loading).
    const [shown, setShown] = useState(false);

    useEffect(() => {
      let alive = true;
      if (!heavy) {
        loadHeavySet(initialContent).then(
          (set) => alive && setHeavy(set),
          (error) => alive && setFailure({ error }),
        );
      }
      return () => {
        alive = false;
      };
    }, [heavy, initialContent]);

    // A later content may need other plug-ins; they are loaded for the next editor of the
    // note, once the saves pause: reading a long note for what it needs takes a while,
    // and a key typed meanwhile would wait for it.
    useEffect(() => {
      if (content === undefined || content === initialContent) return;
      const later = setTimeout(
        () => void loadHeavySet(content).catch(() => {}),
        LATER_FEATURES_MS,
      );
      return () => clearTimeout(later);
    }, [content, initialContent]);

    useEffect(() => {
      const root = rootRef.current;
      if (!heavy || !root) return;
      let made: EditorController | null = null;
      let gone = false;
      const back = keptAs ? takeEditor(keptAs, initialContent) : null;
      // The editor's reports come here, to this component, for as long as it shows it.
      const link: EditorLink = back?.link ?? { text: initialContent };
      linked.current = link;
      link.onChange = (markdown) => onChangeRef.current?.(markdown);
      link.onFailed = (error) => !gone && setFailure({ error });
      if (back) {
        root.replaceChildren(...back.nodes);
        back.restore();
        back.controller.setReadOnly(readOnly);
        controller.current = made = back.controller;
        setShown(true);
        onReadyRef.current?.();
      } else {
        createEditor({
          root,
          content: initialContent,
          notePath: notePath ?? null,
          readOnly,
          heavy,
          enterMode: () => useAppStore.getState().enterMode,
          onChange: (markdown) => {
            link.text = markdown;
            link.onChange?.(markdown);
          },
          onFailed: (error) => link.onFailed?.(error),
        }).then(
          (c) => {
            if (gone) {
              c.destroy();
              return;
            }
            controller.current = made = c;
            setShown(true);
            onReadyRef.current?.();
          },
          (error) => !gone && setFailure({ error }),
        );
      }
      return () => {
        gone = true;
        controller.current = null;
        // A note still coming in piece by piece, or a long one, is built anew next time.
        if (
          made &&
          keptAs &&
          !root.hasAttribute("aria-busy") &&
          link.text.length <= LONGEST_KEPT_CHARS
        ) {
          made.flush();
          keepEditor(keptAs, {
            controller: made,
            link,
            ...takeOut(made.view, root),
          });
        } else made?.destroy();
        root.replaceChildren();
      };
      // The editor is built once per instance; readOnly changes are applied below.
      // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [heavy, initialContent]);

    useEffect(() => {
      controller.current?.setReadOnly(readOnly);
    }, [readOnly]);

    useImperativeHandle(
      ref,
      () => ({
        flush: () => controller.current?.flush(),
        replaceText: (text) => {
          if (!controller.current?.replaceText(text)) return false;
          if (linked.current) linked.current.text = text;
          return true;
        },
        keyReplay: () => {
          const view = controller.current?.view;
          return view ? editorKeyReplay(view) : null;
        },
      }),
      [],
    );

    if (failure) throw failure.error;
    // Said only when it takes a while, as on a busy machine (editor.css).
    const loading = shown ? null : (
      <div className="editor-loading" role="status">
        {textOr("TEXT_LOADING", "Loading...")}
      </div>
    );
    if (!heavy) return loading;
    return (
      <div
        className="milkdown-wrapper"
        onClick={(event) => {
          const view = controller.current?.view;
          if (!view || view.dom.contains(event.target as Node)) return;
          view.dispatch(
            view.state.tr.setSelection(
              caretToEnd(view.state.doc) as TextSelection,
            ),
          );
          view.focus();
        }}
      >
        {loading}
        <div ref={rootRef} data-testid="milkdown-editor" />
      </div>
    );
  },
);
