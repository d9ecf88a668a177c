// The pieces a note's body is read in, the same on the page and in the parse
// workers, cut where they parse as in the whole (see chunks.ts): a short note
// in about as many pieces as there are workers, read at once and opened whole;
// a long one in a first piece that fills the window, then pieces that come in
// behind it. Each piece is converted on its own into the text the editor
// parses (wikilinks, stand-ins), with the way back to the body's offsets.

import { convertIn } from "../markdown";
import { cutPieces, type Chunk } from "./chunks";

/** Notes shorter than this open whole: the first screenful is most of them. */
export const PIECES_MIN_CHARS = 24 * 1024;
/** The first piece of a longer note fills the window; the later ones are what the page takes in between its frames. */
export const FIRST_PIECE_CHARS = 6 * 1024;
export const PIECE_CHARS = 8 * 1024;
/** The least a piece of a short note holds: shorter pieces gain less than their messages cost. */
const SHORT_PIECE_CHARS = 1536;

/** A piece of the body: where it starts, and its text as the note has it. */
export interface PieceCut {
  index: number;
  /** Offset of the piece's first character in the body. */
  offset: number;
  source: string;
}

/** A piece as the editor parses it. */
export interface PieceText {
  index: number;
  /** Offset of the piece's first character in the body. */
  offset: number;
  /** The piece after the conversions on the way in. */
  text: string;
  /** Its replaced stretches, for `sourceOffsets`. */
  replaced: number[];
}

/** The pieces of a note's body, read by `parts` workers, in order, found as they are asked for. */
export function* pieceCuts(body: string, parts: number): Generator<PieceCut> {
  const short = Math.max(
    SHORT_PIECE_CHARS,
    Math.ceil(body.length / Math.max(parts, 1)),
  );
  const chunks: Iterable<Chunk> =
    body.length < PIECES_MIN_CHARS
      ? cutPieces(body, short, short)
      : cutPieces(body, FIRST_PIECE_CHARS, PIECE_CHARS);
  let index = 0;
  for (const chunk of chunks)
    yield { index: index++, offset: chunk.offset, source: chunk.text };
}

/** A piece converted into the text the editor parses. */
export function pieceText(cut: PieceCut): PieceText {
  const { text, replaced } = convertIn(cut.source);
  return { index: cut.index, offset: cut.offset, text, replaced };
}
