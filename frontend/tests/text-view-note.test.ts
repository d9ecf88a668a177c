import { EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { NoteText } from "../src/tabs/views/noteText";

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
