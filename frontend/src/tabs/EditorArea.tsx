// The editor area: the header, the find bar and the view for the active
// file's kind. Every view saves through the save queue, each edit fixed to the
// path it was typed for; switching tabs first writes the previous tab's
// waiting text, the rich editor's unreported changes included.

import {
  Component,
  lazy,
  Suspense,
  useEffect,
  useRef,
  useState,
  type ErrorInfo,
  type ReactNode,
} from "react";
import { clearFlushHook, setFlushHook } from "../bridge/commands";
import {
  attachEditorLinkHandlers,
  cleanLink,
  findFileByLink,
} from "../bridge/links";
import { primaryModifierHeld } from "../bridge/util";
import type { MdEditorHandle } from "../editor/types";
import { getLocale, translate } from "../i18n";
import { showError, showInfo } from "../ui/toasts";
import { textOr } from "../ui/texts";
import { useAppServices } from "../ui/services";
import { useLayoutStore } from "../state/layout";
import { useAppStore } from "../state/store";
import type { Tab } from "../state/types";
import { fileKindOf, isSavable } from "./fileKinds";
import { FindBar, type FindBarHandle } from "./FindBar";
import { Header } from "./Header";
import { openMoved, saveAgain } from "./diskChanges";
import { domKeyReplay, keyGate } from "./earlyKeys";
import { liveKeys, registerLiveView } from "./liveViews";
import { loadTab, useTabNotes, type PlainReason } from "./loading";
import { openFile, takeCaretAfterAll } from "./openFile";
import { baseName } from "./paths";
import { focusNote, type TextPoint } from "./caret";
import { flushAllSaves, saveQueue } from "./saves";
import { AudioView, ImageView, VideoView } from "./views/MediaViews";
import { useScrollSync } from "./views/scrollSync";
import { markDrawn } from "../platform/drawn";
import { opener } from "../platform/plugins";
import {
  MAX_LINE_CHARS,
  MAX_NESTING_DEPTH,
  richEditorRefusal,
} from "../editor/parse/limits";

const MdEditor = lazy(() =>
  import("../editor").then((m) => ({ default: m.MdEditor })),
);
// The code view and the plain text view bring their own editors: each is
// loaded with the first file shown in it.
const LazyCodeView = lazy(() =>
  import("./views/CodeView").then((m) => ({ default: m.CodeView })),
);
const LazyTextView = lazy(() =>
  import("./views/TextView").then((m) => ({ default: m.TextView })),
);

interface PlainViewProps {
  text: string;
  readOnly: boolean;
  onChange: (t: string) => void;
  label: string;
}

function CodeView({
  onReady,
  ...props
}: PlainViewProps & { onReady: () => void }) {
  return (
    <Suspense fallback={null}>
      <LazyCodeView {...props} />
      <SaysReady onReady={onReady} />
    </Suspense>
  );
}

/** Tells that the view beside it is on screen, once mounted (the keys that waited go into it). */
function SaysReady({ onReady }: { onReady: () => void }) {
  useEffect(() => onReady(), [onReady]);
  return null;
}

function TextView(
  props: PlainViewProps & { path?: string; onReady: () => void },
) {
  return (
    <Suspense fallback={null}>
      <LazyTextView {...props} />
    </Suspense>
  );
}

/** Says why the note shows in the plain text view. */
function PlainNotice({ reason }: { reason: PlainReason }) {
  const text =
    reason === "large"
      ? translate("EDITOR_LARGE_NOTE")
      : reason === "deep"
        ? translate("EDITOR_DEEP_NOTE", { depth: MAX_NESTING_DEPTH })
        : translate("EDITOR_LONG_LINE_NOTE", {
            length: MAX_LINE_CHARS.toLocaleString(getLocale()),
          });
  return (
    <div
      className="editor-notice"
      role="note"
      data-testid="plain-notice"
      data-reason={reason}
    >
      {text}
    </div>
  );
}

class RichEditorBoundary extends Component<
  { fallback: ReactNode; children: ReactNode },
  { failed: boolean }
> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("rich editor failed:", error, info.componentStack);
  }
  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}

/**
 * Keeps a failure of one file's view inside the editor area: the rest of the
 * window stays usable, another tab shows normally (the area is keyed by the
 * tab), and "Try again" builds the view afresh.
 */
class EditorAreaBoundary extends Component<
  { children: ReactNode },
  { error: string | null }
