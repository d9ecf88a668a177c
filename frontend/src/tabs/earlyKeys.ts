// Keys typed before the open note can take them. From the page's start, and
// whenever another note is shown, the note's view is not there yet or does not
// hold the note's text: a key typed then would land nowhere or in the wrong
// place (the start of the note's first line). So until the view holds the text
// and has the caret, the keys meant for the note (typed with the focus on the
// page or in the editor area) wait, a click in the editor area with them (as a
// click below the text: the caret to the end), and once the view is ready they
// are played into it in the order typed. Shortcuts and keys for fields pass.
// The desktop window keeps the keys typed before this page runs and hands them
// over once the gate is here to take them. Nothing here gives up on a view that
// is slow to come: the keys wait for it however long it takes.

import { emit } from "../platform/ipc";
import type { KeyReplay, WaitingKey } from "../ui/keyReplay";

export type { KeyReplay, WaitingKey } from "../ui/keyReplay";

type Waiting = { kind: "key"; key: WaitingKey } | { kind: "click" };

const AREA = '[data-testid="editor-area"]';
/** The keys that move the caret or change the text, with or without modifiers. */
const EDITING_KEYS = new Set([
  "Enter",
  "Backspace",
  "Delete",
  "Tab",
  "Home",
  "End",
  "ArrowLeft",
  "ArrowRight",
  "ArrowUp",
  "ArrowDown",
]);
const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "AltGraph"]);
/** Tells the desktop window that the page takes the window's keys from now on. */
export const KEYS_TAKEN_EVENT = "quillory://keys-taken";
/** What takes a key that is typed with the focus on nothing: a dialog or a menu that is open. */
const OVERLAY =
  '[role="dialog"], [role="alertdialog"], [role="menu"], [aria-modal="true"]';
const TEXT_FIELD =
  'textarea, input:not([type]), input[type="text"], input[type="password"], input[type="search"]';

function meantForTheNote(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return true;
  if (target === document.body || target === document.documentElement)
    return true;
  const area = target.closest(AREA);
  if (!area) return false;
  // A field of the editor area (the find bar, a renamed title) takes its own keys.
  if (target.closest("input, textarea, select, button")) return false;
  return true;
}

function waits(event: KeyboardEvent): boolean {
  if (event.isComposing) return false;
  const printable =
    event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;
  if (printable) return true;
  if (!EDITING_KEYS.has(event.key) || event.altKey || event.metaKey)
    return false;
  // Ctrl with a caret key (Ctrl+End) moves; with Enter or Tab it is a shortcut.
  return !event.ctrlKey || !["Enter", "Tab"].includes(event.key);
}

const waitingKey = (event: KeyboardEvent): WaitingKey => ({
  key: event.key,
  code: event.code,
  ctrlKey: event.ctrlKey,
  shiftKey: event.shiftKey,
  altKey: event.altKey,
  metaKey: event.metaKey,
});

const nextFrame = () =>
  new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

/** Plays `key` into the view: its own key handling first, then its fallback. */
function play(target: KeyReplay, key: WaitingKey): void {
  const printable =
    key.key.length === 1 && !key.ctrlKey && !key.metaKey && !key.altKey;
  if (printable) {
    target.insertText(key.key);
    return;
  }
  const event = new KeyboardEvent("keydown", {
    ...key,
    bubbles: true,
    cancelable: true,
  });
  target.element.dispatchEvent(event);
  if (!event.defaultPrevented) target.fallback(key);
}

class KeyGate {
  private closed = true;
  private waiting: Waiting[] = [];
  private playing = false;
  /** What was asked of the gate while keys were played: done once they are in. */
  private after:
    | { closed: true }
    | { closed: false; target: KeyReplay | null; focus: boolean }
    | null = null;
  /** The view the waiting keys are being played into. */
  private target: KeyReplay | null = null;
  /** Whether a note's view is on its way (not only the page's start). */
  private forNote = false;
  /** The shown note's view, if any: it takes a key typed with the focus on nothing. */
  private shownView: () => KeyReplay | null = () => null;

