// The text of the plain text view's note, kept as a string and the edits made
// since it was last read. CodeMirror keeps its document as a tree of lines;
// joining 10 MB of them into a string takes the page a few hundred
// milliseconds, applying a few edits to the string it had takes one copy.

import type { ChangeSet } from "@codemirror/state";
import {
  changedRuns,
  commonPrefix,
  commonSuffix,
} from "../../editor/changedRuns";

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

/** The lines of `text`, each with its line break: joined, they are `text`. */
const linesOf = (text: string): string[] =>
  text.match(/[^\n]*\n|[^\n]+$/g) ?? [];

/** Where each of `lines` starts in their text, and where the last one ends. */
function startsOf(lines: readonly string[]): number[] {
  const starts = [0];
  for (const line of lines)
    starts.push(starts[starts.length - 1] + line.length);
  return starts;
}

/**
 * The changes that turn `now` into `next`: the runs of lines that differ, each
 * narrowed to the characters between its common start and end. The selection
 * maps through them, so a caret stays beside the same words wherever the text
 * around it did not change, between two changed places too.
 */
export function changesBetween(
  now: string,
  next: string,
): { from: number; to: number; insert: string }[] {
  const a = linesOf(now);
  const b = linesOf(next);
  const aAt = startsOf(a);
  const bAt = startsOf(b);
  return changedRuns(a.length, b.length, (i, j) => a[i] === b[j]).map((run) => {
    const from = aAt[run.aFrom];
    const old = now.slice(from, aAt[run.aTo]);
    const fresh = next.slice(bAt[run.bFrom], bAt[run.bTo]);
    const start = commonPrefix(old, fresh);
    const end = commonSuffix(old, fresh, start);
    return {
      from: from + start,
      to: from + old.length - end,
      insert: fresh.slice(start, fresh.length - end),
    };
  });
}