> {
  state = { error: null as string | null };
  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("editor area failed:", error, info.componentStack);
  }
  render() {
    if (this.state.error === null) return this.props.children;
    return (
      <div
        className="editor-notice"
        role="alert"
        data-testid="editor-area-failed"
      >
        {textOr(
          "EDITOR_AREA_FAILED",
          "This file could not be shown: {reason}",
          { reason: this.state.error },
        )}{" "}
        <button
          type="button"
          className="dialog-btn"
          onClick={() => this.setState({ error: null })}
        >
          {textOr("EDITOR_AREA_RETRY", "Try again")}
        </button>
      </div>
    );
  }
}

function openLinkTarget(_target: EventTarget | null, href: string): void {
  if (!href) return;
  findFileByLink(href).then(
    (found) => {
      if (found) openFile(found);
      else showError(`${translate("ERR_INVALID_LINK")}: ${cleanLink(href)}`);
    },
    () => showError(`${translate("ERR_INVALID_LINK")}: ${cleanLink(href)}`),
  );
}

const FOCUS_DELAY_MS = 50;
const EDITOR_AREA = '[data-testid="editor-area"]';

/**
 * Resolves once the note's editor holds the whole note (a long one comes in
 * pieces): the keys typed meanwhile wait for that, however long it takes.
 */
function whenWhole(): Promise<void> {
  const busy = document.querySelector(`${EDITOR_AREA} [aria-busy]`);
  if (!busy) return Promise.resolve();
  return new Promise((resolve) => {
    const watch = new MutationObserver(() => {
      if (busy.hasAttribute("aria-busy")) return;
      watch.disconnect();
      resolve();
    });
    watch.observe(busy, { attributes: true, attributeFilter: ["aria-busy"] });
  });
}
/** When the rich editor is made ready after the window shows: when it is idle, or after this at most... */
const WARM_WITHIN_MS = 2000;
/** ...or after this where the page has no idle callbacks. */
const WARM_AFTER_MS = 500;

/**
 * Gives a shown document's view the focus once both have happened, in either
 * order: the document was shown (`shown`), and its view is on screen (`ready`:
 * the rich editor once it is built, which may take a while, any other view once
 * it is mounted). The view takes the focus only if the user has not put it
 * elsewhere meanwhile (a menu, a field). The keys typed for it meanwhile wait
 * (see earlyKeys.ts) and go into it once it holds the whole note.
 */
function focusWhenReady() {
  let wanted: { path: string; before: Element | null } | null = null;
  let onScreen: string | null = null;
  // The document whose keys are still to be let through; null once another is on its way.
  let awaited: object | null = null;
  const focusIfBoth = () => {
    if (!wanted || wanted.path !== onScreen) return;
    const { before, path } = wanted;
    wanted = null;
    const token = {};
    awaited = token;
    setTimeout(() => {
      const now = document.activeElement;
      if (now === before || now === document.body || now === null) focusNote();
      void whenWhole().then(() => {
        // A view torn down meanwhile also stops being busy: its keys are not these.
        if (awaited !== token) return;
        awaited = null;
        const editable = document.querySelector<HTMLElement>(
          `${EDITOR_AREA} [contenteditable="true"]`,
        );
        // The view takes the focus with the keys unless the user has put it
        // elsewhere (a field, a menu) meanwhile.
        const at = document.activeElement;
        const focus =
          at === null || at === document.body || !!editable?.contains(at);
        const keys =
          liveKeys(path) ?? (editable ? domKeyReplay(editable) : null);
        if (keys && takeCaretAfterAll(path)) keys.caretAfterAll();
        keyGate.open(keys, focus);
      });
    }, FOCUS_DELAY_MS);
  };
  return {
    /** Another document (or none) is on its way: keys wait for it, not for the last one. */
    leave() {
      awaited = null;
    },
    /** `before`: where the focus was when the document was asked for. */
    shown(tab: Tab, before = document.activeElement) {
      wanted = { path: tab.file_path, before };
      focusIfBoth();
    },
    ready(path: string) {
      onScreen = path;
      focusIfBoth();
    },
  };
}

interface RichViewProps {
  path: string;
  /** What the plain views are called for screen readers: the file's name. */
  label: string;
  text: string;
  readOnly: boolean;
  onChange: (t: string) => void;
  onReady: () => void;
}

/**
 * The rich editor, or, for a note it does not read (judged by the text it
 * would be built from), the plain text view with the reason.
 */
function RichView(props: RichViewProps) {
  const [refusal] = useState(() => richEditorRefusal(props.text));
  if (!refusal) return <RichEditorView {...props} />;
  return (
    <>
      <PlainNotice reason={refusal} />
      <TextView
        path={props.path}
        text={props.text}
        readOnly={props.readOnly}
        onChange={props.onChange}
        label={props.label}
        onReady={props.onReady}
      />
    </>
  );
}