  constructor() {
    if (typeof document === "undefined") return;
    // Before anything else sees a key: the page's own keys (the quit among
    // them) are read after this, on the document.
    window.addEventListener("keydown", (e) => this.beforeOthers(e), true);
    document.addEventListener("keydown", (e) => this.onKey(e), true);
    document.addEventListener("mousedown", (e) => this.onClick(e), true);
    document.addEventListener("focusin", (e) => this.onFocus(e), true);
    // Only now can the page take the keys the window kept for it.
    emit(KEYS_TAKEN_EVENT).catch((err) => {
      console.error(
        "[keys] the window was not told that the page takes keys:",
        err,
      );
    });
  }

  /** Where a key typed with the focus on nothing goes while the gate is open. */
  setShownView(view: () => KeyReplay | null): void {
    this.shownView = view;
  }

  /** Keys wait from now on, until open() is called for the next view. */
  close(): void {
    // Keys being played belong to the last view; the gate closes once they are in.
    if (this.playing) {
      this.after = { closed: true };
      return;
    }
    this.forNote = true;
    if (this.closed) return;
    this.closed = true;
  }

  /**
   * The view that shows the note is ready: the keys that waited are played
   * into it, in order (giving it the focus when `focus`), and the next ones go
   * where the focus is, as usual. Without a view (nothing to type into) they
   * are dropped.
   */
  open(target: KeyReplay | null, focus = true): void {
    if (this.playing) {
      this.after = { closed: false, target, focus };
      return;
    }
    if (!this.closed) return;
    if (!target || this.waiting.length === 0) {
      this.waiting = [];
      this.closed = false;
      return;
    }
    void this.playInto(target, focus);
  }

  /**
   * Something that must come after the waiting keys is about to happen (a paste,
   * the note closed or left): they are played now, all at once, into the view
   * they are being played into, or else into `target` (the view shown now, when
   * it has one). Without either they wait on.
   */
  catchUp(target: KeyReplay | null): void {
    const into = this.target ?? target;
    if (!into) return;
    try {
      this.playWaiting(into);
    } catch (err) {
      console.error("[keys] playing the waiting keys failed:", err);
      this.waiting = [];
    }
  }

  private playWaiting(target: KeyReplay, one = false): void {
    while (this.waiting.length > 0) {
      const next = this.waiting.shift()!;
      if (next.kind === "click") target.caretToEnd();
      else play(target, next.key);
      if (one) return;
    }
  }

  private async playInto(target: KeyReplay, focus: boolean): Promise<void> {
    this.playing = true;
    this.target = target;
    try {
      if (focus) target.focus();
      // Keys typed while these are played wait behind them.
      while (this.waiting.length > 0) {
        this.playWaiting(target, true);
        await nextFrame();
      }
    } catch (err) {
      console.error("[keys] playing the waiting keys failed:", err);
      this.waiting = [];
    } finally {
      this.playing = false;
      this.target = null;
      this.closed = false;
      const after = this.after;
      this.after = null;
      if (after) {
        this.closed = true;
        if (!after.closed) this.open(after.target, after.focus);
      }
    }
  }

  /**
   * A shortcut typed by the user (not one of the keys played here) comes after
   * the keys typed before it: those still being played go in first, so a lock, a
   * save or a quit right after typing finds all of them in the note.
   */
  private beforeOthers(event: KeyboardEvent): void {
    if (!event.isTrusted || !this.playing || this.waiting.length === 0) return;
    const modified = event.ctrlKey || event.metaKey || event.altKey;
    if (modified && !MODIFIER_KEYS.has(event.key) && !waits(event))
      this.catchUp(null);
  }

  private onKey(event: KeyboardEvent): void {
    if (!event.isTrusted || !waits(event)) return;
    if (!this.closed && !this.playing) {
      this.onStrayKey(event);
      return;
    }
    if (!meantForTheNote(event.target)) return;
    event.preventDefault();
    event.stopPropagation();
    this.waiting.push({ kind: "key", key: waitingKey(event) });
  }

