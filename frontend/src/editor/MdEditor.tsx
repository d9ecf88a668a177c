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
import { TextSelection } from "@milkdown/prose/state";
import { useAppStore } from "../state/store";
import { caretToEnd } from "./behaviour";
import { createEditor, type EditorController } from "./core";
import { cachedHeavySet, loadHeavySet, type HeavySet } from "./heavy";
import type { MdEditorHandle, MdEditorProps } from "./types";
import "./editor.css";

/** How long the saved text must stay as it is before it is read for the plug-ins it needs. */
const LATER_FEATURES_MS = 2000;

export const MdEditor = forwardRef<MdEditorHandle, MdEditorProps>(
  function MdEditor({ content, readOnly = false, onChange, onReady }, ref) {
    const [heavy, setHeavy] = useState<HeavySet | undefined>(() =>
      cachedHeavySet(content),
    );
    // Read once: later contents (the host passes saved text back) never reload the document.
    const [initialContent] = useState(() => content ?? "");
    const rootRef = useRef<HTMLDivElement>(null);
    const controller = useRef<EditorController | null>(null);
    const onChangeRef = useRef(onChange);
    onChangeRef.current = onChange;
    const onReadyRef = useRef(onReady);
    onReadyRef.current = onReady;

    useEffect(() => {
      let alive = true;
      if (!heavy) {
        loadHeavySet(initialContent).then(
          (set) => alive && setHeavy(set),
          (err) => console.error("[editor] loading plug-ins failed:", err),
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
      createEditor({
        root,
        content: initialContent,
        readOnly,
        heavy,
        enterMode: () => useAppStore.getState().enterMode,
        onChange: (markdown) => onChangeRef.current?.(markdown),
      }).then(
        (c) => {
          if (gone) {
            c.destroy();
            return;
          }
          controller.current = made = c;
          onReadyRef.current?.();
        },
        (err) => console.error("[editor] creating the editor failed:", err),
      );
      return () => {
        gone = true;
        made?.destroy();
        controller.current = null;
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
      () => ({ flush: () => controller.current?.flush() }),
      [],
    );

    if (!heavy) return null;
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
        <div ref={rootRef} data-testid="milkdown-editor" />
      </div>
    );
  },
);
