// The text of the plain text view's note, kept as a string and the edits made
// since it was last read. CodeMirror keeps its document as a tree of lines;
// joining 10 MB of them into a string takes the page a few hundred
// milliseconds, applying a few edits to the string it had takes one copy.

import type { ChangeSet } from "@codemirror/state";

/** Whether every line of `text` ends in "\r\n" (and there is at least one). */
const crlfOnly = (text: string) =>
  text.includes("\r\n") && !/\r(?!\n)|(?<!\r)\n/.test(text);

export class NoteText {
  /** The text with "\n" for every line break, as CodeMirror counts positions. */
  private text: string;
  private pending: ChangeSet | null = null;
  private unreported = false;
  /** A note written with "\r\n" throughout is handed back so, typed lines included. */
  private crlf: boolean;

  constructor(note: string) {
    this.crlf = crlfOnly(note);
    this.text = NoteText.lines(note);
  }

  /** `note` with "\n" for every line break. */
  static lines(note: string): string {
    return note.includes("\r") ? note.replace(/\r\n?/g, "\n") : note;
  }

  /** The note's text is `note` now (changed outside the view), nothing of it to report. */
  reset(note: string): void {
    this.crlf = crlfOnly(note);
    this.text = NoteText.lines(note);
    this.pending = null;
    this.unreported = false;
  }

  /** Takes the edits of one transaction in, after those taken before. */
  change(changes: ChangeSet): void {
    if (changes.empty) return;
    this.pending = this.pending ? this.pending.compose(changes) : changes;
    this.unreported = true;
  }

  /** The text as CodeMirror holds it, every line break a "\n", edits included. */
  current(): string {
    const changes = this.pending;
    if (!changes) return this.text;
    this.pending = null;
    // Joined with "+": the page's engine keeps the pieces side by side until the
    // text is read, where joining an array of them copies 10 MB four times slower.
    let text = "";
    let at = 0;
    changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
      text += this.text.slice(at, fromA) + inserted.toString();
      at = toA;
    });
    this.text = text + this.text.slice(at);
    return this.text;
  }

  /** The note's text in its own line breaks when it changed since the last call, else null. */
  takeChanged(): string | null {
    if (!this.unreported) return null;
    this.unreported = false;
    const text = this.current();
    return this.crlf ? text.replace(/\n/g, "\r\n") : text;
  }
}
