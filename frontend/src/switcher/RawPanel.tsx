// The raw-Markdown panel: the active note's source beside the rich editor,
// editable, scrolled in step with it. Each edit is saved through the save
// queue to the note it was typed for, even when another tab is active by the
// time it is written, and a rename or move meanwhile takes it along.

import { useCallback, useEffect, useRef, useState } from "react";
import { debounce } from "../bridge/util";
import { translate, useLocaleVersion } from "../i18n";
import { useLayoutStore } from "../state/layout";
import { useAppStore } from "../state/store";
import { isSavable } from "../tabs/fileKinds";
import { useTabNotes } from "../tabs/loading";
import { saveQueue } from "../tabs/saves";
import { useScrollSync } from "../tabs/views/scrollSync";
import { useAppServices } from "../ui/services";
import { useResizableWidth } from "./panelWidth";
import "./switcher.css";

export const RAW_PANEL_DELAY_MS = 300;
export const RAW_PANEL_WIDTH_KEY = "quillory.rawMdPanel.widthVw";
const INITIAL_WIDTH_VW = 40;

/** Hands an edit to the note it was typed for and has the rich editor show it. */
function deliver(path: string, text: string): void {
  const store = useAppStore.getState();
  if (store.tabsById[path]) store.updateTabContent(path, text);
  if (store.activeTabPath === path) useLayoutStore.getState().raiseEditorKey();
  saveQueue.enqueue(path, text).catch((err: unknown) => {
    console.error("raw panel save failed:", path, err);
  });
}

export function RawPanel() {
  useLocaleVersion();
  const shown = useLayoutStore((s) => s.rawPanelShown);
  const toggle = useLayoutStore((s) => s.toggleRawPanel);
  const path = useAppStore((s) => s.activeTabPath);
  const tab = useAppStore((s) =>
    s.activeTabPath ? s.tabsById[s.activeTabPath] : undefined,
  );
  const failed = useTabNotes((s) => (path ? path in s.failed : false));
  const content = tab?.content ?? "";
  const { notes } = useAppServices();
  const [text, setText] = useState(content);
  const area = useRef<HTMLTextAreaElement>(null);
  const { width, handle, nudge } = useResizableWidth(
    RAW_PANEL_WIDTH_KEY,
    "right",
    INITIAL_WIDTH_VW,
  );
  const [save] = useState(() => debounce(deliver, RAW_PANEL_DELAY_MS));
  const pendingPath = useRef<string | null>(null);

  // Saves before a tab switch, rename, lock or quit take what is typed here first.
  useEffect(() => {
    const unregister = saveQueue.registerFlusher(() => save.flush());
    return () => {
      unregister();
      save.flush();
    };
  }, [save]);

  const show = (now: string) =>
    setText((current) => (current === now ? current : now));
  useEffect(() => show(content), [content]);
  // Shown, or given the focus, the panel starts from the note's newest text,
  // the keys the editor has not reported yet among it: an edit typed here goes
  // out as the whole text, and would otherwise take the note back to before
  // them. (Later reports reach it as the tab's text.)
  const latest = useRef(content);
  latest.current = content;
  const newest = useCallback(
    () => (path ? notes.current(path) : null) ?? latest.current,
    [path, notes],
  );
  useEffect(() => {
    if (shown) show(newest());
  }, [shown, newest]);

  useScrollSync(area, "raw-panel-scroll", "editor-panel-scroll");

  // A note that failed to load, or a file that is not text, is shown but never written.
  const editable =
    !!tab && tab.content !== null && !failed && isSavable(tab.file_name);
  return (
    <aside
      className={`raw-panel${shown ? "" : " raw-panel-hidden"}`}
      style={{ width: `${width}vw` }}
      aria-label={translate("RAW_MD_TITLE")}
      aria-hidden={!shown}
      inert={!shown}
      data-testid="raw-panel"
    >
      <div
        className="panel-resize-handle"
        style={{ left: -3 }}
        role="separator"
        aria-orientation="vertical"
        aria-valuemin={20}
        aria-valuemax={80}
        aria-valuenow={Math.round(width)}
        tabIndex={0}
        title="Drag to resize"
        onKeyDown={(e) => {
          if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
            e.preventDefault();
            nudge(e.key === "ArrowLeft" ? 2 : -2);
          }
        }}
        {...handle}
      />
      <div className="raw-panel-header">
        <span className="raw-panel-title">{translate("RAW_MD_TITLE")}</span>
        <button
          type="button"
          className="icon-btn raw-panel-close"
          title={translate("RAW_MD_CLOSE_TITLE")}
          aria-label={translate("RAW_MD_CLOSE_TITLE")}
          onClick={() => toggle(false)}
        >
          ×
        </button>
      </div>
      <textarea
        ref={area}
        className="raw-panel-text"
        spellCheck={false}
        placeholder={translate("RAW_MD_NO_CONTENT")}
        aria-label={translate("RAW_MD_TITLE")}
        // Hidden, the panel is still laid out: a long note in it would be laid out
        // again after every save, and a key typed meanwhile would wait for that.
        value={shown ? text : ""}
        readOnly={!editable}
        onFocus={() => show(newest())}
        onChange={(e) => {
          setText(e.target.value);
          if (!path || !editable) return;
          // One waiting edit at a time: an edit of another note first sends the waiting one on.
          if (pendingPath.current !== path) save.flush();
          pendingPath.current = path;
          save(path, e.target.value);
        }}
      />
    </aside>
  );
}