  /**
   * A key typed with the focus on nothing (a box it was in went away, a click
   * landed where nothing takes it) is meant for the note shown, as long as no
   * dialog or menu is open: it goes in at the note's caret, which takes the
   * focus for the keys after it.
   */
  private onStrayKey(event: KeyboardEvent): void {
    const target = event.target;
    if (target !== document.body && target !== document.documentElement) return;
    if (document.querySelector(OVERLAY)) return;
    const view = this.shownView();
    // A note shown read-only (gone from disk, unreadable) takes no key.
    const editable =
      view?.element.isContentEditable &&
      view.element.getAttribute("aria-readonly") !== "true";
    if (!view || !editable) return;
    event.preventDefault();
    event.stopPropagation();
    view.focus();
    play(view, waitingKey(event));
  }

  /**
   * A field outside the editor area took the focus while no note is on its way
   * (the lock screen's passphrase at the start): the keys typed so far were
   * typed for it, and go into it, never into a note shown later.
   */
  private onFocus(event: FocusEvent): void {
    if (!this.closed || this.playing || this.forNote) return;
    const field = event.target;
    if (!(field instanceof HTMLElement) || !field.matches(TEXT_FIELD)) return;
    if (field.closest(AREA)) return;
    if (this.waiting.length === 0) return;
    const keys = this.waiting;
    this.waiting = [];
    const target = domKeyReplay(field);
    for (const next of keys) if (next.kind === "key") play(target, next.key);
  }

  private onClick(event: MouseEvent): void {
    if (!this.closed && !this.playing) return;
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.closest(AREA) || !meantForTheNote(event.target)) return;
    event.preventDefault();
    this.waiting.push({ kind: "click" });
  }
}

/** The page's one gate. */
export const keyGate = new KeyGate();

/**
 * Plays keys into an editable element through the page's own editing: for a
 * view that has no way of its own (the code view).
 */
export function domKeyReplay(element: HTMLElement): KeyReplay {
  const granularity: Record<string, [string, string]> = {
    ArrowLeft: ["backward", "character"],
    ArrowRight: ["forward", "character"],
    ArrowUp: ["backward", "line"],
    ArrowDown: ["forward", "line"],
    Home: ["backward", "lineboundary"],
    End: ["forward", "lineboundary"],
  };
  const caretToEnd = () => {
    const range = document.createRange();
    range.selectNodeContents(element);
    range.collapse(false);
    getSelection()?.removeAllRanges();
    getSelection()?.addRange(range);
  };
  return {
    element,
    focus: () => element.focus(),
    caretToEnd,
    caretAfterAll: caretToEnd,
    insertText: (text) => {
      if (
        element instanceof HTMLInputElement ||
        element instanceof HTMLTextAreaElement
      ) {
        // A field that is just taking the focus has no caret yet, and the page's
        // editing would put the text nowhere: it goes in at the field's selection.
        const end = element.value.length;
        element.setRangeText(
          text,
          element.selectionStart ?? end,
          element.selectionEnd ?? end,
          "end",
        );
        element.dispatchEvent(
          new InputEvent("input", {
            bubbles: true,
            inputType: "insertText",
            data: text,
          }),
        );
        return;
      }
      document.execCommand("insertText", false, text);
    },
    fallback: (key) => {
      // A field's Enter is left to the person: its form reads what it holds
      // only once the page has taken the keys played into it.
      if (element instanceof HTMLInputElement) return;
      if (key.key === "Backspace") document.execCommand("delete");
      else if (key.key === "Delete") document.execCommand("forwardDelete");
      else if (key.key === "Enter") document.execCommand("insertLineBreak");
      const move = granularity[key.key];
      if (!move) return;
      const [direction, unit] =
        key.ctrlKey && (key.key === "Home" || key.key === "End")
          ? [move[0], "documentboundary"]
          : move;
      getSelection()?.modify(key.shiftKey ? "extend" : "move", direction, unit);
    },
  };
}