function RichEditorView(props: RichViewProps) {
  const handle = useRef<MdEditorHandle | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  useScrollSync(scroller, "editor-panel-scroll", "raw-panel-scroll");
  // The queue asks every mounted editor for its unreported changes before it writes.
  useEffect(() => saveQueue.registerFlusher(() => handle.current?.flush()), []);
  // An outside change of the note reaches the editor as a change of its text.
  useEffect(
    () =>
      registerLiveView(props.path, {
        replaceText: (text) => handle.current?.replaceText(text) ?? false,
        keys: () => handle.current?.keyReplay() ?? null,
      }),
    [props.path],
  );
  const fallback = (
    <>
      <div className="editor-notice" role="alert">
        {textOr(
          "EDITOR_PARSE_ERROR",
          "This note contains markdown that the rich editor cannot render. Editing in plain text mode.",
        )}
      </div>
      <CodeView
        text={props.text}
        readOnly={props.readOnly}
        onChange={props.onChange}
        label={props.label}
        onReady={props.onReady}
      />
    </>
  );
  // A click in the empty space below a short note's text starts writing at its end.
  const onMouseDown = (event: React.MouseEvent) => {
    const keys = handle.current?.keyReplay();
    const editable = keys?.element;
    if (event.button !== 0 || !keys || !editable) return;
    // Only the boxes around the text: a widget (a menu, a tooltip) takes its own clicks.
    const target = event.target as Node;
    if (editable.contains(target) || !target.contains(editable)) return;
    if (event.clientY <= editable.getBoundingClientRect().bottom) return;
    event.preventDefault();
    keys.focus();
    keys.caretToEnd();
  };
  return (
    <div ref={scroller} className="editor-scroll" onMouseDown={onMouseDown}>
      <RichEditorBoundary fallback={fallback}>
        <Suspense fallback={null}>
          <MdEditor
            ref={(h: MdEditorHandle | null) => {
              // Kept after unmount: the queue may still ask for a last flush.
              if (h) handle.current = h;
            }}
            content={props.text}
            readOnly={props.readOnly}
            onChange={props.onChange}
            onReady={props.onReady}
            notePath={props.path}
            keptAs={props.path}
          />
        </Suspense>
      </RichEditorBoundary>
    </div>
  );
}

/** What the layout shows under a note, below its view (the backlinks). */
export type BelowNote = (path: string) => ReactNode;

/** What the tab shows while its note is no longer where it was on disk. */
function GoneNotice({ path, movedTo }: { path: string; movedTo: string }) {
  return (
    <div className="editor-notice" role="alert" data-testid="note-gone">
      {movedTo
        ? translate("NOTE_MOVED_ON_DISK", { name: baseName(movedTo) })
        : translate("NOTE_REMOVED_ON_DISK")}{" "}
      {movedTo ? (
        <button
          type="button"
          className="dialog-btn"
          onClick={() => openMoved(path)}
        >
          {translate("NOTE_OPEN_MOVED")}
        </button>
      ) : null}{" "}
      <button
        type="button"
        className="dialog-btn"
        onClick={() => void saveAgain(path)}
      >
        {translate("NOTE_SAVE_AGAIN")}
      </button>
    </div>
  );
}

/** A file too large to open here, and the way to open it with the system's program. */
function TooLargeNotice({
  path,
  onReady,
}: {
  path: string;
  /** Called with the path once the notice is on screen. */
  onReady: (path: string) => void;
}) {
  useEffect(() => onReady(path), [onReady, path]);
  return (
    <div className="editor-notice" role="alert" data-testid="too-large">
      {textOr(
        "TEXT_TOO_LARGE",
        "This file is too large to open here. It can be opened with another program.",
      )}{" "}
      <button
        type="button"
        onClick={() =>
          void opener.openPath(path).catch((err) => {
            console.warn("open_path failed:", err);
          })
        }
      >
        {textOr("TEXT_OPEN_WITH_SYSTEM", "Open with the system's program")}
      </button>
    </div>
  );
}

/**
 * A file of no kind the editor area shows (a name without an extension it
 * knows): nothing below the header, and a toast says why, so that nobody types
 * into a note that is not there.
 */
