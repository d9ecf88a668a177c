// The messages between the page and its parse workers.

import type { Root } from "mdast";
import type { PieceText } from "./pieces";

/** Read the pieces `part`, `part + parts`, ... of a note's body. */
export interface WorkerJob {
  job: number;
  body: string;
  /** Whether the note is read with the formula syntax. */
  math: boolean;
  part: number;
  parts: number;
}

/**
 * A piece read (its syntax tree's positions count from the piece's start) and
 * the time reading it took, the number of pieces once known, or a failure.
 */
export type WorkerAnswer =
  | { job: number; piece: PieceText & { tree: Root }; ms: number }
  | { job: number; count: number }
  | { job: number; error: string };
