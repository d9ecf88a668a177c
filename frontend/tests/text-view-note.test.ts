import { EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { NoteText, changesBetween } from "../src/tabs/views/noteText";

// A seeded generator, so that a failing sequence of edits can be replayed.
function random(seed: number): () => number {
  let s = seed;
  return () => {
    s = (s * 1103515245 + 12345) % 2147483648;
    return s / 2147483648;
  };
}

const PIECES = ["a", "b ", "\n", "\n\n", "# ", "```", "ü", "😀", ""];

/** Edits `state` at random places, `note` taking every transaction in as the view hands it over. */
function edit(
  state: EditorState,
  note: NoteText,
  next: () => number,
  edits: number,
): EditorState {
  for (let i = 0; i < edits; i += 1) {
    const from = Math.floor(next() * (state.doc.length + 1));
    const to = Math.min(
      state.doc.length,
      from + Math.floor(next() * 4) * (next() < 0.5 ? 1 : 0),
    );
    const insert = PIECES[Math.floor(next() * PIECES.length)];
    const tr = state.update({ changes: { from, to, insert } });
    note.change(tr.changes);
    state = tr.state;
  }
  return state;
}

describe("the plain text view's note text", () => {
  it("follows every sequence of edits, read between them or not", () => {
    for (let seed = 1; seed <= 40; seed += 1) {
      const next = random(seed);
      const start = "# Note\n\nfirst line\nsecond line\n";
      const note = new NoteText(start);
      let state = EditorState.create({ doc: note.current() });
      // An edit that changes nothing (an empty text put in no place) hands nothing back.
      let handedBack = start;
      for (let round = 0; round < 5; round += 1) {
        state = edit(state, note, next, 1 + Math.floor(next() * 6));
        handedBack = note.takeChanged() ?? handedBack;
        expect(handedBack, `seed ${seed}`).toBe(state.doc.toString());
        expect(note.takeChanged()).toBeNull();
      }
    }
  });

  it("keeps a note's \\r\\n line ends, typed lines included, and writes mixed ones as \\n", () => {
    const crlf = new NoteText("one\r\ntwo\r\n");
    let state = EditorState.create({ doc: crlf.current() });
    const tr = state.update({ changes: { from: 3, insert: "\nnew" } });
    crlf.change(tr.changes);
    state = tr.state;
    expect(crlf.takeChanged()).toBe("one\r\nnew\r\ntwo\r\n");

    const mixed = new NoteText("one\r\ntwo\nthree\r");
    expect(mixed.current()).toBe("one\ntwo\nthree\n");
    mixed.change(
      EditorState.create({ doc: mixed.current() }).update({
        changes: { from: 0, insert: "0" },
      }).changes,
    );
    expect(mixed.takeChanged()).toBe("0one\ntwo\nthree\n");
  });

  it("has nothing to hand back until something changed", () => {
    const note = new NoteText("text");
    note.change(
      EditorState.create({ doc: "text" }).update({ changes: [] }).changes,
    );
    expect(note.takeChanged()).toBeNull();
  });
});

describe("an outside change put into the plain text view", () => {
  /** Where the caret, put after `before` in `now`, is once `next` is put in, as the text up to it. */
  function caretAfter(now: string, before: string, next: string): string {
    const state = EditorState.create({
      doc: now,
      selection: { anchor: now.indexOf(before) + before.length },
    });
    const after = state.update({ changes: changesBetween(now, next) }).state;
    expect(after.doc.toString()).toBe(next);
    return after.doc.sliceString(0, after.selection.main.head);
  }

  it.each([
    [
      "a line above made longer (sed -i)",
      "# N\n\nBravo original.\n\nCaret line.",
      "Caret line.",
      "# N\n\nBravo replaced by sed, longer.\n\nCaret line.",
      "# N\n\nBravo replaced by sed, longer.\n\nCaret line.",
    ],
    [
      "lines changed above and below (git checkout)",
      "# N\n\nBravo original.\n\nCaret line.\n\nTail.\n",
      "Caret",
      "# N\n\nBravo, checked out.\n\nCaret line.\n\nTail, checked out too.\n",
      "# N\n\nBravo, checked out.\n\nCaret",
    ],
    [
      "its own line changed after it",
      "one\ntwo three\nfour",
      "two",
      "one\ntwo 3\nfour",
      "one\ntwo",
    ],
    [
      "lines added above, a line gone below",
      "a\nb\nc\nd\n",
      "c",
      "new\na\nb\nc\n",
      "new\na\nb\nc",
    ],
  ])(
    "keeps the caret beside the same words: %s",
    (_case, now, before, next, upTo) => {
      expect(caretAfter(now, before, next)).toBe(upTo);
    },
  );

  it("turns any text into any other, line breaks or none at the end", () => {
    const next = random(3);
    const words = ["a", "b\n", "\n", "cc", "d\n\n", ""];
    const text = () =>
      Array.from(
        { length: Math.floor(next() * 12) },
        () => words[Math.floor(next() * words.length)],
      ).join("");
    for (let round = 0; round < 300; round += 1) {
      const now = text();
      const then = text();
      const state = EditorState.create({ doc: now });
      expect(
        state
          .update({ changes: changesBetween(now, then) })
          .state.doc.toString(),
      ).toBe(then);
    }
  });
});