function CannotShow({
  path,
  name,
  onReady,
}: {
  path: string;
  name: string;
  /** Called with the path once the file is shown. */
  onReady: (path: string) => void;
}) {
  useEffect(() => {
    showInfo(
      textOr(
        "TEXT_CANNOT_SHOW",
        "Quillory does not show “{name}”: its name has no extension it opens (such as .md or .txt). Rename it with one to edit it here.",
        { name },
      ),
    );
    onReady(path);
  }, [onReady, path, name]);
  return null;
}

function FileView({
  tab,
  belowNote,
  onViewReady,
}: {
  tab: Tab;
  belowNote?: BelowNote;
  /** Called with the path once the view is on screen. */
  onViewReady: (path: string) => void;
}) {
  const failed = useTabNotes((s) => s.failed[tab.file_path]);
  const tooLarge = useTabNotes((s) => s.tooLarge[tab.file_path]);
  const plain = useTabNotes((s) => s.plain[tab.file_path]);
  const gone = useTabNotes((s) => s.gone[tab.file_path]);
  const editorKey = useLayoutStore((s) => s.editorKey);
  const path = tab.file_path;
  const kind = fileKindOf(tab.file_name);
  const media = kind === "image" || kind === "video" || kind === "audio";
  const shows = media || (kind !== "other" && tab.content !== null);
  // The views that edit text say themselves when they are on screen (the rich
  // editor once it is built, the text and code views once their code is in);
  // every other view is there once mounted.
  const saysReady = shows && (kind === "markdown" || kind === "code");
  useEffect(() => {
    if (shows && !saysReady) onViewReady(path);
  }, [path, shows, saysReady, editorKey, onViewReady]);
  if (kind === "image")
    return <ImageView key={path} path={path} name={tab.file_name} />;
  if (kind === "video") return <VideoView key={path} path={path} />;
  if (kind === "audio") return <AudioView key={path} path={path} />;
  if (kind === "other")
    return (
      <CannotShow path={path} name={tab.file_name} onReady={onViewReady} />
    );
  if (tab.content === null) return null;
  if (tooLarge !== undefined)
    return <TooLargeNotice path={path} onReady={onViewReady} />;

  // A note gone from disk takes no more keys; what it had waits, held in its
  // save slot, until the user saves it there again.
  const readOnly = failed !== undefined || gone !== undefined;
  // Fixed to this path: an edit that arrives after a switch still saves here.
  // A tab whose read failed never saves: its empty text would wipe the note.
  const onChange = (text: string) => {
    if (failed === undefined && isSavable(tab.file_name))
      saveQueue.schedule(path, text);
  };
  const key = `${path}#${editorKey}`;
  const notice =
    gone !== undefined ? (
      <GoneNotice path={path} movedTo={gone} />
    ) : failed ? (
      <div className="editor-notice" role="alert">
        {textOr(
          "TEXT_LOAD_FAILED",
          "This file could not be read, so it is shown read-only: {reason}",
          { reason: failed },
        )}
      </div>
    ) : plain && tab.editorMode === "md-text" ? (
      <PlainNotice reason={plain} />
    ) : null;
  let view: ReactNode;
  if (kind === "code")
    view = (
      <CodeView
        key={key}
        text={tab.content}
        readOnly={readOnly}
        onChange={onChange}
        label={tab.file_name}
        onReady={() => onViewReady(path)}
      />
    );
  else if (tab.editorMode === "md-text") {
    view = (
      <TextView
        key={key}
        path={path}
        text={tab.content}
        readOnly={readOnly}
        onChange={onChange}
        label={tab.file_name}
        onReady={() => onViewReady(path)}
      />
    );
  } else
    view = (
      <RichView
        key={key}
        path={path}
        label={tab.file_name}
        text={tab.content}
        readOnly={readOnly}
        onChange={onChange}
        onReady={() => onViewReady(path)}
      />
    );
  return (
    <>
      {notice}
      {view}
      {kind === "markdown" ? belowNote?.(path) : null}
    </>
  );
}

export function EditorArea({ belowNote }: { belowNote?: BelowNote }) {
  const activeTabPath = useAppStore((s) => s.activeTabPath);
  const tab = useAppStore((s) =>
    s.activeTabPath ? s.tabsById[s.activeTabPath] : undefined,
  );
  const loading = useLayoutStore((s) => s.loading);
  const [findOpen, setFindOpen] = useState(false);
  const findBar = useRef<FindBarHandle>(null);
  const viewRoot = useRef<HTMLDivElement>(null);
  const [focusing] = useState(focusWhenReady);
  const { events } = useAppServices();

  useEffect(() => markDrawn("editor"), []);
  useEffect(
    () => attachEditorLinkHandlers({ events, onInternalLink: openLinkTarget }),
    [events],
  );

  // The rich editor is made ready while the window is idle after it first
  // shows, so the first note opens as fast as the next ones.
  useEffect(() => {
    const warm = () =>
      void import("../editor").then(
        (m) => m.warmRichEditor(),
        () => {},
      );
    if (typeof requestIdleCallback === "function") {
      const id = requestIdleCallback(warm, { timeout: WARM_WITHIN_MS });
      return () => cancelIdleCallback(id);
    }
    const timer = setTimeout(warm, WARM_AFTER_MS);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    // Whatever must be written first (a lock, a quit, another vault) also takes
    // the keys still waiting for the shown note.
    const shownView = () => {
      const path = useAppStore.getState().activeTabPath;
      return path ? liveKeys(path) : null;
    };
    setFlushHook(() => {
      keyGate.catchUp(shownView());
      return flushAllSaves();
    });
    keyGate.setShownView(shownView);
    // The previous tab's waiting text is written before the next one shows;
    // this runs before React removes the previous editor, so it can still flush.
    const stop = useAppStore.subscribe(
      (s) => s.activeTabPath,
      (_next, previous) => {
        if (!previous) return;
        // Keys still waiting for the note go into it before it is left.
        keyGate.catchUp(liveKeys(previous));
        void saveQueue.flushPath(previous);
      },
    );
    // A paste comes after the keys typed before it.
    const onPaste = () => {
      const path = useAppStore.getState().activeTabPath;
      keyGate.catchUp(path ? liveKeys(path) : null);
    };
    window.addEventListener("paste", onPaste, true);
    // Likewise when the note switches between the rich editor and the text
    // view: the new view is built from the tab's text, which must hold every key.
    const stopMode = useAppStore.subscribe(
      (s) => (s.activeTabPath ? s.tabsById[s.activeTabPath]?.editorMode : null),
      () => {
        const path = useAppStore.getState().activeTabPath;
        if (path) void saveQueue.flushPath(path);
      },
    );
    return () => {
      stop();
      stopMode();
      window.removeEventListener("paste", onPaste, true);
      clearFlushHook();
      keyGate.setShownView(() => null);
    };
  }, []);

  useEffect(() => {
    setFindOpen(false);
    // Keys typed from now on wait for the view of the note shown next.
    keyGate.close();
    focusing.leave();
    if (!activeTabPath) {
      keyGate.open(null);
      return;
    }
    const current = useAppStore.getState().tabsById[activeTabPath];
    if (!current) {
      keyGate.open(null);
      return;
    }
    if (current.content === null) {
      // A focus the user moves while the note is read stays where they put it.
      const before = document.activeElement;
      void loadTab(activeTabPath).then(() => {
        const now = useAppStore.getState().tabsById[activeTabPath];
        if (now) focusing.shown(now, before);
      });
      return;
    }
    // Not read again: the tab has followed every change made on disk meanwhile.
    useLayoutStore.getState().setLoading(false);
    focusing.shown(current);
  }, [activeTabPath, focusing]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (
        primaryModifierHeld(e) &&
        !e.shiftKey &&
        !e.altKey &&
        e.key.toLowerCase() === "f" &&
        useAppStore.getState().activeTabPath
      ) {
        e.preventDefault();
        setFindOpen(true);
        findBar.current?.focus();
      } else if (e.key === "Escape") setFindOpen(false);
    };
    document.addEventListener("keydown", onKey);
    const stopExport = events.on("open-export-modal", () =>
      useLayoutStore.getState().openDialog("export"),
    );
    return () => {
      document.removeEventListener("keydown", onKey);
      stopExport();
    };
  }, [events]);

  if (!tab)
    return <section className="editor-area" data-testid="editor-area" />;
  return (
    <section className="editor-area" data-testid="editor-area">
      <EditorAreaBoundary key={tab.file_path}>
        {tab.file_name ? (
          <Header path={tab.file_path} name={tab.file_name} />
        ) : null}
        {findOpen ? (
          <FindBar
            ref={findBar}
            root={viewRoot}
            onClose={(at: TextPoint | null) => {
              setFindOpen(false);
              // Back to the note, at the match shown (else where the caret was).
              focusNote(at);
            }}
          />
        ) : null}
        <div ref={viewRoot} className="editor-view" data-find-root>
          {loading ? null : (
            <FileView
              tab={tab}
              belowNote={belowNote}
              onViewReady={focusing.ready}
            />
          )}
        </div>
      </EditorAreaBoundary>
    </section>
  );
}
